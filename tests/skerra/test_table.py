import io
import logging
import struct

import numpy as np
import pytest

import src.skerra.skerra as skerra_module
from src.skerra.skerra import Skerra


def entries(t):
    return [bytes(t[i]) for i in range(t.length())]


def test_new_table(make_table):
    for size in (255, 2047):
        t = make_table(size)
        assert (t.length(), t.counters, t.first_end, t._firstwave_index, t.max_skerra_index) == (0, [0] * 4, -1, 0, size)


def test_logger_from_option_or_factory(make_table, monkeypatch):
    calls = []
    own = logging.getLogger("mine")
    monkeypatch.setattr(skerra_module, "getLogger", lambda **kw: calls.append(kw) or (True, own))
    assert make_table(logger=own, other=1).logger is own and calls == []
    make_table(logger=None)
    make_table()
    assert calls == [{"name": "Skerra", "log_level": "INFO"}] * 2


def test_unsupported_largest_index(make_table):
    with pytest.raises(ValueError, match="^不支持的skerra最大索引数: 1023$"):
        make_table(1023)
    with pytest.raises(TypeError):
        Skerra(1)


@pytest.mark.parametrize("op,result,expected", [
    (lambda t: t.append(b"d"), 3, [b"a", b"b", b"c", b"d"]),
    (lambda t: t.add(b"d"), None, [b"d", b"a", b"b", b"c"]),
    (lambda t: t.insert(99, b"d"), None, [b"a", b"b", b"c", b"d"]),
    (lambda t: t.remove(1), b"b", [b"a", b"c"]),
    (lambda t: t.view(-1), b"c", [b"a", b"b", b"c"]),
    (lambda t: t.__setitem__(0, b"x"), None, [b"x", b"b", b"c"]),
])
def test_list_operations(make_table, op, result, expected):
    t = make_table()
    for e in (b"a", b"b", b"c"):
        t.append(e)
    assert op(t) == result and entries(t) == expected


def test_list_errors(make_table):
    t = make_table()
    for op in (lambda: t.remove(0), lambda: t[0], lambda: t.view(0)):
        with pytest.raises(IndexError):
            op()


def test_counters_and_reset(make_table):
    t = make_table()
    t.setCounters([1, 2, 3, 4])
    for bad, named in (([5, 0, 1, 1], "0"), ([-3, 0, 1, 1], "-3")):
        with pytest.raises(ValueError) as info:
            t.setCounters(bad)
        assert str(info.value) == f"Counter值应大于0: [{named}]"
    assert t.counters == [1, 2, 3, 4]
    t.append(t.end())
    t.setEndFlag(10)
    t._firstwave_index = 3
    t.reset()
    assert (t.length(), t.counters, t.first_end, t._firstwave_index) == (0, [0] * 4, 10, 3)


# (entries, first_end, entry count in the stream, stream indexes of the table's entries)
STREAMS = [
    (0, -1, 0, []),
    (1, -1, 64, [0]),
    (64, -1, 64, list(range(64))),
    (65, -1, 128, list(range(65))),
    (5, 2, 128, [0, 1, 2, 100, 101]),
    (5, 98, 64, [0, 1, 2, 3, 4]),
    (100, 98, 128, list(range(99)) + [100]),
    (5, 4, 128, [0, 1, 2, 3, 4]),
    (5, 99, 64, [0, 1, 2, 3, 4]),
    (5, 7, 64, [0, 1, 2, 3, 4]),
    (5, 2.0, 128, [0, 1, 2, 100, 101]),
    (5, np.int64(2), 128, [0, 1, 2, 100, 101]),
    (5, 2.5, 64, [0, 1, 2, 3, 4]),
]


@pytest.mark.parametrize("count,first_end,stream_entries,positions", STREAMS)
def test_stream_layout(make_table, count, first_end, stream_entries, positions):
    t = make_table()
    stored = [t.idle(i + 1, i, i) for i in range(count)]
    for e in stored:
        t.append(e)
    t.setCounters([1, 2, 3, 1000])
    t.setEndFlag(first_end)
    stream = t.getSkerraContent()
    assert stream[:16] == bytes.fromhex("01000000 02000000 03000000 e8030000".replace(" ", ""))
    assert len(stream) == 16 + 9 * stream_entries
    body = [stream[16 + 9 * k:16 + 9 * (k + 1)] for k in range(stream_entries)]
    for entry, k in zip(stored, positions):
        assert body[k] == entry
    assert all(e == bytes(9) for k, e in enumerate(body) if k not in positions)


def test_stream_refuses_limits_beyond_32_bits(make_table, tmp_path):
    t = make_table()
    t.append(t.end())
    t.setCounters([1, 1, 1, 2 ** 32])
    path = tmp_path / "t.jt"
    path.write_bytes(b"old")
    for op in (t.getSkerraContent, lambda: t.writeSkerra(str(path))):
        with pytest.raises(struct.error):
            op()
    assert path.read_bytes() == b"old"


@pytest.mark.parametrize("first_end", [-1, 2])
def test_file_round_trip(make_table, tmp_path, first_end):
    t = make_table(2047)
    program = [t.nop(63), t.cycle(1, 0, 100, 64), t.check(101, 101, 3, 0, 1, 2), t.idle(10, 102, 102), t.end(151, 151)]
    for e in program:
        t.append(e)
    t.setCounters([7, 1, 1, 1])
    t.setEndFlag(first_end)
    path = tmp_path / "prog.jt"
    t.writeSkerra(str(path))
    back = make_table(2047)
    back.parseSkerra(path)
    assert back.counters == [7, 1, 1, 1]
    got = entries(back)
    assert all(type(back[i]) is bytes for i in range(back.length()))
    if first_end == -1:
        assert got == [bytes(e) for e in program]
    else:
        # The reader keeps the block of zero entries and stops at the first END.
        assert got[:3] == [bytes(e) for e in program[:3]] and got[3:100] == [bytes(9)] * 97
        assert got[100:] == [bytes(e) for e in program[3:]]


def test_parse_stops_at_first_end_and_keeps_end_flag(make_table, tmp_path):
    t = make_table()
    for i in range(200):
        t.append(t.end() if i == 5 else t.idle(i + 1))
    path = tmp_path / "t.jt"
    t.writeSkerra(path)
    back = make_table()
    back.setEndFlag(2)
    back.parseSkerra(str(path))
    assert back.length() == 6 and back.first_end == 2
    assert len(back.getSkerraContent()) == 16 + 9 * 128


def test_parse_faults(make_table, tmp_path):
    t = make_table()
    t.append(t.end())
    head = tmp_path / "head.jt"
    head.write_bytes(bytes.fromhex("01000000 02000000 03000000 04000000".replace(" ", "")))
    with pytest.raises(IndexError):
        t.parseSkerra(str(head))
    assert t.counters == [1, 2, 3, 4] and entries(t) == [b""]
    with pytest.raises(FileNotFoundError):
        t.parseSkerra(str(tmp_path / "missing.jt"))
    assert t.counters == [0] * 4 and t.length() == 0
    # A cut-short END ends the parse normally and stays as the last entry.
    short = tmp_path / "short.jt"
    short.write_bytes(bytes(16) + bytes(6) + b"\x0f")
    t.parseSkerra(str(short))
    assert entries(t) == [bytes(6) + b"\x0f"]


# (opcode word, decoded text)
DECODED = [
    ([0x2B, 5, 0], "CYCLE=W@2->5"),
    ([0x2E, 5, 0], "CYCLE=J@2->5"),
    ([0x0D, 0x2C, 0x01], "JUMP->300"),
    ([0x39, 0xE8, 0x2B], "CHECK ID5 jt1000 n1"),
    ([0x80, 0x3E, 0x00], "IDLE:1000"),
    ([0x0B, 255, 255], "CYCLE=W@0->2047"),
    ([0x0D, 255, 255], "JUMP->65535"),
    ([0xF0, 255, 255], "IDLE:1048575"),
    ([0x06, 0, 0], "TRIG"),
    ([0x08, 0, 0], "IDLE:0"),
    ([0x09, 0, 0], "CHECK ID0 jt0 n1"),
    ([0x0A, 0, 0], "TRIG"),
    ([0x0C, 0, 0], "WAVE"),
    ([0x05, 0, 0], "NOP"),
    ([0x03, 0, 0], "FIBER0"),
    ([0x07, 0, 0], "FIBER1"),
    ([15], "END"),
]


@pytest.mark.parametrize("word,text", DECODED)
def test_decode(word, text):
    assert Skerra.decode(bytes(word)) == text
    assert Skerra.decode(ins=list(word)) == text


@pytest.mark.parametrize("word,text", [
    ([0x0D, 2**70, 0], f"JUMP->{2**70}"),
    ([0, 2**64, 0], f"IDLE:{16 * 2**64}"),
    ([2**70 + 0x2B, 5, 2**64 + 1], f"CYCLE=W@2->{5 + 256}"),
    ([0x39, -2**80, 2**66], f"CHECK ID{2**63} jt{(-2**80 + 256 * 2**66) % 2048} n1"),
    ([2**70, 1, -1], f"IDLE:{(2**70 >> 4) + 16 - 4096}"),
    ([2**64 + 15], "END"),  # one-element forms read b6's low bits as the host's & does
    ([-1], "END"),
])
def test_decode_beyond_64_bits_gives_the_exact_number(word, text):
    assert Skerra.decode(word) == text


def test_decode_short_word():
    with pytest.raises(IndexError):
        Skerra.decode([13])


def test_print_tables(make_table, caplog):
    t = make_table()
    out = io.StringIO()
    counter_table, table = t.print(out)
    assert len(counter_table.rows) == 4 and table.rows == []
    assert counter_table.align["计数器的最大值"] == "l"
    for _ in range(6):
        t.append(t.end(64, 127))
    t.setEndFlag(3)
    caplog.set_level(logging.INFO, logger="Skerra")
    t.logger.propagate = True
    out = io.StringIO()
    counter_table, table = t.print(f=out)
    assert [row[0] for row in table.rows] == [0, 1, 2, 3, 100, 101]
    assert table.rows[0][1:] == ["END", 64, 127, "000040 00007f 00000f"]
    assert "Jump table计数器列表" in caplog.text and "Jump table指令列表" in caplog.text
    assert out.getvalue() == f"{counter_table}\n{table}\n"


def test_print_numbers_without_break_for_late_end_flag(make_table):
    t = make_table()
    for _ in range(150):
        t.append(t.trig())
    t.setEndFlag(99)
    assert [row[0] for row in t.print(io.StringIO())[1].rows] == list(range(150))


def test_dictionary_view(make_table):
    t = make_table()
    view = t.getSkerra()
    assert view == {"counters": [0, 0, 0, 0], "optionstable": []}
    view["counters"].append(9)
    assert t.counters == [0, 0, 0, 0, 9]
    t.append(t.end(64, 127))
    t.append(t.idle(3))
    rows = t.getSkerra()["optionstable"]
    assert rows[0] == {"entry": 0, "opCode": "END", "fromAddress": "0x400000", "toAddress": "0x7f0000",
                       "original": "0x 400000 7f0000 0f0000 "}
    assert rows[1]["entry"] == 1 and rows[1]["opCode"] == "IDLE:3"


def test_trig_address_of_a_compiled_table(make_table):
    t = make_table()
    with pytest.raises(IndexError):
        t.get_sram_trig_address()
    t.append(t.nop(62))
    t._firstwave_index = 2
    assert t.get_sram_trig_address() == 64
