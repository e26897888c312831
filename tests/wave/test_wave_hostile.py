"""Waveforms and placed fragments under script code that replaces their attributes from inside the
calls that read them, and waveform overrides that hand out the wrong kind of value."""
import numpy as np
import pytest

from tests.support.hostile import KINDS, Reflecting, SequenceLike, replacing, run_table, witness, witnessed


def sevrin(values=(0.5, -0.5, 1.0, -1.0), **kwargs):
    from src.wave.sevrin import Sevrin

    return Sevrin(np.array(values), **kwargs)


def ticks_with_len_replaced(events):
    s = sevrin()
    s.len = witness(4, "len", events)
    s.getTicks(Reflecting(2, replacing(s, "len", lambda: 4), on=("__mul__",)))


def render_reading(attribute, kind, value):
    """getContent with `attribute` holding a value whose own code (of `kind`) replaces it."""

    def case(events):
        s = sevrin(marker=np.array([1, 0, 1, 0]))
        setattr(s, attribute, witnessed(KINDS[kind](value, replacing(s, attribute, lambda: value)), attribute, events))
        s.getContent(2)

    return case


def formular_with_items_replaced(events):
    f = sevrin() + sevrin()
    items = list(f._formular)
    f._formular = witnessed(SequenceLike(items, replacing(f, "_formular", list)), "items", events)
    f + sevrin()


def formular_with_count_replaced(events):
    f = sevrin() + sevrin()
    f.cnt = witnessed(Reflecting(1, replacing(f, "cnt", lambda: 1), on=("__mul__",)), "cnt", events)
    f * 3


def counted(ticks=4):
    """A script's waveform named "counted" whose sample count is whatever its `ticks` holds."""
    from src.wave.waver import Waver

    class Counted(Waver):
        def getTicks(self, cycle):
            return self.ticks

        def getContent(self, cycle=1):
            return bytes(8)

        def getArray(self, cycle=1):
            return np.zeros(4, np.int16)

    w = Counted("counted")
    w.ticks = ticks
    return w


def end_address_with_unit_replaced(events):
    from src.wave.plimsk import Plimsk

    w = counted()
    p = Plimsk(64, w)
    p.ticksPerClock = witness(8, "unit", events)
    w.ticks = Reflecting(16, replacing(p, "ticksPerClock", lambda: 8), on=("__mod__",))
    p.getEndAddress()


def content_with_waveform_replaced(events):
    from src.wave.plimsk import Plimsk

    s = sevrin()
    p = Plimsk(64, s, witness(1, "cycle", events))

    def replace_both(cycle=1):
        p.waver, p.cycle = sevrin(), 1
        return b"\x00\x00"

    s.getContent = replace_both
    del s
    p.getContent()


CASES = [
    ("Sevrin.getTicks: len replaced by the cycle's reflected product", ticks_with_len_replaced),
    *((f"Sevrin.getContent: {attribute} replaced by its own {kind}", render_reading(attribute, kind, value))
      for attribute, kind, value in [("amplitude", "__float__", 1000.0), ("offset", "__float__", 3.0),
                                     ("rfsoc_flag", "comparison", 0), ("wave", "__len__/__iter__", [0.5, -0.5]),
                                     ("marker", "__len__/__iter__", [1, 0])]),
    ("SevrinFormular +: _formular replaced while it is copied", formular_with_items_replaced),
    ("SevrinFormular *: cnt replaced by its own product", formular_with_count_replaced),
    ("Plimsk.getEndAddress: ticksPerClock replaced by the count's reflected remainder", end_address_with_unit_replaced),
    ("Plimsk.getContent: waver and cycle replaced by the waveform's getContent", content_with_waveform_replaced),
]


def test_hostile_cases():
    run_table(__file__)


# ---------------------------------------------------------------- overrides that answer wrongly


@pytest.mark.parametrize("ticks", [None, "%d", [16], b"16"])
def test_a_count_of_no_number_is_refused_naming_the_waveform(ticks):
    from src.wave.plimsk import Plimsk

    with pytest.raises(TypeError, match=r"getTicks\(\) of waveform 'counted' \(Counted\) must return an int, not"):
        Plimsk(64, counted(ticks))

