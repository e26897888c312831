import json
import pathlib
import struct
from collections import OrderedDict

import pytest

from src.skerra.compiler import Compiler, CycleCounters



class Layout:
    """An SRAM image as the compiler sees it: waveform name -> [first, last] address."""

    def __init__(self, **waves):
        self.waves = waves

    def getSramAddressList(self):
        return {name: list(span) for name, span in self.waves.items()}


@pytest.fixture
def compiler_for(board_config):
    def make(max_index=255, **waves):
        board_config.configure(max_jt_index=max_index)
        return Compiler(Layout(**waves))

    return make


def addresses(entry):
    return int.from_bytes(entry[0:3], "little"), int.from_bytes(entry[3:6], "little")


def program(table):
    """Each entry as (decoded text, from-address, to-address)."""
    return [(table.decode(table[i][6:9]), *addresses(table[i])) for i in range(table.length())]


def wave(name, **fields):
    return {"type": "wave", "waveType": name, **fields}


def check(to, n=0, feedback=0):
    return {"type": "check", "daisyChain": 0, "n": n, "feedback_ID": feedback, "toSeg": to}


WA = dict(wa=(64, 100))
WAB = dict(wa=(64, 100), wb=(101, 150))
WAB_GAP = dict(wa=(64, 100), wb=(120, 150))
W12 = dict(w1=(64, 100), w2=(120, 150))

# (layout, description, program, counter limits)
WORKED = {
    "wave loop and loop over it": (
        WA, {"A": wave("wa", count=2), "L": {"type": "cycle", "toSeg": "A", "count": 3}},
        [("NOP", 63, 63), ("CYCLE=W@0->1", 100, 64), ("CYCLE=J@1->1", 101, 64), ("END", 102, 102)], [2, 3, 1, 1]),
    "endless wave": (
        WA, {"A": wave("wa", count=-1), "L": {"type": "cycle", "toSeg": "A", "count": 3}},
        [("NOP", 63, 63), ("JUMP->1", 100, 64), ("CYCLE=J@0->1", 101, 64), ("END", 102, 102)], [3, 1, 1, 1]),
    "wave played once without entry": (
        WA, {"A": wave("wa", count=0), "L": {"type": "cycle", "toSeg": "A", "count": 3}},
        [("NOP", 63, 63), ("CYCLE=J@0->1", 101, 64), ("END", 102, 102)], [3, 1, 1, 1]),
    "adjacent waves": (
        WAB, {"A": wave("wa"), "B": wave("wb")},
        [("NOP", 63, 63), ("CYCLE=W@0->1", 100, 64), ("JUMP->3", 101, 101), ("CYCLE=W@0->3", 150, 101),
         ("END", 151, 151)], [1, 1, 1, 1]),
    "adjacent waves apart in SRAM": (
        WAB_GAP, {"A": wave("wa"), "B": wave("wb")},
        [("NOP", 63, 63), ("CYCLE=W@0->1", 100, 64), ("JUMP->3", 100, 120), ("CYCLE=W@0->3", 150, 120),
         ("END", 151, 151)], [1, 1, 1, 1]),
    "check into an idle": (
        WAB_GAP, {"A": wave("wa"), "K": check("I", n=1, feedback=2), "I": {"type": "idle", "count": 10},
                  "B": wave("wb")},
        [("NOP", 63, 63), ("CYCLE=W@0->1", 100, 64), ("CHECK ID0 jt3 n1", 101, 101), ("IDLE:10", 102, 102),
         ("CYCLE=W@0->4", 150, 120), ("END", 151, 151)], [1, 1, 1, 1]),
    "idle before the first wave": (
        W12, {"I": {"type": "idle", "count": 5}, "W1": wave("w1")},
        [("NOP", 62, 62), ("IDLE:5", 63, 63), ("CYCLE=W@0->2", 100, 64), ("END", 101, 101)], [1, 1, 1, 1]),
    "idle then trig after a wave": (
        W12, {"W1": wave("w1", count=1, toSeg="W1"), "I": {"type": "idle", "count": 5}, "T": {"type": "trig"},
              "W2": wave("w2")},
        [("NOP", 63, 63), ("CYCLE=W@0->1", 100, 64), ("IDLE:5", 101, 101), ("TRIG", 101, 101),
         ("CYCLE=W@0->4", 150, 120), ("END", 151, 151)], [1, 1, 1, 1]),
    "fiber then trig after a wave": (
        W12, {"W1": wave("w1"), "F": {"type": "fiber"}, "T": {"type": "trig"}},
        [("NOP", 63, 63), ("CYCLE=W@0->1", 100, 64), ("FIBER0", 101, 101), ("TRIG", 102, 102), ("END", 103, 103)],
        [1, 1, 1, 1]),
    "trig before any address": (
        W12, {"T": {"type": "trig"}, "U": {"type": "trig"}, "W1": wave("w1")},
        [("NOP", 61, 61), ("TRIG", 0, 0), ("TRIG", 0, 0), ("CYCLE=W@0->3", 100, 64), ("END", 101, 101)],
        [1, 1, 1, 1]),
    "checkOK ends like end": (
        W12, {"W1": wave("w1"), "C": {"type": "checkOK"}},
        [("NOP", 63, 63), ("CYCLE=W@0->1", 100, 64), ("END", 102, 102), ("END", 102, 102)], [1, 1, 1, 1]),
    "jump back to the wave": (
        WA, {"A": wave("wa"), "J": {"type": "jump", "fromSeg": "A", "toSeg": "A"}},
        [("NOP", 63, 63), ("CYCLE=W@0->1", 100, 64), ("JUMP->1", 100, 64), ("END", 102, 102)], [1, 1, 1, 1]),
    # A wave without "waveType" plays the waveform named by its key; a jump after it has no waveform
    # to leave from and leaves from the start of the image's first waveform.
    "jump after a wave named by its key": (
        dict(wa=(64, 100), P=(30, 40), wb=(120, 150)),
        {"P": {"type": "wave"}, "J": {"type": "jump", "fromSeg": "P", "toSeg": "W"}, "W": wave("wb")},
        [("NOP", 63, 63), ("CYCLE=W@0->1", 40, 30), ("JUMP->3", 64, 120), ("CYCLE=W@0->3", 150, 120),
         ("END", 151, 151)], [1, 1, 1, 1]),
    # The connecting jump after a wave without "waveType" has no waveform to leave from: it leaves
    # from the start of the image's first waveform.
    "connecting jump without a waveform to leave from": (
        dict(wa=(64, 100), P=(30, 40), wb=(120, 150)), {"P": {"type": "wave"}, "W": wave("wb")},
        [("NOP", 63, 63), ("CYCLE=W@0->1", 40, 30), ("JUMP->3", 64, 120), ("CYCLE=W@0->3", 150, 120),
         ("END", 151, 151)], [1, 1, 1, 1]),
    # A check into a wave targets the wave's place in the description (here 5, while its entry is
    # 6 behind a connecting jump) and lands one address early per connecting jump before it.
    "check into a wave behind a connecting jump": (
        dict(wx=(64, 80), wa=(81, 100), wb=(120, 150)),
        {"X": wave("wx"), "A": wave("wa"), "K": check("B"), "I": {"type": "idle", "count": 3}, "B": wave("wb")},
        [("NOP", 63, 63), ("CYCLE=W@0->1", 80, 64), ("JUMP->3", 81, 81), ("CYCLE=W@0->3", 100, 81),
         ("CHECK ID0 jt5 n0", 102, 119), ("IDLE:3", 102, 102), ("CYCLE=W@0->6", 150, 120), ("END", 151, 151)],
        [1, 1, 1, 1]),
}


@pytest.mark.parametrize("name", list(WORKED))
def test_worked_examples(compiler_for, name):
    layout, description, expected, limits = WORKED[name]
    table = compiler_for(**layout).compile(description)
    assert program(table) == expected
    assert table.counters == limits


# Entries placed from a wave without "waveType" (w), or aimed at it, have no waveform to measure from.
# Whichever entry reads it first (an idle, the closing end, a connecting jump, a cycle, check or jump),
# the error is one class and names the wave that lacks it.
@pytest.mark.parametrize("description", [
    {"w": {"type": "wave"}, "I": {"type": "idle", "count": 2}, "W": wave("wb")},
    {"W": wave("wb"), "T": {"type": "trig"}, "w": {"type": "wave"}},
    {"W": wave("wb"), "w": {"type": "wave"}},
    {"w": {"type": "wave"}, "L": {"type": "cycle", "toSeg": "W"}, "W": wave("wb")},
    {"w": {"type": "wave"}, "W": wave("wb"), "L": {"type": "cycle", "toSeg": "w"}},
    {"W": wave("wb"), "K": check("w"), "w": {"type": "wave"}, "X": wave("wb")},
    {"W": wave("wb"), "J": {"type": "jump", "fromSeg": "W", "toSeg": "w"}, "w": {"type": "wave"}},
])
def test_wave_without_wave_type_named_in_the_error(compiler_for, description):
    c = compiler_for(w=(64, 100), wb=(120, 150))
    with pytest.raises(TypeError) as info:
        c.compile(description)
    assert info.value.args[0] == "[w] 指令段格式错误，无法解析的波形，未设置waveType"


def test_first_wave_index_and_opening_nop(compiler_for):
    c = compiler_for(**W12)
    assert c.compile({"I": {"type": "idle", "count": 5}, "W1": wave("w1")})._firstwave_index == 2
    assert c.compile({"a": wave("w1"), "b": wave("w2")})._firstwave_index == 1
    own_nop = {"type": "nop"}
    table = c.compile({"nop": own_nop, "a": wave("w1")})
    assert table._firstwave_index == 1 and c.settings["nop"] is own_nop
    assert c.compile({"s": {"type": "nop"}, "a": wave("w1")})._firstwave_index == 1


def test_every_check_into_an_idle_gets_its_final_address(compiler_for):
    c = compiler_for(**WAB_GAP)
    table = c.compile({"A": wave("wa"), "K1": check("I"), "K2": check("I"), "I": {"type": "idle", "count": 4},
                       "B": wave("wb")})
    assert program(table)[2:5] == [("CHECK ID0 jt4 n0", 101, 102), ("CHECK ID0 jt4 n0", 102, 102),
                                   ("IDLE:4", 103, 103)]
    kind, fix, fixed_table, index = c._cbs["I"]
    assert (kind, fixed_table, index) == ("settoaddress", table, 3)


def test_check_fix_up_changes_only_the_to_address(compiler_for):
    c = compiler_for(2047, **WAB_GAP)
    table = c.compile({"A": wave("wa"), "K": check("I", n=1, feedback=5), "I": {"type": "idle", "count": 1},
                       "B": wave("wb")})
    entry = table[2]
    assert type(entry) is bytearray
    assert bytes(entry) == bytes.fromhex("650000 650000 090328".replace(" ", ""))


ALL_KINDS = {
    "T": {"type": "trig", "marker": 1},
    "W1": wave("w1", count=3),
    "F": {"type": "fiber", "index-fiber": 1, "value": 0x1234, "marker": 0},
    "W2": wave("w2", count=5, dds=[1000000, 45]),
    "L": {"type": "cycle", "toSeg": "W1", "count": 7},
    "W3": wave("w3", count=3),
    "W4": wave("w4", count=9),
    "K": check("I"),
    "I": {"type": "idle", "count": 20, "marker": 2},
    "W5": wave("w5", count=-1),
    "J": {"type": "jump", "fromSeg": "I", "toSeg": "W2"},
    "E": {"type": "end"},
}
ALL_LAYOUT = dict(w1=(64, 100), w2=(101, 140), w3=(150, 200), w4=(201, 260), w5=(300, 320))


def test_description_with_every_kind(compiler_for, tmp_path):
    c = compiler_for(2047, **ALL_LAYOUT)
    table = c.compile(json.loads(json.dumps(ALL_KINDS)))
    assert program(table) == [
        ("NOP", 62, 62),
        ("TRIG", 0, 0),
        ("CYCLE=W@0->2", 100, 64),
        ("FIBER1", 101, 101),
        ("CYCLE=W@1->4", 140, 101),
        ("CYCLE=J@2->2", 141, 64),
        ("CYCLE=W@0->6", 200, 150),
        ("JUMP->8", 201, 201),
        ("CYCLE=W@3->8", 260, 201),
        ("CHECK ID0 jt10 n0", 262, 261),
        ("IDLE:20", 262, 262),
        ("JUMP->11", 320, 300),
        ("JUMP->4", 260, 101),
        ("END", 323, 323),
        ("END", 323, 323),
    ]
    assert table.counters == [3, 5, 7, 9]
    assert c.get_marker_settings() == {1: {"sram_address": 0, "marker": 1}, 3: {"sram_address": 101, "marker": 0},
                                       10: {"sram_address": 261, "marker": 2}}
    seen = {}
    c.set_dds(lambda **kw: seen.update(kw), channel=3)
    assert seen == {"channel": 3, "entry_list": (2, 4, 6, 8, 11), "dds_list": (0, 1000000, 0, 0, 0),
                    "dds_phases": (0, 45, 0, 0, 0)}
    # The same description from a JSON file gives the same table.
    path = tmp_path / "description.json"
    path.write_text(json.dumps(ALL_KINDS))
    assert compiler_for(2047, **ALL_LAYOUT).compile(str(path)).getSkerraContent() == table.getSkerraContent()


def test_cycle_counters():
    c = CycleCounters()
    assert (c.length(), c.get_counters(), c.AMOUNT) == (0, [], 4)
    assert [c.set_counter(v) for v in (5, 200, 5, 7, 20)] == [0, 1, 0, 2, 3]
    with pytest.raises(AssertionError, match="^计数器使用超出数量限制: 4$"):
        c.set_counter(6)
    assert c.set_counter(200) == 1 and c._cur == 4
    for bad in (True, 2.0, None):
        with pytest.raises(TypeError):
            c.set_counter(bad)
    c = CycleCounters()
    c.set_counter(10), c.set_counter(20)
    before = c.get_counters()
    c.fill()
    assert c.get_counters() == [10, 20, 1, 1] and before == [10, 20] and c._cur == 2 and c.length() == 4
    assert c.get_counter(2) == 1
    for bad in (-1, 3):
        with pytest.raises(AssertionError, match=f"^错误的计数器下标: {bad}$"):
            c.get_counter(bad)
    with pytest.raises(IndexError):
        CycleCounters().get_counter(0)


def test_counters_key_is_dropped_and_checked(compiler_for, capsys):
    c = compiler_for(**WA)
    description = {"counters": [1, 2, 3], "A": wave("wa")}
    first = c.compile(description)
    assert capsys.readouterr().out == "Compiler.compile: 计数器数量3不正确\n"
    assert "counters" not in description
    second = c.compile(description)
    assert capsys.readouterr().out == "" and second.getSkerraContent() == first.getSkerraContent()
    c.compile({"counters": [9, 9, 9, 9], "A": wave("wa")})
    assert capsys.readouterr().out == ""


def test_description_records_are_linked_in_place(compiler_for):
    c = compiler_for(**WAB)
    a, b = wave("wa"), wave("wb")
    c.compile({"a": a, "b": b})
    assert (a["index"], b["index"]) == (1, 2)
    assert a["last"] is c.settings["nop"] and a["next"] is b and b["last"] is a and "next" not in b
    assert c.settings["end"]["last"] is b and list(c.settings) == ["nop", "a", "b", "end"]


def test_program_order_with_connecting_jump(compiler_for):
    c = compiler_for(**WAB)
    w1, w2 = wave("wa"), wave("wb")
    c.compile({"w1": w1, "w2": w2})
    assert list(c._jts) == ["nop", "w1", "/*w1->w2*/", "w2", "end"]
    rows = [(r["index"], r["waveoffset"], r.get("lastwave", "absent")) for r in c._jts.values()]
    assert rows == [(0, 0, None), (1, 0, w1), (2, 1, "absent"), (3, 0, w2), (4, 1, w2)]
    assert c._jts["/*w1->w2*/"]["segment"] == {"index": 2, "type": "jump", "fromSeg": "w1", "toSeg": "w2",
                                               "connection": "wa"}
    assert c._jt_index["nop"]["nextwave"] is w1 and c._jt_index["end"]["nextwave"] is None
    assert c._jt_index["/*w1->w2*/"]["lastwave"] is w1 and "nextwave" not in c._jt_index["/*w1->w2*/"]


@pytest.mark.parametrize("description,keys", [
    ({"a": wave("wa"), "b": wave("wb"), "c": wave("wa")}, ["nop", "a", "/*a->b*/", "b", "/*b->c*/", "c", "end"]),
    ({"a": wave("wa"), "i": {"type": "idle"}, "b": wave("wb")}, ["nop", "a", "i", "b", "end"]),
    ({"a": wave("wa"), "x": {}, "b": wave("wb")}, ["nop", "a", "x", "b", "end"]),
])
def test_connecting_jumps_only_between_adjacent_waves(compiler_for, description, keys):
    c = compiler_for(**WAB)
    c.init()
    c.check_complete(c.pruning(description))
    c.prepare()
    assert list(c._jts) == keys and [r["index"] for r in c._jts.values()] == list(range(len(keys)))


def test_program_order_without_waves(compiler_for):
    c = compiler_for(**WA)
    c.init()
    c.check_complete(c.pruning({"a": {"type": "idle"}, "b": {"type": "trig"}}))
    c.prepare()
    assert [(r["index"], r["waveoffset"], r["lastwave"]) for r in c._jts.values()] == [(i, i, None) for i in range(4)]
    assert all(r["nextwave"] is None for r in c._jt_index.values())


@pytest.fixture
def inspected(compiler_for):
    """Description A (wave wA), B (wave wB), L (cycle to A), S (idle), compiled."""
    c = compiler_for(wA=(64, 100), wB=(101, 150))
    c.compile({"A": wave("wA"), "B": wave("wB"), "L": {"type": "cycle", "toSeg": "A"},
               "S": {"type": "idle", "count": 4}})
    return c


def test_wave_lookups(inspected):
    c = inspected
    A, B, L = c.settings["A"], c.settings["B"], c.settings["L"]
    assert [r["index"] for r in c.settings.values()] == [0, 1, 2, 3, 4, 5]
    assert [r["index"] for r in c._jts.values()] == list(range(7))
    assert c._get_nextwave("nop") == ("A", A) and c._get_nextwave("B") == ("B", B)
    assert c._get_nextwave("L") is None and c._get_lastwave("nop") is None
    assert c._get_lastwave("end") == ("B", B) and c._get_lastwave(segname="/*A->B*/") is None
    assert [c._get_addr_gap_by_segname(k) for k in ("L", "A", "B")] == [1, -1, 0]
    assert [c._get_addr_offset_by_segname(k) for k in ("A", "B", "nop", "L", "/*A->B*/", "S")] == [0, 0, 0, 1, 1, 2]
    assert c.get_realtime_lastwave_by_jts(0) == (None, None)
    assert c.get_realtime_lastwave_by_jts(2) == (A, c._jts["A"])
    assert c.get_realtime_lastwave_by_jts(5) == (B, c._jts["B"])
    assert c.get_realtime_lastwave_by_jts(99) is None
    jump = c.get_segment_by_jtindex(2)
    assert (jump["type"], jump["fromSeg"], jump["toSeg"]) == ("jump", "A", "B")
    assert c.get_nextwave_by_jtindex(2) is None and c.get_lastwave_by_jtindex(2) is A
    assert c.get_lastwave_by_jts(2) is None
    assert c.get_nextwave_by_jtindex(0) is A and c.get_nextwave_by_jtindex(4) is None
    assert c.get_lastwave_by_jtindex(0) is None and c.get_lastwave_by_jtindex(1) is A
    assert c._get_to_address("wA") == 100
    assert c.get_jtindex_by_segmentkey("nop") == 0 and c.get_jtindex_by_segmentkey("end") == 6
    assert c.get_jtindex_by_segmentkey("nothing") == -1


@pytest.mark.parametrize("call,exception", [
    (lambda c: c._get_addr_gap_by_segname("nop"), TypeError),
    (lambda c: c._get_addr_gap_by_segname("nothing"), KeyError),
    (lambda c: c._get_addr_offset_by_segname("nothing"), AttributeError),
    (lambda c: c._get_to_address("wZ"), KeyError),
    (lambda c: c.get_segment_by_jtindex(True), TypeError),
    (lambda c: c._get_nextwave(None), TypeError),
    (lambda c: c.get_jtindex_by_segmentkey(1), TypeError),
    (lambda c: c.get_lastwave_setmentkey_by_jtindex(True), TypeError),
    (lambda c: c.get_jtindex_by_wavekey("nothing"), KeyError),
])
def test_lookup_errors(inspected, call, exception):
    with pytest.raises(exception):
        call(inspected)


class _OddItems(dict):
    """A table replaced by a script whose items() does not yield tuples."""

    def __init__(self, rows):
        super().__init__()
        self._rows = rows

    def items(self):
        return iter(self._rows)


@pytest.mark.parametrize("rows,exception", [
    ([["A", {"index": 0, "segment": {"type": "idle"}}]], None),  # lists unpack like tuples
    ([("A",)], ValueError),
    ([("A", {"index": 0}, "extra")], ValueError),
    ([5], TypeError),
])
def test_replaced_tables_unpack_their_items(inspected, rows, exception):
    inspected._jt_index = _OddItems(rows)
    if exception is None:
        assert inspected.get_lastwave_setmentkey_by_jtindex(3) is None
    else:
        with pytest.raises(exception):
            inspected.get_lastwave_setmentkey_by_jtindex(3)


def test_gap_counts_description_positions_with_own_nop(compiler_for):
    c = compiler_for(wA=(64, 100))
    c.compile({"nop": {"type": "nop"}, "A": wave("wA"), "L": {"type": "cycle", "toSeg": "A"}})
    assert [c.settings[k]["index"] for k in ("nop", "A", "L", "end")] == [1, 2, 3, 4]
    assert c._get_addr_gap_by_segname("L") == -1 and c._get_addr_gap_by_segname("A") == -2


def test_entry_index_queries_and_repair(compiler_for):
    c = compiler_for(w1=(64, 100), w2=(101, 150))
    c.compile({"A": wave("w1"), "s": {"type": "idle", "count": 2}, "t": {"type": "trig"}, "B": wave("w2"),
               "C": wave("w1")})
    assert c.get_jtindex_by_wavename("w1") == 1 and c.get_jtindex_by_wavename("w9") == 100
    # Two segments lead to B; the later one answers. A follows the leading nop only.
    assert c.get_jtindex_by_nextwavename("w2") == 3 and c.get_jtindex_by_nextwavename("w1") == 100
    assert c.get_jtindex_by_wavekey("t") == 3
    assert c.get_lastwave_setmentkey_by_jts(4) == "B" and c.get_lastwave_setmentkey_by_jts(50) is None
    assert c.get_lastwave_setmentkey_by_jtindex(3) == "A"
    before = list(c._jts)
    assert c.fix_wavejt() is None
    repairs = list(c._jts)[len(before):]
    assert repairs == ["/fix:A", "/fix:B", "/fix:C"]
    assert c._jts["/fix:B"] == {"index": 4, "key": "/fix:B", "segment": {"type": "jump", "toSeg": "B"}}
    c.fix_wavejt()
    assert list(c._jts)[len(before):] == repairs
    assert c.get_jtindex_by_segmentkey("/fix:C") == len(before) + 2
    assert c.get_jtindex_by_wavename("w2") == 4 and c.get_lastwave_setmentkey_by_jts(4) == "B"


def test_queries_before_any_compilation(compiler_for):
    c = compiler_for(**WA)
    assert c.get_jtindex_by_segmentkey("A") == -1 and c.get_jtindex_by_wavename("wa") == 100
    assert c.get_jtindex_by_nextwavename("wa") == 100 and c.get_lastwave_setmentkey_by_jts(0) is None
    c.fix_wavejt()
    assert c._jts == {}
    with pytest.raises(AttributeError):
        c.get_marker_settings()
    with pytest.raises(AttributeError):
        c._get_nextwave("A")
    with pytest.raises(ValueError):
        c.set_dds(lambda **kw: None, 0)


# Each mistake: the error a script may catch (its class stays what it always was) and what its text
# must say. A text given whole is the system's own message; a tuple lists what the text must name
# (the segment in brackets and the key or value at fault).
@pytest.mark.parametrize("description,exception,message", [
    ({"w": {"type": "Wave"}}, ValueError, "[w] 指令段指令类型异常，无法识别的指令类型：Wave"),
    ({"w3": {"count": 1}}, KeyError, "[w3] 指令段格式错误，未检测到指令类型"),
    ({"A": wave("wa"), "K": {"type": "check", "daisyChain": 0, "feedback_ID": 0, "toSeg": "A"}}, KeyError,
     "[K] 指令段格式错误，无法解析的波形，未设置n"),
    ({"A": wave("wa"), "K": {**check("A"), "daisyChain": None}}, KeyError,
     "[K] 指令段格式错误，无法解析的波形，未设置daisyChain"),
    ({"A": wave("wa"), "K": check("Z")}, KeyError, "[K] 指令段格式错误，无法解析的波形: toSeg"),
    ({"A": wave("wa"), "J": {"type": "jump", "toSeg": "A"}}, KeyError, ("[J]", "fromSeg")),
    ({"A": wave("wa"), "J": {"type": "jump", "fromSeg": "A"}}, KeyError, ("[J]", "toSeg")),
    ({"A": wave("wa"), "J": {"type": "jump", "fromSeg": "A", "toSeg": "Z"}}, KeyError, ("[J]", "toSeg 'Z'")),
    ({"A": wave("wa"), "J": {"type": "jump", "fromSeg": "Y", "toSeg": "A"}}, KeyError, ("[J]", "fromSeg 'Y'")),
    ({"A": wave("wa"), "L": {"type": "cycle", "toSeg": "Z"}}, KeyError, ("[L]", "toSeg 'Z'")),
    ({"A": wave("wz")}, TypeError, ("[A]", "waveType 'wz'")),
    ({"A": wave("wa"), "L": {"type": "cycle", "toSeg": "A"}, "B": wave("wz")}, TypeError, ("[B]", "'wz'")),
    # Read first by an entry aimed at the wave (here the connecting jump, and a jump ahead of it), an
    # unknown name is a KeyError, as the look-up by item has always raised; the text names the wave.
    ({"A": wave("wa"), "B": wave("wz")}, KeyError, "[B] waveType 'wz' is not a waveform of the SRAM image"),
    ({"A": wave("wa"), "J": {"type": "jump", "fromSeg": "A", "toSeg": "B"}, "B": wave("wz")}, KeyError,
     "[B] waveType 'wz' is not a waveform of the SRAM image"),
    ({"A": wave("wa", dds=[1, 2, 3])}, ValueError, ("[A]", "dds")),
    ({"A": wave("wa", dds=5)}, TypeError, ("[A]", "dds")),
    ({"A": wave("wa", toSeg="Z")}, AssertionError, ("[A]", "toSeg 'Z'")),
    ({"A": wave("wa", toSeg="Z", count=-1)}, AssertionError, ("[A]", "toSeg 'Z'")),
    ({"A": wave("wa", toSeg=7)}, TypeError, ("[A]", "toSeg", "segname")),
    ({"A": wave("wa", count="2")}, TypeError, ("[A]", "count")),
    ({"A": wave("wa", count=2.0)}, TypeError, ("[A]", "count", "counter")),
    ({"A": wave("wa", count=10**10)}, struct.error, ("[A]", "count 10000000000", "32-bit")),
    ({"A": wave("wa"), "L": {"type": "cycle", "toSeg": "A", "count": 2**32}}, struct.error, ("[L]", "4294967296")),
    ({"A": wave("wa", count=2**70)}, struct.error, ("[A]", "count")),
    ({"A": wave("wa", count=1), "B": wave("wa", count=2), "I": {"type": "idle", "count": 1},
      "C": wave("wa", count=3), "D": wave("wa", count=4), "E": wave("wa", count=5)}, AssertionError,
     "计数器使用超出数量限制: 4"),
    ({}, TypeError, ("[end]", "no wave segment")),
    ({"I": {"type": "idle", "count": 3}}, TypeError, ("[I]", "wave segment")),
    ({"F": {"type": "fiber"}}, TypeError, ("[end]", "no wave segment")),
    ({"T": {"type": "trig"}}, TypeError, ("[end]", "no wave segment")),
    ({"A": wave("wa"), "I": {"type": "idle", "count": 3}, "L": {"type": "cycle", "toSeg": "I"}}, TypeError,
     ("[L]", "toSeg 'I'")),
    ({"L": {"type": "cycle", "toSeg": "L"}, "A": wave("wa")}, struct.error, ("[L]", "from-address")),
    ({"K": check("I"), "I": {"type": "idle", "count": 3}, "A": wave("wa")}, TypeError, ("[K]", "from-address")),
    ({"A": 5}, AttributeError, ("[A]", "mapping")),
    ({"A": wave("wa"), "I": {"type": "idle"}}, ValueError, "周期数应为20位无符号数，范围为1至2^20-2"),
    ({"A": wave("wa"), "F": {"type": "fiber", "index-fiber": 2}}, ValueError, "channel仅支持0或1"),
    ({**{f"I{i}": {"type": "idle", "count": 1} for i in range(64)}, "A": wave("wa")}, OverflowError,
     ("[A]", "65 entries", "address 64")),
])
def test_compile_errors(compiler_for, description, exception, message):
    c = compiler_for(**WA)
    with pytest.raises(exception) as info:
        c.compile(description)
    text = info.value.args[0]
    if isinstance(message, tuple):
        assert all(part in text for part in message), text
    else:
        assert text == message
    # A refused count is not allocated: the limits hold only counts that fit their field.
    assert all(0 < limit <= 0xFFFFFFFF for limit in c._cyclecounters._counters)


def test_empty_sram_image_is_named(compiler_for):
    with pytest.raises(IndexError, match="SRAM image holds no waveform"):
        compiler_for().compile({"A": wave("wa")})


def test_failed_segment_leaves_the_state_it_reached(compiler_for):
    c = compiler_for(**WA)
    with pytest.raises(ValueError):
        c.compile({"A": wave("wa"), "w": {"type": "Wave"}})
    assert c._jumpEntry == 2 and c._skerra.length() == 2
    with pytest.raises(KeyError):
        c.compile({"A": wave("wa"), "K": {"type": "check", "daisyChain": 0}})
    assert c._lastSegment == "K"
    with pytest.raises(TypeError):
        c.compile({"A": wave("wa", dds=[7, 8]), "T": {"type": "trig"},
                   "w": {"type": "wave", "waveType": "wz", "dds": [1, 2]}})
    assert c._dds_parameters == {1: (7, 8), 3: (1, 2)}


@pytest.mark.parametrize("setting", [[], OrderedDict(), pathlib.Path("x.json"), None])
def test_compile_refuses_other_kinds(compiler_for, setting):
    with pytest.raises(TypeError) as info:
        compiler_for(**WA).compile(setting)
    assert str(info.value) == f"配置参数类型 {type(setting)} 异常，应传入json文件路径或配置字典"


def test_compile_file_faults(compiler_for, tmp_path):
    c = compiler_for(**WA)
    array = tmp_path / "array.json"
    array.write_text("[1, 2]")
    with pytest.raises(TypeError):
        c.compile(str(array))
    broken = tmp_path / "broken.json"
    broken.write_text("{")
    undecodable = tmp_path / "bytes.json"
    undecodable.write_bytes(b"\xff\xfe\xfa{")
    for path in (tmp_path / "missing.json", broken, undecodable):
        with pytest.raises(FileNotFoundError) as info:
            c.compile(str(path))
        assert str(info.value) == f"读取配置文件 {path} 异常" and info.value.__cause__ is not None


def test_recompiling_starts_afresh(compiler_for):
    layout = dict(wa=(64, 100), wb=(120, 150))
    first = {"A": wave("wa", count=5, dds=[3, 4]), "K": check("I"), "I": {"type": "idle", "count": 2, "marker": 1},
             "B": wave("wb", count=6)}
    second = {"X": wave("wb", count=2), "T": {"type": "trig"}, "Y": wave("wa", count=3)}
    c = compiler_for(**layout)
    c.compile(json.loads(json.dumps(first)))
    markers = c.get_marker_settings()
    again = c.compile(json.loads(json.dumps(second)))
    fresh = compiler_for(**layout).compile(json.loads(json.dumps(second)))
    assert again.getSkerraContent() == fresh.getSkerraContent() and again.counters == [2, 3, 1, 1]
    assert c._cbs == {} and c.get_marker_settings() == {} and markers == {3: {"sram_address": 100, "marker": 1}}
    seen = {}
    c.set_dds(lambda **kw: seen.update(kw), 1)
    assert seen["entry_list"] == (1, 3)
    twice = c.compile(json.loads(json.dumps(second)))
    assert twice.getSkerraContent() == fresh.getSkerraContent() and twice is not again


def test_init_empties_the_compilation_state(compiler_for):
    c = compiler_for(**WA)
    table = c.compile({"A": wave("wa"), "T": {"type": "trig", "marker": 3}})
    c.init()
    assert (c._jts, c._jt_index, c._cbs, c._dds_parameters, c._marker_settings, c._jumpEntry) == ({}, {}, {}, {}, {}, 0)
    assert c._skerra is not table and c._skerra.length() == 0


def test_private_steps_work_on_the_compiler_state(compiler_for):
    c = compiler_for(**WA)
    c.init()
    c._Compiler__jump(5, 100, 64)
    assert program(c._skerra) == [("JUMP->5", 100, 64)]
    assert (c._lastFromAddress, c._lastToAddress) == (100, 64)
    c._Compiler__trig({"type": "trig", "marker": 7}, "T")
    assert c._lastFromAddress == 101 and c._lastSegment == "T"
    assert c.get_marker_settings() == {0: {"sram_address": 101, "marker": 7}}


def test_pruning_and_completion_take_exact_dicts(compiler_for):
    c = compiler_for(**WA)
    c.init()
    for call in (c.pruning, c.check_complete):
        with pytest.raises(TypeError, match="settings"):
            call(OrderedDict())
    given = {"a": 1, "counters": [1, 2, 3, 4], "b": 2}
    kept = c.pruning(given)
    assert kept == {"a": 1, "b": 2} and kept is not given and "counters" not in given
    with pytest.raises(AttributeError):
        c.check_complete({"a": 5})
    # A record that is not a mapping, even after the first wave, fails before anything is linked.
    first = wave("wa")
    with pytest.raises(AttributeError):
        c.check_complete({"w": first, "x": "text"})
    assert "index" not in first and c.settings == {}


def test_compiles_over_a_laid_out_sram_image(board_config, tmp_path):
    np = pytest.importorskip("numpy")
    from src.skerra import Compiler as Exported
    from src.skerra.skerra import Skerra
    from src.sram.sram import Sram
    from src.wave.sevrin import Sevrin

    board_config.configure(max_jt_index=2047)
    sram = Sram()
    sram.addWave(Sevrin(np.linspace(-1, 1, 800), name="ramp"), 1)
    sram.addWave(Sevrin(np.zeros(160), name="flat"), 1)
    spans = sram.getSramAddressList()
    c = Exported(sram)
    table = c.compile({"A": wave("ramp", count=3), "I": {"type": "idle", "count": 100},
                       "B": wave("flat", count=-1)})
    ramp, flat = spans["ramp"], spans["flat"]
    assert program(table) == [
        ("NOP", ramp[0] - 1, ramp[0] - 1),
        ("CYCLE=W@0->1", ramp[1], ramp[0]),
        ("IDLE:100", ramp[1] + 1, ramp[1] + 1),
        ("JUMP->3", flat[1], flat[0]),
        ("END", flat[1] + 1, flat[1] + 1),
    ]
    path = tmp_path / "run.jt"
    table.writeSkerra(str(path))
    back = Skerra()
    back.parseSkerra(str(path))
    assert back.counters == [3, 1, 1, 1] and [bytes(back[i]) for i in range(5)] == [bytes(table[i]) for i in range(5)]


# (layout, description, what set_dds hands over, marker rows)
SIDE_TABLES = [
    (W12, {"W1": wave("w1", toSeg="W1", dds=[5000000, 90]), "W2": wave("w2", toSeg="W2")},
     {"entry_list": (1, 3), "dds_list": (5000000, 0), "dds_phases": (90, 0)}, {}),
    (W12, {"I": {"type": "idle", "count": 10, "marker": 1}, "T": {"type": "trig", "marker": 0},
           "W1": wave("w1", toSeg="W1")},
     {"entry_list": (3,), "dds_list": (0,), "dds_phases": (0,)},
     {1: {"sram_address": None, "marker": 1}, 2: {"sram_address": 0, "marker": 0}}),
    (WA, {"A": wave("wa", count=0, dds=(7, 8)), "L": {"type": "cycle", "toSeg": "A", "count": 3}},
     {"entry_list": (1,), "dds_list": (7,), "dds_phases": (8,)}, {}),
    (W12, {"W1": wave("w1"), "I": {"type": "idle", "count": 1, "marker": 1}, "F": {"type": "fiber", "marker": None}},
     {"entry_list": (1,), "dds_list": (0,), "dds_phases": (0,)}, {2: {"sram_address": 100, "marker": 1}}),
]


@pytest.mark.parametrize("layout,description,dds,markers", SIDE_TABLES)
def test_side_tables(compiler_for, layout, description, dds, markers):
    c = compiler_for(**layout)
    c.compile(description)
    calls = []
    c.set_dds(lambda **kw: calls.append(kw), channel=0)
    c.set_dds(lambda **kw: calls.append(kw), channel=1)
    assert calls == [{"channel": 0, **dds}, {"channel": 1, **dds}]
    assert c.get_marker_settings() == markers


def test_ctrl_c_ends_the_compile_of_a_long_description(compiler_for):
    from tests.interrupting import assert_interrupted

    c = compiler_for(2047, w1=[64, 100], w2=[120, 150])
    # 300000 segments: seconds of work before the table's index range refuses them
    long_description = {"S%d" % i: wave("w2" if i else "w1") for i in range(300_000)}
    assert_interrupted(lambda: c.compile(long_description))
    short = {"a": wave("w1"), "b": wave("w2")}
    expected = program(compiler_for(2047, w1=[64, 100], w2=[120, 150]).compile(dict(short)))
    assert program(c.compile(short)) == expected  # the same compiler compiles again, as a new one would


class StepByStep(Compiler):
    """A compiler whose script overrides a step: it runs the pipeline step by step."""

    def prepare(self):
        super().prepare()


class Derived(Compiler):
    """A script's compiler that overrides no step."""


def linked(value):
    """A record as plain values: the records it links to by their "index" (they link in cycles)."""
    if isinstance(value, dict):
        return tuple((k, ("record", v.get("index")) if isinstance(v, dict) else v) for k, v in value.items())
    return value


def observed(c, outcome):
    """Everything a script sees of a compilation."""
    tables = [{k: linked(r) for k, r in mapping.items()} for mapping in (c._jts, c._jt_index, c.settings)]
    cbs = {k: (v[0], v[3]) for k, v in c._cbs.items()}
    return (outcome, tables, cbs, c._dds_parameters, c._marker_settings, c._jumpEntry, c._lastSegment,
            linked(c._lastWave), c._lastFromAddress, c._lastToAddress, c._sram_trigaddr,
            c._cyclecounters._counters, c._skerra._firstwave_index, list(c._skerra._opcodeList.items()))


def compiled(c, description):
    try:
        table = c.compile(description)
    except Exception as e:  # noqa: BLE001 - the failure is part of what is compared
        return observed(c, (type(e), e.args))
    return observed(c, (table.getSkerraContent(), table.counters))


ROADS = [(layout, description) for layout, description, *_ in WORKED.values()] + [
    (WAB, {"a": wave("wa"), "b": wave("wb", count=3), "c": wave("wa", toSeg="a")}),
    (WAB, {"a": wave("wa"), "/*a->b*/": {"type": "idle", "count": 4}, "b": wave("wb")}),
    (WAB, {"K": check("b"), "a": wave("wa"), "b": wave("wb"), "I": {"type": "idle", "count": 2, "marker": 1}}),
    (WAB, {"a": wave("wa", dds=[1, 2]), "L": {"type": "cycle", "toSeg": "b", "count": 2}, "b": wave("wb")}),
    (WAB, {"a": wave("wa"), "J": {"type": "jump", "fromSeg": "a", "toSeg": "b"}, "b": wave("wb"), "end": {}}),
    (WAB, {5: wave("wa"), "b": wave("wb"), "L": {"type": "cycle", "toSeg": 5}}),
] + [(WA, description) for description, *_ in test_compile_errors.pytestmark[0].args[1]] + [
    (layout, description) for layout, description, *_ in SIDE_TABLES]


def fresh(description, through_json=False):
    """A copy of a table's description without the links an earlier compile gave its records."""
    copy = {k: {f: x for f, x in v.items() if f not in ("index", "last", "next")} if isinstance(v, dict) else v
            for k, v in description.items()}
    # Through JSON the names a record gives are other objects than the keys they name.
    return json.loads(json.dumps(copy)) if through_json and all(isinstance(k, str) for k in copy) else copy


@pytest.mark.parametrize("layout,description", ROADS)
def test_own_steps_and_overridden_steps_give_the_same_compilation(compiler_for, layout, description):
    own = compiler_for(**layout)
    by_steps = StepByStep(Layout(**layout))
    derived = Derived(Layout(**layout))
    for through_json in (False, True):
        expected = compiled(by_steps, fresh(description, through_json))
        assert compiled(own, fresh(description, through_json)) == expected
        assert compiled(derived, fresh(description, through_json)) == expected


def test_an_overridden_step_is_run(compiler_for):
    calls = []

    class Tracing(Compiler):
        def check_complete(self, settings):
            calls.append("check_complete")
            super().check_complete(settings)

    compiler_for(**WA)
    Tracing(Layout(**WA)).compile({"A": wave("wa")})
    c = compiler_for(**WA)
    c.prepare = lambda: calls.append("prepare") or Compiler.prepare(c)
    c.compile({"A": wave("wa")})
    assert calls == ["check_complete", "prepare"] and list(c._jts) == ["nop", "A", "end"]


def test_program_tables_made_on_demand_are_the_compilers_own(compiler_for):
    c = compiler_for(**WAB)
    a, b = wave("wa"), wave("wb")
    c.compile({"a": a, "b": b})
    jts = c._jts
    assert c._jts is jts and c._jt_index["b"]["segment"] is b
    c._jt_index = {"x": {"index": 7, "segment": a}}
    assert c._jts is jts and c.get_segment_by_jtindex(7) is a
    c.init()
    assert (c._jts, c._jt_index) == ({}, {})


class OwnGet(dict):
    """A segment record of a dict subclass whose own get answers for a field."""

    def get(self, key, default=None):
        return "wb" if key == "waveType" else super().get(key, default)


def test_records_of_a_dict_subclass_are_read_through_their_own_get(compiler_for):
    table = compiler_for(**WAB).compile({"A": OwnGet(type="wave", waveType="wa", count=-1)})
    assert program(table)[1] == ("JUMP->1", 150, 101)  # the waveform its get names: wb


# ---- a script's signal handler that changes the compiler at a checkpoint of a compile ----

class Record(dict):
    """A segment record that is not exactly a dict: its type is read before any record is linked."""


@pytest.mark.parametrize("record", [dict, Record])
def test_a_signal_handler_that_clears_the_description_during_its_completion(compiler_for, record):
    """The completion links the records the description held when it began, each held meanwhile."""
    from tests.interrupting import handler_at_look

    c = compiler_for(**WAB)
    description = {"i%d" % n: record(type="idle", count=n + 1) for n in range(4)}  # held by the dict alone
    with handler_at_look(2, description.clear):
        c.check_complete(description)
    assert description == {}
    assert list(c.settings) == ["nop", "i0", "i1", "i2", "i3", "end"]
    assert [c.settings["i%d" % n]["count"] for n in range(4)] == [1, 2, 3, 4]


def test_a_signal_handler_that_replaces_the_description_during_its_completion(compiler_for):
    """A compile goes on with the description the compiler holds after its completion: here one
    that another compile completed, which it compiles as that compile did."""
    from tests.interrupting import handler_at_look

    longer = {"a": wave("wa"), "i": {"type": "idle", "count": 2}, "b": wave("wb"), "c": wave("wa")}
    other = compiler_for(**WAB)
    expected = program(other.compile(fresh(longer)))
    c = compiler_for(**WAB)
    with handler_at_look(2, lambda: setattr(c, "settings", other.settings)):
        table = c.compile({"a": wave("wa"), "b": wave("wb")})
    assert c.settings is other.settings and program(table) == expected


def test_a_signal_handler_that_reads_the_program_during_a_compile(compiler_for):
    """The compilation holds the program it walks; the handler gets the mappings made of it."""
    from tests.interrupting import handler_at_look, looks_in

    description = {"a": wave("wa"), "i": {"type": "idle", "count": 2}, "b": wave("wb"), "c": wave("wa")}
    expected = compiled(compiler_for(**WAB), fresh(description))
    c = compiler_for(**WAB)
    last = looks_in(lambda: c.compile(fresh(description)))  # the last looks are the compilation's
    seen = []
    with handler_at_look(last - 1, lambda: seen.append(list(c._jts))):
        outcome = compiled(c, fresh(description))
    assert outcome == expected and seen == [list(c._jts)]


def test_a_signal_handler_that_resets_the_compiler_while_its_program_is_made(compiler_for):
    from tests.interrupting import handler_at_look

    c = compiler_for(**WAB)
    c.compile({"a": wave("wa"), "i": {"type": "idle", "count": 2}, "b": wave("wb")})
    with handler_at_look(2, c.init):
        with pytest.raises(RuntimeError, match="_jts or _jt_index was replaced"):
            c._jts  # the program's mappings are made now
    assert (c._jts, c._jt_index) == ({}, {})  # what the handler left


def test_a_key_whose_text_resets_the_compiler_during_a_compile(compiler_for):
    """The compilation holds the compiler's state it reads, whatever a key's __str__ does to it
    (here on its first call, as the compilation reads the program's keys)."""

    class Key:
        resets = 1

        def __hash__(self):
            return hash("k")

        def __eq__(self, other):
            return isinstance(other, Key)

        def __str__(self):
            if Key.resets:
                Key.resets -= 1
                c.init()
            return "k"

    c = compiler_for(**WAB)
    with pytest.raises(TypeError, match=r"\[k\] toSeg must be text"):  # as without the reset
        c.compile({"a": wave("wa"), "i": {"type": "idle", "count": 2}, Key(): wave("wb")})
    assert Key.resets == 0
