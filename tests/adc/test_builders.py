import array
import re

import pytest

from src.adc import kivel, marrik, nimsow, tiberc, velmar
from src.adc.kivel import Kivel
from src.adc.marrik import Marrik
from src.adc.nimsow import Nimsow
from src.adc.tiberc import FeedBack
from src.adc.velmar import MixTable
from src.infrastructure.generator import Generator
from tests.peers.adc_board import readback_reply


def hx(text):
    return bytes.fromhex(text)


@pytest.fixture
def reg():
    return Marrik(logger=None)


@pytest.mark.parametrize("cls,length", [(Marrik, 69), (Kivel, 800), (MixTable, 1026), (FeedBack, 320), (Nimsow, 56)])
def test_builders_are_generators(cls, length):
    b = cls(logger="L")
    assert isinstance(b, Generator) and b.pkt_len == length and b.logger == "L"
    assert b.getPayload() == bytes(length)
    b.extra = 1  # scripts may hang their own attributes on a builder


@pytest.mark.parametrize("cls", [Marrik, MixTable, FeedBack, Nimsow])
def test_fixed_length_builders_refuse_a_length(cls):
    with pytest.raises(TypeError):
        cls(pkt_len=10, logger=None)
    with pytest.raises(TypeError):
        cls(10)


def test_kivel_takes_a_length():
    assert Kivel(16, logger=None).getPayload() == bytes(16)


# ---- register packet -------------------------------------------------------------------------

@pytest.mark.parametrize("call,head", [
    (lambda m: m.average_mode(25, 300, 250, 10), "0300190a012c00fa"),
    (lambda m: m.raw_mode(25, 300, 250, 10), "0700190a012c00fa"),
    (lambda m: m.average_mode(-1, 65535, b"\x01\x02", "0a"), "03ffff0affff0201"),
    (lambda m: m.demodulation_mode(10, 500, 2), "05000a0000000000000001f402"),
    (lambda m: m.demodulation_mode(10, 500, 2, test_feedback=3), "05000a0000000000000001f402"),
    (lambda m: m.demodulation_mode(0, 65536, 0), "0500000000000000" "00010000"),
    (lambda m: m.demodulation_mode(1, 2, 3, feedback=4, feedback_id=5, readout_delay=6),
     "05000100000000000000000203060000000000000000000000000000" "0405"),
    (lambda m: m.demodulation_mode(10, 500, 2, test_feedback=3, test_cnt=5),
     "01000a0000000000000001f402" + "00" * 17 + "00030005"),
    (lambda m: m.demodulation_mode_old(10, 500, [(100, 400), (14, 6)]),
     "05000a000000000001f4" "000000190064" "000000040002"),
    (lambda m: m.demodulation_mode_old(0, 0, [(12, 13), (14, 15), (1, 2), "not a pair"], 7, 258),
     "0500000000000000" "0000" "000000030004" "000000040004" "000000010001" "07020100"),
    (lambda m: m.demodulation_mode_old(0, 0, [(-1, 4.5)]), "0500000000000000" "0000" "000000000002"),
])
def test_register_packet_layouts(reg, call, head):
    assert call(reg) is None
    packet = reg.getPayload()
    assert len(packet) == 69 and packet == hx(head).ljust(69, b"\0")
    assert reg.getPayload() == bytes(69)


def test_second_fill_without_taking_mixes_packets(reg):
    reg.average_mode(1, 2, 3, 4)
    reg.demodulation_mode(1, 2, 3)
    assert reg.getPayload()[3:8] == hx("0400020003")


@pytest.mark.parametrize("call,error,message", [
    (lambda m: m.average_mode(65536, 0, 0, 0), ValueError, "值超出范围(0~65535)"),
    (lambda m: m.average_mode(10.0, 0, 0, 0), TypeError, "值类型异常，仅支持int或者bytes"),
    (lambda m: m.average_mode(0, 0, 0, 256), AssertionError, "值超出范围(0~255)"),
    (lambda m: m.raw_mode(0, True, 0, 0), TypeError, "值类型异常，仅支持int或者bytes"),
    (lambda m: m.demodulation_mode(0, 0, 0, feedback_id=258), AssertionError, "值超出范围(0~255)"),
    (lambda m: m.demodulation_mode(0, 0, 0, test_feedback=70000, test_cnt=1), ValueError, "值超出范围(0~65535)"),
    (lambda m: m.demodulation_mode_old(0, 65536, []), ValueError, "值超出范围(0~65535)"),
    (lambda m: m.demodulation_mode_old(0, 0, [(4, 4), (1, 2, 3)]), ValueError, "unpack"),
    (lambda m: m.demodulation_mode_old(0, 0, [(4, 4), 7]), ValueError, "unpack"),
    (lambda m: m.demodulation_mode_old(0, 0, 5), TypeError, None),
    (lambda m: m.demodulation_mode_old(0, 0, [(4, 4)], 0, 1 << 24), ValueError, "值超出范围"),
])
def test_failed_register_fill_leaves_the_payload_as_it_was(reg, call, error, message):
    reg.setField(68, 0x5A)
    before = bytes(reg.payload)
    with pytest.raises(error, match=re.escape(message) if message else None):
        call(reg)
    assert bytes(reg.payload) == before


def test_register_arguments(reg):
    reg.demodulation_mode(start_delay_time=1, M=2, wid_count=3, readout_delay=4)
    assert reg.getPayload()[:14] == hx("0500010000000000000000020304")
    with pytest.raises(TypeError):
        reg.average_mode(1, 2, 3)
    with pytest.raises(TypeError):
        reg.demodulation_mode_old(1, 2, [], 0, 0, 0)


def test_register_constants():
    assert (marrik.TEST_MODE, marrik.AVERAGE_MODE, marrik.DEMODULATOR_MODE, marrik.RAW_MODE) == (1, 3, 5, 7)
    assert (marrik.DMO_RDELAY_3, marrik.DMO_RLENGTH_3, marrik.FEEDBACK, marrik.TEST_CNT) == (22, 26, 28, 32)
    assert (marrik.READBACK_OFFSET, marrik.LED_SHIN_CNT, marrik.MEM_OUT_CNTD) == (51, 15, 13)


# ---- readback reply --------------------------------------------------------------------------

def test_parse_readback(reg):
    got = reg.parseReadBack(readback_reply())
    assert got == {"UDP_IP": [4, 3, 2, 1], "TRIGGER_CNT": 4660, "BUILD": 9, "SYNC_FAIL": 8, "FAIL_TIME": 65535,
                   "CNT_VALUE_OUT": 513, "MEM_OUT_CNTA": 1, "MEM_OUT_CNTB": 2, "MEM_OUT_CNTC": 3,
                   "MEM_OUT_CNTD": 4, "LED_SHIN_CNT": 4294967295}
    assert list(got) == ["UDP_IP", "TRIGGER_CNT", "BUILD", "SYNC_FAIL", "FAIL_TIME", "CNT_VALUE_OUT",
                         "MEM_OUT_CNTA", "MEM_OUT_CNTB", "MEM_OUT_CNTC", "MEM_OUT_CNTD", "LED_SHIN_CNT"]
    assert reg.parseReadBack(readback_reply(72) + b"") == got == reg.parseReadBack(bytearray(readback_reply()))
    short = reg.parseReadBack(readback_reply()[:56])
    assert short["FAIL_TIME"] == 65535 and short["CNT_VALUE_OUT"] == 1 and short["LED_SHIN_CNT"] == 0
    assert reg.getPayload() == bytes(69)


@pytest.mark.parametrize("bad,error", [(None, TypeError), (bytes(52), IndexError)])
def test_parse_readback_errors(reg, bad, error):
    with pytest.raises(error):
        reg.parseReadBack(bad)


# ---- window table ----------------------------------------------------------------------------

def test_window_table():
    k = Kivel(logger=None)
    k.set_dmo_settings([(100, 200), (402, 1000), (0, 1)])
    table = k.getPayload()
    assert table == hx("0000001900320000" "00000065" "00fa0000" "0000000000010000") + bytes(776)
    k.set_dmo_settings(iter([[100, 200.0], (402, 1000), (0, 1)]), period=4.0)
    assert k.getPayload() == table
    k.set_dmo_settings([])
    assert k.getPayload() == bytes(800)
    k.set_dmo_settings([(-1, -4), (5, 0)])
    assert k.getPayload()[:16] == hx("00000000ffff0000" "0000000200000000")
    assert kivel.DMO_WINDOW_SETTING_LEN == 8 and kivel.DMO_RLENGTH_BASE == 4 and kivel.DMO_RDELAY_BASE == 0


def test_window_limit_stops_before_reading():
    k = Kivel(logger=None)
    k.set_dmo_settings([(4, 4)] * 50 + ["malformed"] * 10, 4, 50)
    table = k.getPayload()
    assert table[49 * 8:50 * 8] == hx("0000000100010000") and table[400:] == bytes(400)
    k.set_dmo_settings([(4, 4)], max_windows=0)
    assert k.getPayload() == bytes(800)


@pytest.mark.parametrize("settings,kwargs,error", [
    ([(4, 4), (4, 65536 * 4 + 1)], {}, ValueError),
    ([(4, 4), (4 * 2 ** 32, 4)], {}, ValueError),
    ([(4, 4), (1, 2, 3)], {}, ValueError),
    ([(4, 4), 7], {}, ValueError),
    ([(4, 4), ("a", 4)], {}, TypeError),
    ([(4, 4)], {"period": 0}, ZeroDivisionError),
    ([(4, 4)] * 101, {"max_windows": 120}, AssertionError),
])
def test_window_table_failure_writes_nothing(settings, kwargs, error):
    k = Kivel(logger=None)
    k.setField(799, 1)
    with pytest.raises(error):
        k.set_dmo_settings(settings, **kwargs)
    assert k.getPayload() == bytes(799) + b"\x01"
    k.set_dmo_settings([(4, 8)])
    assert k.getPayload() == hx("0000000100020000") + bytes(792)


# ---- mixer-table packet ----------------------------------------------------------------------

@pytest.mark.parametrize("channel,slot,index,number", [(5, 3, 7, "a067"), (0, 15, 23, "01f7"), (7, 255, 23, "fff7")])
def test_mixer_packet_number(channel, slot, index, number):
    t = MixTable(logger=None)
    t.setDoubleBytes(velmar.PKT_NUM, (channel << 13) + (slot << 5) + index, "big")
    assert t.getPayload() == hx(number) + bytes(1024)


def test_mixer_chunk():
    t = MixTable(logger=None)
    t.set_payload(bytes(range(256)) * 4)
    full = t.getPayload()
    assert velmar.MIX_TABLE_LEN == len(full) == 1026 and full[2:] == bytes(range(256)) * 4
    t.set_payload(b"\xff" * 20)
    t.set_payload([1, 2] * 5)
    assert t.getPayload() == bytes(2) + bytes([1, 2] * 5) + b"\xff" * 10 + bytes(1004)
    t.set_payload(memoryview(bytes(range(256)) * 4).cast("h"))    # 512 items of 2 bytes fill the chunk
    assert t.getPayload() == full


@pytest.mark.parametrize("content,error", [
    (bytes(1025), ValueError),
    (array.array("h", range(513)), ValueError),     # 513 items, but 1026 bytes
    ([1, 256], ValueError),
    ("ab", TypeError),
    (5, TypeError),
])
def test_mixer_chunk_refused_without_change(content, error):
    t = MixTable(logger=None)
    t.setDoubleBytes(0, 0x1234, "big")
    with pytest.raises(error):
        t.set_payload(content)
    assert bytes(t.payload) == hx("1234") + bytes(1024)


# ---- feedback table --------------------------------------------------------------------------

def test_feedback_table():
    f = FeedBack(logger=None)
    f.set_feedback([1000, -2], [-1000, 3], [32767, 0, 9, 9, 9], [0, -32768], [500, -1])
    assert f.getPayload() == hx("000003e8fffffc187fff0000000001f4" "fffffffe000000030000800" "0ffffffff") + bytes(288)
    f.set_feedback([], [], [], [], [])
    assert f.getPayload() == bytes(320)
    f.set_feedback(center_i=[4294967295], center_q=[b"\x01\x02\x03\x04"], cos=[65535], sin=["0102"], dis_value=[-1])
    assert f.getPayload()[:16] == hx("ffffffff04030201ffff0201ffffffff")
    f.set_feedback(*[[1] * 20] * 5)
    assert f.getPayload()[304:] == hx("00000001000000010001000100000001")
    assert (tiberc.FEEDBACK, tiberc.CENTER_Q, tiberc.COS, tiberc.SIN, tiberc.DIS_VALUE) == (320, 4, 8, 10, 12)


@pytest.mark.parametrize("lists,error,message", [
    ([[1] * 21] * 5, AssertionError, "字段超出范围"),
    ([[1], [1], [65536], [1], [1]], ValueError, r"值超出范围\(0~65535\)"),
    ([[1], [1], [1], [1], [4294967296]], ValueError, "值超出范围"),
    ([[1], [0.5], [1], [1], [1]], TypeError, "值类型异常，仅支持int或者bytes"),
    ([[1, 2], [1], [1, 2], [1, 2], [1, 2]], IndexError, None),
])
def test_feedback_failure_writes_nothing(lists, error, message):
    f = FeedBack(logger=None)
    with pytest.raises(error, match=message):
        f.set_feedback(*lists)
    assert bytes(f.payload) == bytes(320)


# ---- readback, readdata, reset ---------------------------------------------------------------

def test_commands():
    n = Nimsow(logger=None)
    assert n.reset() == b"\x01" + bytes(55)
    assert n.readback() == bytes(56)
    assert n.readdata() == n.readdata() == b"\x00\x01" + bytes(54)
    assert n.parse_readback(b"\x07" + bytes(69)) == {"build": 7} and n.parse_readback(b"") == {"build": 0}
    with pytest.raises(TypeError):
        n.parse_readback(None)
    assert (nimsow.READBACK_SEND, nimsow.READBACK_RECV, nimsow.READBACK_RECV_UDP) == (56, 70, 72)
    assert (nimsow.RESET, nimsow.READ, nimsow.READBACK, nimsow.READDATA) == (0, 1, 0, 1)
