"""The command builder's look-up of its own clear() against script code: a key of the instance's
__dict__ whose hash is that of the name looked up runs its __eq__ inside the look-up, and that code
may give the instance another __dict__. The table runs in a child interpreter on the debug allocator
(tests/support/hostile.py), where reading the dict freed under the look-up crashes."""
from tests.support.hostile import Colliding, run_table


def payload_taken_while_a_key_replaces_the_dict(events):
    from src.infrastructure.generator import Generator

    g = Generator(16)
    g.__dict__[Colliding("clear", lambda: setattr(g, "__dict__", {}))] = 1
    g.getPayload()


CASES = [
    ("getPayload, a key colliding with clear gives the builder another __dict__",
     payload_taken_while_a_key_replaces_the_dict),
]


def test_hostile_cases():
    run_table(__file__, debug_allocator=True)
