"""Brevant under script code that runs inside its calls: hostile values that rebind the facade's
attributes from inside the call that reads them, and a script's overrides that answer wrongly.

Each case runs in a child interpreter (tests/support/hostile.py): a crash, a SystemError or a witness
used after it was freed fails the table; any other Python exception ends a case as well as success.
The facade drives a stand-in board (its `handle` is a plain attribute), so every case reaches the
site it is about without a wire.
"""
import numpy as np

from tests.support.hostile import FloatLike, IndexNumber, Reflecting, WitnessObject, replacing, run_table, witness
from tests.support.stand_in_board import StandInBoard


def facade(cls=None):
    from src import brevant

    b = (cls or brevant.Brevant)()
    b.handle = StandInBoard()
    return b


def programmed(b):
    """Channel 1 given two segments and their delays: an image and a program."""
    b.write_wave([np.linspace(-1000, 1000, 64), np.zeros(64)], 1)
    b.setTriggerDelays([100, 200], 1)
    return b


def witnesses(name, value, events, count=4):
    return [witness(value, "%s%d" % (name, k), events) for k in range(count)]


class ChannelNumber(int):
    """A channel number (an int, as the channel check wants) whose index on the board, number - 1,
    is a hostile index."""

    def __new__(cls, value, act):
        made = super().__new__(cls, value)
        made.act = act
        return made

    def __sub__(self, other):
        return IndexNumber(int(self) - other, self.act)


# ---- attributes rebound from inside the call that reads them -------------------------------------

def offset_with_factor_replaced(events):
    b = facade()
    b.amp_trans_factor = witness(2.3e-5, "amp_trans_factor", events)
    b.write_offset(Reflecting(1000.0, replacing(b, "amp_trans_factor", lambda: 2.3e-5), on=("__mul__",)), 1)


def scaling_with_factor_replaced(events):
    b = facade()
    b.amp_trans_factor = FloatLike(2.3e-5, replacing(b, "amp_trans_factor", lambda: witness(1e-5, "new", events)))
    b._Brevant__trans_waver([1000.0, -1000.0])


def flush_with_images_replaced(events):
    b = facade()
    b.srmaers = [WitnessObject("image%d" % k, events, getSramContent=lambda: b"\0" * 64) for k in range(4)]
    b._Brevant__flushSram(IndexNumber(1, replacing(b, "srmaers", lambda: [None] * 4)))


def run_command_with_counts_replaced(events):
    b = facade()
    b.run_counts = witnesses("run_counts", 3, events)
    b._Brevant__reg(IndexNumber(1, replacing(b, "run_counts", lambda: [1] * 4)))


def compile_with_images_replaced(events):
    b = programmed(facade())
    b._Brevant__compile(IndexNumber(0, replacing(b, "srmaers", lambda: [None] * 4)))


def recorded_setting(method, attribute, value):
    """`method(value, channel)`, the channel's board index rebinding the per-channel list `attribute`
    (whose entries are witnesses) as the facade writes the channel's entry."""

    def case(events):
        b = facade()
        setattr(b, attribute, witnesses(attribute, 1, events))
        getattr(b, method)(value, ChannelNumber(2, replacing(b, attribute, lambda: [1] * 4)))

    return case


# ---- a length from one reading, the samples from another ------------------------------------------

def scaling_into_a_shorter_array(events):
    """numpy's empty_like, which the scaling looks up when it runs, answers with a shorter array."""
    b = facade()
    original = np.empty_like
    np.empty_like = lambda array, *args, **kwargs: original(array[:1])
    try:
        b._Brevant__trans_waver(np.ones(1 << 20))
    finally:
        np.empty_like = original


# ---- a script's override that answers wrongly ---------------------------------------------------

WRONG_ANSWERS = {"None": None, "a text": "text", "a huge int": 10 ** 30, "a 2-D array": np.zeros((2, 3))}


def override_answering(name, answer):
    """A channel programmed on a subclass whose method `name` answers `answer`."""

    def case(events):
        from src import brevant

        cls = type("Overriding", (brevant.Brevant,), {name: lambda self, *args: answer})
        programmed(facade(cls))

    return case


def channel_count_answering(answer):
    """initDAC, setRunMode, setCount and disconnect on a subclass whose TOTAL_CHANNEL is `answer`."""

    def case(events):
        from src import brevant

        b = facade(type("Channels", (brevant.Brevant,), {}))
        type(b).TOTAL_CHANNEL = answer
        for step in (b.initDAC, lambda: b.setRunMode(1, 0), lambda: b.setCount(2, 3), lambda: b.disconnect()):
            try:
                step()
            except Exception:
                pass

    return case


CASES = [
    ("write_offset, amp_trans_factor replaced by the offset's operator", offset_with_factor_replaced),
    ("__trans_waver, amp_trans_factor replaced by its own __float__", scaling_with_factor_replaced),
    ("__flushSram, srmaers replaced by the channel's __index__", flush_with_images_replaced),
    ("__reg, run_counts replaced by the channel's __index__", run_command_with_counts_replaced),
    ("__compile, srmaers replaced by the channel's __index__", compile_with_images_replaced),
    ("setRunMode, run_modes replaced by the channel's index", recorded_setting("setRunMode", "run_modes", 3)),
    ("setCount, run_counts replaced by the channel's index", recorded_setting("setCount", "run_counts", 5)),
    ("__trans_waver, a scaled array shorter than the samples", scaling_into_a_shorter_array),
] + [("%s answers %s" % (name, kind), override_answering(name, answer))
     for name in ("_Brevant__trans_waver", "_Brevant__compile") for kind, answer in WRONG_ANSWERS.items()] + [
    ("TOTAL_CHANNEL is %r" % (answer,), channel_count_answering(answer)) for answer in (None, 10 ** 30, 2.5)]


def test_hostile_cases():
    run_table(__file__, debug_allocator=True)
