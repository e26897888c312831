"""Registry and reset packets of current VADE boards, and the registry packet of hardware 1.0."""
import numpy as np
import pytest

from src.vade import calvent, tamsel, yarrel
from src.vade.calvent import Calvent
from src.vade.tamsel import Tamsel
from src.vade.yarrel import Yarrel


def packet(builder, *calls):
    for name, *args in calls:
        getattr(builder, name)(*args)
    return builder.getPayload()


def test_offsets_and_lengths():
    assert (calvent.CHANNELBASE, calvent.MODEBASE, calvent.BIAS, calvent.TRIGGER_TIMES) == (0, 1, 2, 5)
    assert (tamsel.RESET, tamsel.NUMOFCYCLES, tamsel.READBACK) == (0, 1, 3)
    assert (yarrel.MODEBASE, yarrel.READBACK, yarrel.ADRMEM, yarrel.DELAY, yarrel.BIASBASE, yarrel.CYCLES,
            yarrel.RESET) == (0, 8, 9, 10, 11, 35, 37)
    for cls, n in ((Calvent, 17), (Tamsel, 7), (Yarrel, 86)):
        b = cls(logger=None)
        assert b.pkt_len == n and b.getPayload() == bytes(n)
        assert isinstance(b, calvent.Generator)


@pytest.mark.parametrize("cls,calls,expected", [
    (Calvent, [("setChannel", 3), ("setMode", 2), ("setBias", 1)], "030201" + "00" * 14),
    (Calvent, [("setBias", -1)], "0000ffffff" + "00" * 12),
    (Calvent, [("setTriggerTimes", 300)], "00" * 5 + "2c0100" + "00" * 9),
    (Calvent, [("setMode", 2), ("setMode", 1)], "0001" + "00" * 15),  # a write replaces the field
    (Tamsel, [("setReset",)], "01000000000000"),
    (Tamsel, [("setReadback", 1), ("setNumofcycles", 0)], "00000001000000"),
    (Tamsel, [("setReadback", 2), ("setNumofcycles", 300)], "002c0102000000"),
    (Tamsel, [("setNumofcycles", -1)], "00ffff00000000"),
    (Tamsel, [("setReset",), ("setReadback", 1)], "01000001000000"),
])
def test_current_board_packets(cls, calls, expected):
    b = cls()
    assert packet(b, *calls).hex() == expected
    assert b.getPayload() == bytes(b.pkt_len)  # read-out clears


@pytest.mark.parametrize("calls,fields", [
    ([("setMode", 0, 2), ("setMode", 7, 1)], {0: "02", 7: "01"}),
    ([("setBias", 0, 1)], {11: "010000"}),
    ([("setBias", 7, -1)], {32: "ffffff"}),
])
def test_hw10_registry_fields(calls, fields):
    expected = bytearray(86)
    for at, text in fields.items():
        expected[at:at + len(text) // 2] = bytes.fromhex(text)
    assert packet(Yarrel(), *calls) == bytes(expected)


def test_hw10_readback_and_reset_read_out():
    y = Yarrel()
    y.setMode(2, 2)
    out = y.Readback()
    assert out[2] == 2 and out[8] == 1 and sum(out) == 3
    assert y.getPayload() == bytes(86)
    out = y.reset()
    assert out[37] == 1 and sum(out) == 1 and y.getPayload() == bytes(86)


@pytest.mark.parametrize("cls,call,args,error,message", [
    (Calvent, "setBias", (0.5,), TypeError, "值类型异常，仅支持int或者bytes"),
    (Calvent, "setMode", (True,), TypeError, "值类型异常，仅支持int或者bytes"),
    (Calvent, "setTriggerTimes", (np.int64(3),), TypeError, "值类型异常，仅支持int或者bytes"),
    (Calvent, "setChannel", (256,), AssertionError, "值超出范围(0~255)"),
    (Calvent, "setBias", (16777216,), ValueError, "值超出范围"),
    (Tamsel, "setNumofcycles", (65536,), ValueError, "值超出范围(0~65535)"),
    (Yarrel, "setBias", (25, 0), AssertionError, "字段超出范围"),
    (Yarrel, "setBias", (0, 2.5), TypeError, "值类型异常，仅支持int或者bytes"),
    (Yarrel, "setMode", (0, 256), AssertionError, "值超出范围(0~255)"),
])
def test_refused_values_leave_packet(cls, call, args, error, message):
    b = cls()
    b.setField(0, 7)
    with pytest.raises(error) as info:
        getattr(b, call)(*args)
    assert str(info.value) == message
    assert b.getPayload() == b"\x07" + bytes(b.pkt_len - 1)


def test_constructors_take_keywords_only():
    for cls in (Calvent, Tamsel, Yarrel):
        with pytest.raises(TypeError):
            cls(17)
