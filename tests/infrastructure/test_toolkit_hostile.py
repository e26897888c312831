"""The toolkit's look-ups and snapshots against script code, through the infrastructure's calls that
use them: a key of an instance's own __dict__ whose hash is that of the name looked up runs its __eq__
inside the look-up, and may give the instance another __dict__; a finaliser that the collector runs
while a list's snapshot is made may empty the list. The table runs in a child interpreter on the
debug allocator (tests/support/hostile.py), where a read of the freed dict or list storage crashes."""
from tests.support.hostile import COLLECTS_IN_ALLOCATIONS, Colliding, collecting, run_table


def payload_taken_while_a_key_replaces_the_dict(events):
    from src.infrastructure.generator import Generator

    g = Generator(16)
    g.__dict__[Colliding("clear", lambda: setattr(g, "__dict__", {}))] = 1
    g.getPayload()


def devices_emptied_while_their_snapshot_is_made(events):
    from src.infrastructure.transparent import Transparent

    reads = []

    class Devices(list):
        @property
        def __class__(self):
            # Read by the two class tests of the list itself; the next allocation is the snapshot's.
            if len(reads) == 1:
                collector.due()
            reads.append(self)
            return list

    devices = Devices(object() for _ in range(40))
    with collecting(devices.clear, when=lambda: len(reads) >= 2, must_act=COLLECTS_IN_ALLOCATIONS) as collector:
        Transparent(devices)


CASES = [
    ("Generator.getPayload, a key colliding with clear gives the builder another __dict__",
     payload_taken_while_a_key_replaces_the_dict),
    ("Transparent, a finaliser empties the list of devices while its snapshot is made",
     devices_emptied_while_their_snapshot_is_made),
]


def test_hostile_cases():
    run_table(__file__, debug_allocator=True)
