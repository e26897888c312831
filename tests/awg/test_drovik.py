import numpy as np
import pytest

from src.awg import drovik as drovik_module
from src.awg.drovik import Drovik

WORD_MESSAGE = "coe_b0设置错误，值需为-2048.000 ~ 2047.000的浮点型"
STEP = 2.0**-20


@pytest.fixture
def fir(logger):
    return Drovik(logger=logger)


def test_offsets():
    assert (drovik_module.SET_PARAM, drovik_module.COE_ARRAY) == (0, 2)


@pytest.mark.parametrize("coefficient,slot", [
    (1.0, "00001000"),
    (-1.0, "0000f000"),           # the slot's top byte stays zero for a negative tap
    (0.25, "00000400"),
    (7.999999, "ffff7f00"),
    (-8.0, "00008000"),
    (1, "00001000"),               # an integer is scaled exactly
    (0.5 * STEP, "00000000"),      # halfway values round to the even step
    (1.5 * STEP, "02000000"),
    (2.5 * STEP, "02000000"),
    (-1.5 * STEP, "feffff00"),
    (np.float32(0.25), "00000400"),
])
def test_tap_quantisation(fir, coefficient, slot):
    fir.set_param(5)
    fir.set_coe([0.0, coefficient])
    payload = fir.getPayload()
    assert payload[:2] == b"\x05\x00" and payload[6:10].hex() == slot


def test_slot_counts(fir):
    fir.set_param(1)
    fir.set_coe(np.full(65, -STEP))
    payload = fir.getPayload()
    assert payload[2:262] == bytes.fromhex("ffffff00") * 65 and payload[262:] == bytes(32)
    fir.set_coe(np.arange(73) * STEP)
    payload = fir.getPayload()
    assert payload[290:294] == bytes([72, 0, 0, 0]) and payload[0] == 0
    fir.set_coe([])
    assert fir.getPayload() == bytes(294)


@pytest.mark.parametrize("coefficients,error,message", [
    ([0.0] * 74, AssertionError, "字段超出范围"),
    ([1.0, 2048.0], ValueError, WORD_MESSAGE),
    ([1.0, -2048.0 - STEP], ValueError, WORD_MESSAGE),
    ([1.0, -2048.0], ValueError, "值超出范围"),
    ([1.0, 20.0], ValueError, "值超出范围"),
    ([1.0, 8.0], ValueError, "值超出范围"),          # one step beyond the 24-bit field
    ([1.0, -8.0 - STEP], ValueError, "值超出范围"),
    ([1.0, float("nan")], ValueError, None),
    ([1.0, float("inf")], OverflowError, None),
    ([1.0, "x"], TypeError, None),
])
def test_refused_taps_leave_payload_as_it_was(fir, prefill, coefficients, error, message):
    before = prefill(fir)
    with pytest.raises(error) as info:
        fir.set_coe(coefficients)
    if message is not None:
        assert str(info.value) == message
    assert bytes(fir.payload) == before


def test_channel_range(fir):
    with pytest.raises(AssertionError, match=r"值超出范围\(0~255\)"):
        fir.set_param(256)
    fir.set_param("ff")
    assert fir.getPayload()[0] == 0xFF
