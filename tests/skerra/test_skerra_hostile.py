"""Jump tables, their entry list, the compilers and the simulator under script code that replaces
their attributes from inside the calls that read them; and tables whose own methods answer wrongly."""
import hashlib
import json
import os
import tempfile

import pytest

from tests.support.hostile import (FloatLike, IndexLike, IntLike, Reflecting, comparing, replacing, run_table, witness,
                                   witnessed)

END_ENTRY = bytes(6) + b"\x0f\x00\x00"


def filled(container, *items):
    for item in items:
        container.append(item)
    return container


def entry_list(*items):
    from src.skerra.list import SingleLinkList

    return filled(SingleLinkList(), *items)


def table(*entries):
    from src.skerra.skerra import Skerra

    return filled(Skerra(), *entries)


def with_list_replaced_by_the_index(make, attribute, make_new, step):
    """A case: step(container, index) on make(entry), where the index's __index__ replaces the
    container's `attribute` (what holds the entry) by make_new()."""

    def case(events):
        container = make(witness(b"\x00" * 9, "entry", events))
        taken = step(container, IndexLike(0, replacing(container, attribute, make_new)))
        # A read returns the entry, alive: a read from a list freed under it returns whatever its
        # memory holds by then, after the entry's end.
        if taken is not None:
            events.append(("entry", "returned as %s" % type(taken).__name__))

    return case


def stream_with_first_end_replaced(events):
    t = table(END_ENTRY)
    t.first_end = witnessed(IntLike(0, replacing(t, "first_end", lambda: -1)), "first_end", events)
    t.getSkerraContent()


def stream_with_counters_replaced(events):
    t = table(END_ENTRY)
    t.counters = [IndexLike(1, replacing(t, "counters", lambda: [1, 1, 1, 1])), 1, 1, 1]
    t.getSkerraContent()


def start_address_with_first_wave_replaced(events):
    t = table(END_ENTRY)
    t._firstwave_index = witnessed(Reflecting(0, replacing(t, "_firstwave_index", lambda: 0), on=("__radd__",)),
                                   "first wave", events)
    t.get_sram_trig_address()


def counter_with_count_replaced(events):
    from src.skerra.compiler import CycleCounters

    c = CycleCounters()
    c._cur = witnessed(Reflecting(0, replacing(c, "_cur", lambda: 0), on=("__add__",)), "cur", events)
    c.set_counter(5)


class Layout:
    def getSramAddressList(self):
        return {"wa": [64, 100], "wb": [120, 150]}


def check_patched_after_the_table_was_emptied(events):
    """A check waits for its target's address; a script empties the table before the target comes."""
    from src.skerra.compiler import Compiler

    c = Compiler(Layout())
    c.init()
    c.check_complete(c.pruning({
        "A": {"type": "wave", "waveType": "wa"},
        "K": {"type": "check", "daisyChain": 0, "n": 0, "feedback_ID": 0, "toSeg": "I"},
        "I": {"type": "idle", "count": 10}, "B": {"type": "wave", "waveType": "wb"}}))
    c.prepare()
    settings = c.settings
    c._Compiler__nop()
    c._Compiler__waveSegment(settings["A"], "A")
    for _ in range(40):
        c._Compiler__jump(5, 100, 64)
    c._Compiler__checkSegment(settings["K"], "K")
    c._skerra.reset()
    c._Compiler__idle(settings["I"], "I")


def simulator(directory):
    """A simulator over a two-entry table (NOP, END) and two rows of samples."""
    from src.skerra.simulator import simulator as Simulator
    from tests.skerra.simfiles import END, NOP, entry, rows

    data = rows([1] * 8, [2] * 8)
    with open(os.path.join(directory, "run.sram"), "wb") as f:
        f.write(data)
    with open(os.path.join(directory, "run.json"), "w") as f:
        json.dump({"datafile": "run.sram", "md5": hashlib.md5(data).hexdigest(), "waves": []}, f)
    with open(os.path.join(directory, "run.jt"), "wb") as f:
        f.write(bytes(16) + entry(NOP, 64, 64) + entry(END, 65, 0) + bytes(9 * 62))
    return Simulator(os.path.join(directory, "run.json"), os.path.join(directory, "run.jt"))


def replay_with(attribute, make):
    def case(events):
        with tempfile.TemporaryDirectory() as directory:
            sim = simulator(directory)
            setattr(sim, attribute, witnessed(make(sim), attribute, events))
            sim.run()

    return case


def linear_address_replaced_by_the_tables_append(events):
    from src.skerra.common import OP_TRIG
    from src.skerra.zandor import Zandor
    from src.sram.sram import Sram

    z = Zandor(Sram())

    def append(entry):
        z._optAddress = Reflecting(65, replacing(z, "_optAddress", lambda: 65), on=("__add__",))

    z._optTable.append = append
    z.addOpt(OP_TRIG)


CASES = [
    ("SingleLinkList[i]: _data replaced by the index's __index__",
     with_list_replaced_by_the_index(entry_list, "_data", list, lambda entries, i: entries[i])),
    ("SingleLinkList[i] = v: _data replaced by the index's __index__",
     with_list_replaced_by_the_index(entry_list, "_data", list, lambda entries, i: entries.__setitem__(i, b"1"))),
    ("SingleLinkList.insert: _data replaced by the index's __index__",
     with_list_replaced_by_the_index(entry_list, "_data", list, lambda entries, i: entries.insert(i, b"1"))),
    ("Skerra[i]: _opcodeList replaced by the index's __index__",
     with_list_replaced_by_the_index(table, "_opcodeList", entry_list, lambda t, i: t[i])),
    ("Skerra.getSkerraContent: first_end replaced by its own __int__", stream_with_first_end_replaced),
    ("Skerra.getSkerraContent: counters replaced by a limit's __index__", stream_with_counters_replaced),
    ("Skerra.get_sram_trig_address: _firstwave_index replaced by its reflected sum",
     start_address_with_first_wave_replaced),
    ("CycleCounters.set_counter: _cur replaced by its own sum", counter_with_count_replaced),
    ("Compiler: a check patched after a script emptied the table", check_patched_after_the_table_was_emptied),
    ("simulator.run: startDelay replaced by its own comparison",
     replay_with("startDelay", lambda sim: Reflecting(5, replacing(sim, "startDelay", lambda: 0), on=("__gt__",)))),
    ("simulator.run: mode replaced by its own comparison",
     replay_with("mode", lambda sim: comparing(1, replacing(sim, "mode", lambda: 1)))),
    ("simulator.run: timer replaced by its own __float__",
     replay_with("timer", lambda sim: FloatLike(0, replacing(sim, "timer", lambda: 0.0)))),
    ("simulator.run: numCycle replaced by its own __index__",
     replay_with("numCycle", lambda sim: IndexLike(1, replacing(sim, "numCycle", lambda: 1)))),
    ("Zandor.addOpt: _optAddress replaced by its own sum", linear_address_replaced_by_the_tables_append),
]


def test_hostile_cases():
    run_table(__file__)


# ---------------------------------------------------------------- tables that answer wrongly


@pytest.mark.parametrize("length", [-1, 10**30, 2**40])
def test_a_compiled_table_whose_length_is_no_count_is_refused(make_table, length):
    from src.skerra.compiler import Compiler
    from src.skerra.skerra import Skerra

    class Lying(Skerra):
        def length(self):
            return length

    make_table()
    c = Compiler(Layout())
    c.init()
    c._skerra = Lying()
    with pytest.raises(ValueError, match=r"the jump table's length\(\) must give its number of entries, not"):
        c._Compiler__nop()


def test_a_replayed_table_whose_length_overstates_it(make_sim, monkeypatch):
    from simfiles import END, NOP, entry
    from src.skerra import simulator as module

    sim = make_sim(b"", [entry(NOP, 64, 64), entry(END, 65, 0)])
    real = sim.skerra
    sim.skerra.length = lambda: 10**30
    with pytest.raises(IndexError):  # the table's own view refuses the entry past its end
        sim.run()
    monkeypatch.setattr(module, "REPLAY_LIMIT", 1000)
    sim.skerra = type("Endless", (), {"length": lambda self: 10**30, "view": lambda self, i: real.view(0)})()
    with pytest.raises(RuntimeError, match=r"past 1000 .* while loading the jump table \(its length\(\) gives 10{30}\)"):
        sim.run()
