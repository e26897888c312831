"""The VADE operation table: instruction words, delay expansion, views."""
import struct

import pytest

from src.vade import brassok
from src.vade.brassok import Brassok


def test_op_codes_and_names():
    assert (brassok.NOP, brassok.OUTPUT, brassok.DELAY, brassok.FINAL) == (0, 12, 13, 15)
    assert Brassok.opt_key_dict == {0: "NOP", 12: "OUTPUT", 13: "DELAY", 15: "FINAL"}
    t = Brassok()
    assert [t.decode(k) for k in (0, 3, 12, 13, 15, 9)] == ["NOP", "通道3", "OUTPUT", "DELAY", "FINAL", "通道9"]


def test_empty_table(capsys):
    t = Brassok()
    assert t.clock == 40 and t.getOptTableBytes() == b"" and t.getOptTableDict() == []
    t.printOptTable()
    out = capsys.readouterr().out
    for heading in ("Opt entry", "Opt name", "Opt value", "Opt code(bit endian)"):
        assert heading in out
    assert "NOP" not in out


@pytest.mark.parametrize("insert,args,entry,stored", [
    ("insertFinal", (), (15, 0), "0000f0"),
    ("insertOpt", (3, 0x123), (3, 0x123), "230130"),
    ("insertOpt", (1, -1), (1, -1), "ffff1f"),
    ("insertOpt", (2, 2**20 + 5), (2, 2**20 + 5), "050020"),  # the value is masked, the entry is not
    ("insertOpt", (16, 1), (16, 1), "010000"),  # only the op code's low four bits reach the word
    ("insertOpt", (-1, 5), (-1, 5), "0500f0"),  # a negative op code packs as two's complement
    ("insertBias", (8, -524288), (8, -524288), "000088"),
    ("insertEnable", (0b101,), (12, 5), "0500c0"),
])
def test_instruction_words(insert, args, entry, stored):
    t = Brassok()
    getattr(t, insert)(*args)
    assert t.opt_table == [entry] and t.opt_table_bytes.hex() == stored


def test_dict_and_printed_rows(capsys):
    t = Brassok()
    t.insertFinal()
    t.insertOpt(3, 0x123)
    t.insertDelay(80)
    assert t.getOptTableDict() == [
        {"index": 0, "opt_key": "FINAL", "opt_value": 0, "opt_code": "0x f00000"},
        {"index": 1, "opt_key": "通道3", "opt_value": 0x123, "opt_code": "0x 300123"},
        {"index": 2, "opt_key": "DELAY", "opt_value": 2, "opt_code": "0x d00002"},
    ]
    assert list(t.getOptTableDict()[0]) == ["index", "opt_key", "opt_value", "opt_code"]
    t.printOptTable()
    assert "0x d00002" in capsys.readouterr().out


@pytest.mark.parametrize("delay,values", [
    (0, [0]),
    (20, [0]),
    (60, [2]),       # 1.5 cycles: ties to even
    (100, [2]),      # 2.5 cycles
    (140, [4]),      # 3.5 cycles
    (62.5, [2]),
    (41_943_000, [0xFFFFF, 0]),
    (41_943_200, [0xFFFFF, 5]),
    (100_000_000, [0xFFFFF, 0xFFFFF, 402_850]),
])
def test_delay_expansion(delay, values):
    t = Brassok()
    t.insertDelay(delay)
    assert t.opt_table == [(13, v) for v in values]
    assert t.opt_table_bytes == b"".join((0xD00000 | v).to_bytes(3, "little") for v in values)


def test_clock_from_frequency():
    assert Brassok(3e7).clock == 33 and Brassok(clock_frequency=1e6).clock == 1000
    with pytest.raises(ZeroDivisionError):
        Brassok(0)
    fast = Brassok(2e9)
    assert fast.clock == 0
    with pytest.raises(ZeroDivisionError):
        fast.insertDelay(40)
    assert fast.opt_table == []
    backwards = Brassok(-25e6)  # a negative period must not turn a wait into the longest one
    with pytest.raises(ValueError):
        backwards.insertDelay(40)
    assert backwards.opt_table == [] and backwards.opt_table_bytes == b""


def test_reset_keeps_clock():
    t = Brassok(3e7)
    t.insertFinal()
    kept = t.opt_table
    t.reset()
    assert t.opt_table == [] and t.opt_table is not kept and t.opt_table_bytes == b"" and t.clock == 33
    t.insertOpt(0, 0)
    assert t.getOptTableDict()[0]["index"] == 0


@pytest.mark.parametrize("call,args,error", [
    ("insertOpt", (1.0, 0), TypeError),
    ("insertOpt", (1, 0.5), TypeError),
    ("insertOpt", (2048, 0), struct.error),  # the word leaves the signed 32-bit range
    ("insertOpt", (-2049, 0), struct.error),
    ("insertDelay", ("40",), TypeError),
    ("insertDelay", (-40,), ValueError),  # a negative wait is refused, not played as a long one
    ("insertDelay", (-0.5,), ValueError),
    ("insertDelay", (float("nan"),), ValueError),
    ("insertDelay", (float("inf"),), OverflowError),
    ("insertDelay", (1e20,), ValueError),  # would need billions of DELAY instructions
])
def test_refused_inserts_append_nothing(call, args, error):
    t = Brassok()
    t.insertFinal()
    with pytest.raises(error):
        getattr(t, call)(*args)
    assert t.opt_table == [(15, 0)] and len(t.opt_table_bytes) == 3


def test_table_list_is_the_one_a_script_holds():
    import numpy as np
    t = Brassok()
    t.insertDelay(80)
    seen = t.opt_table
    assert t.opt_table is seen
    t.insertFinal()
    value = np.int64(7)
    t.insertOpt(1, value)
    assert seen == [(13, 2), (15, 0), (1, 7)] and seen[2][1] is value
    seen.append((0, 0))  # a script's own edit shows in the views
    t.opt_table_bytes += bytes(3)
    assert t.getOptTableDict()[3]["opt_key"] == "NOP"
    t.opt_table = [(3, 1)]
    t.opt_table_bytes = b"\x01\x00\x30"
    assert t.getOptTableDict() == [{"index": 0, "opt_key": "通道3", "opt_value": 1, "opt_code": "0x 300001"}]


def test_bytes_attribute_is_writable():
    t = Brassok()
    t.opt_table_bytes = b"\x01\x02\x03"
    t.insertFinal()
    assert t.getOptTableBytes() == b"\x01\x02\x03\x00\x00\xf0"


def test_ctrl_c_ends_the_views_of_a_long_table_and_keeps_it(capsys):
    from tests.interrupting import assert_interrupted

    t = Brassok(1e6)  # a 1000-ns clock
    t.insertDelay(2**51)  # about 2.1 million DELAY instructions
    stream = t.getOptTableBytes()
    entries = len(stream) // 3
    for view in (t.getOptTableDict, t.printOptTable, lambda: t.opt_table):
        assert_interrupted(view)
    assert capsys.readouterr().out == "" and t.getOptTableBytes() == stream
    assert len(t.opt_table) == entries  # the list made after the interruption is whole
    # A long append to that list that Ctrl-C ends leaves list and stream as they were.
    assert_interrupted(lambda: t.insertDelay(2**51))
    assert len(t.opt_table) == entries and t.getOptTableBytes() == stream
    t.insertFinal()
    assert t.opt_table[-1] == (15, 0) and t.getOptTableBytes() == stream + bytes.fromhex("0000f0")


# ---- a script's signal handler that uses the table at a checkpoint of a long view or append ----

def words(pairs):
    """The stream of a table of these (op code, value) pairs: op code << 20 | low 20 bits of the
    value, three bytes little-endian each."""
    return b"".join(((op << 20 | value & 0xFFFFF) & 0xFFFFFF).to_bytes(3, "little") for op, value in pairs)


def native_table(n):
    """A table of n plain instructions, kept natively (no script has seen its list)."""
    t = Brassok()
    for k in range(n):
        t.insertOpt(k % 8 + 1, k)
    return t


def refill(t):
    t.reset()
    for v in range(20):
        t.insertOpt(3, 100 + v)


HANDLER_ACTIONS = {
    "reads the table": lambda t: t.opt_table,
    "appends many entries": lambda t: [t.insertOpt(2, v) for v in range(1000)],
    "resets it": lambda t: t.reset(),
    "resets and refills it": refill,
}


@pytest.mark.parametrize("action", HANDLER_ACTIONS.values(), ids=HANDLER_ACTIONS.keys())
def test_a_signal_handler_may_use_the_table_while_its_list_is_made(action):
    from tests.interrupting import handler_at_look

    t = native_table(10)
    with handler_at_look(3, lambda: action(t)):
        table = t.opt_table
    assert table is t.opt_table and words(table) == t.getOptTableBytes()


@pytest.mark.parametrize("action", HANDLER_ACTIONS.values(), ids=HANDLER_ACTIONS.keys())
def test_a_signal_handler_may_use_the_table_while_a_long_delay_is_appended(action):
    from tests.interrupting import handler_at_look

    delay = 40 * 2**20 * 6  # six DELAY instructions at the default 40-ns clock
    alone = Brassok()
    alone.insertDelay(delay)
    t = native_table(4)
    t.opt_table  # from now on appends go to this list
    with handler_at_look(3, lambda: action(t)):
        t.insertDelay(delay)
    assert words(t.opt_table) == t.getOptTableBytes() and t.opt_table[-len(alone.opt_table):] == alone.opt_table


def test_rows_describe_the_table_that_a_signal_handler_refilled_meanwhile():
    from tests.interrupting import handler_at_look

    t = native_table(6)
    t.opt_table
    before = t.getOptTableDict()
    with handler_at_look(3, lambda: refill(t)):
        rows = t.getOptTableDict()
    assert rows == before and words(t.opt_table) == t.getOptTableBytes()
