import pathlib

import pytest

from simfiles import END, NOP, TRIG, cycle, entry, fiber, idle, jump, rows
from leakcheck import assert_no_leaks_at_exit

END_ONLY = [entry(END)]


@pytest.mark.parametrize("data,extra_rows", [
    (b"", []),
    (rows([1, 2, 3, 4, 5, 6, 7, 8]), [[1, 2, 3, 4, 5, 6, 7, 8]]),
    (b"\xff\x7f\x00\x80" + bytes(12), [[32767, -32768, 0, 0, 0, 0, 0, 0]]),
    # a short last block: whole byte pairs, then a lone byte as a signed 8-bit value, then zeros
    (rows([9]) + b"\x01\x00\xfe\xff", [[9, 0, 0, 0, 0, 0, 0, 0], [1, -2, 0, 0, 0, 0, 0, 0]]),
    (rows([9]) + b"\xfe", [[9, 0, 0, 0, 0, 0, 0, 0], [-2, 0, 0, 0, 0, 0, 0, 0]]),
])
def test_sample_table_rows(make_sim, data, extra_rows):
    table = make_sim(data, END_ONLY).sramTable
    assert len(table) == 64 + len(extra_rows)
    assert all(row == [0] * 8 for row in table[:64])
    assert table[64:] == extra_rows  # the data file starts at address 64, never at 0


def test_loadsramtable_replaces_table(make_sim, tmp_path):
    sim = make_sim(rows([1]), END_ONLY)
    other = tmp_path / "other.sram"
    other.write_bytes(rows([5], [6]))
    sim._loadSramTable(other)  # a path object is fine here
    assert sim.sramTable[64:] == [[5] + [0] * 7, [6] + [0] * 7]
    with pytest.raises(FileNotFoundError):
        sim._loadSramTable(str(tmp_path / "missing.sram"))


def test_construction_state(make_sim):
    sim = make_sim(b"", [entry(NOP, 64, 64), entry(END)], counters=(1, 2, 3, 4))
    assert sim.counters_max == [1, 2, 3, 4] and sim.counters_max is sim.skerra.counters
    assert sim.skerra.length() == 2
    assert (sim.counters, sim.sramPointer, sim.jumpEntry, sim.timer) == ([0, 0, 0, 0], 0, 0, 0.0)
    assert isinstance(sim.timer, float)
    assert (sim.mode, sim.numCycle, sim.numDelay, sim.jIndex, sim.sramAdrTrig, sim.startDelay) == (1, 1, 0, 0, -1, 0)


class TextSubclass(str):
    pass


@pytest.mark.parametrize("make_args", [
    lambda j, t: (pathlib.Path(j), t),
    lambda j, t: (j, pathlib.Path(t)),
    lambda j, t: (TextSubclass(j), t),
    lambda j, t: (j, None),
])
def test_file_arguments_must_be_plain_text(files, make_args, tmp_path):
    from src.skerra.simulator import simulator

    missing = str(tmp_path / "nothing.json"), str(tmp_path / "nothing.jt")
    for paths in (files(b"", END_ONLY), missing):  # refused before any file is opened
        with pytest.raises(TypeError):
            simulator(*make_args(*paths))


def test_load_errors_pass_through(files, tmp_path):
    from src.skerra.simulator import simulator

    description, table = files(rows([1]), END_ONLY)
    (tmp_path / "run1.sram").write_bytes(rows([2]))
    with pytest.raises(FileNotFoundError, match="MD5"):
        simulator(description, table)
    description, table = files(b"", [entry(NOP)])  # no END entry before the data run out
    with pytest.raises(IndexError):
        simulator(description, table)
    with pytest.raises(FileNotFoundError):
        simulator(description, str(tmp_path / "missing.jt"))


def test_files_that_never_end_are_refused(files):
    """A device named in place of a file would be read for ever."""
    import json

    from src.skerra.simulator import simulator

    description, table = files(rows([1]), END_ONLY)
    with pytest.raises(OSError, match="not a regular file"):
        simulator(description, "/dev/zero")
    with open(description) as f:
        document = json.load(f)
    document["datafile"] = "/dev/zero"
    with open(description, "w") as f:
        json.dump(document, f)
    with pytest.raises(OSError, match="not a regular file"):
        simulator(description, table)


def test_reg(make_sim):
    sim = make_sim(b"", END_ONLY)
    for given, stored in ((0, 1), (-3, 1), (2, 2), (3, 3)):
        sim.reg(given)
        assert sim.mode == stored
    sim.reg(numCycle=4, numDelay=5, jIndex=6, sramAdrTrig=7, startDelay=8)
    assert (sim.mode, sim.numCycle, sim.numDelay, sim.jIndex, sim.sramAdrTrig, sim.startDelay) == (1, 4, 5, 6, 7, 8)
    sim.reg()
    assert (sim.mode, sim.numCycle, sim.numDelay, sim.jIndex, sim.sramAdrTrig, sim.startDelay) == (1, 1, 0, 0, -1, 0)
    with pytest.raises(TypeError):
        sim.reg("1")


@pytest.mark.parametrize("word,label,res", [
    (idle(5), "IDLE:5", [40]),  # the parameter is the word shifted by one bit: eight times the count
    (jump(300), "JUMP->300", [300]),  # targets above 255 follow the decoder, not byte 7 alone
    (jump(44), "JUMP->44", [44]),
    (fiber(1, 100), "FIBER1", [100]),
    (fiber(0, 1048575), "FIBER0", [1048575]),
    (cycle(7, 2), "CYCLE=W@2->7", [7, 2]),
    (cycle(2000, 3), "CYCLE=W@3->2000", [2000, 3]),
    (0x2E | 5 << 8, "CYCLE=J@2->5", [5, 2]),
    (TRIG, "TRIG", []),
    (NOP, "NOP", []),
    (END, "END", []),
    (4, "WAVE", []),
])
def test_decode(word, label, res):
    from src.skerra.simulator import simulator

    assert simulator.decode(entry(word, 0x123456, 0xABCDEF)) == (label, 0x123456, 0xABCDEF, res)
    assert simulator.decode(bytearray(entry(word, 1, 2))) == (label, 1, 2, res)


def test_decode_short_entries():
    from src.skerra.simulator import simulator

    with pytest.raises(IndexError):
        simulator.decode(entry(END)[:6])
    assert simulator.decode(entry(END, 3, 4)[:7]) == ("END", 3, 4, [])  # a cut-short END still decodes
    with pytest.raises(IndexError):
        simulator.decode(entry(jump(3))[:7])


def test_reference_cycles_are_freed(files):
    """A simulator or a linear compiler in a reference cycle is collected, not leaked at exit."""
    code = (
        "import gc, sys\n"
        "from src.skerra.simulator import simulator\n"
        "from src.skerra.zandor import Zandor\n"
        "from src.sram.sram import Sram\n"
        "s = simulator(*sys.argv[1:3]); s.timer = s\n"
        "z = Zandor(Sram()); z.logger = z\n"
        "del s, z\n"
        "gc.collect()\n"
    )
    assert_no_leaks_at_exit(code, *files(rows([1]), END_ONLY))
