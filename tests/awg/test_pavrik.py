import pytest

from src.awg import pavrik as pavrik_module
from src.awg.pavrik import Pavrik

CHANNEL_MESSAGE = "IIR通道设置错误，值需为0~3的整型"


@pytest.fixture
def iir(logger):
    return Pavrik(logger=logger)


def test_offsets():
    assert (pavrik_module.SET_PARAM, pavrik_module.B0_QUAN, pavrik_module.B1_QUAN, pavrik_module.A1_QUAN) == (0, 2, 6, 10)


@pytest.mark.parametrize("channel,filter_num,byte", [(0, 1, 0x04), (2, 3, 0x0E), (3, 10, 0x2B), (3, 63, 0xFF), (0, 0, 0)])
def test_channel_filter_byte(iir, channel, filter_num, byte):
    iir.set_param(channel, filter_num)
    assert iir.getPayload() == bytes([byte]) + bytes(13)


@pytest.mark.parametrize("channel,filter_num,error,message", [
    (4, 1, ValueError, CHANNEL_MESSAGE),   # would address channel 0's filter 2
    (5, 1, ValueError, CHANNEL_MESSAGE),   # would be the byte of channel 1, filter 1
    (-1, 1, ValueError, CHANNEL_MESSAGE),
    (1, 64, AssertionError, "值超出范围(0~255)"),
    (1.0, 1, TypeError, None),
    (1, 1.0, TypeError, None),
    (None, 1, TypeError, None),
])
def test_refused_channel_filter(iir, prefill, channel, filter_num, error, message):
    before = prefill(iir)
    with pytest.raises(error) as info:
        iir.set_param(channel, filter_num)
    if message is not None:
        assert str(info.value) == message
    assert bytes(iir.payload) == before


def test_coefficients(iir):
    iir.set_coe(2**28, -2**28, 0)
    assert iir.getPayload()[2:].hex() == "00000010" "000000f0" "00000000"
    iir.set_coe(-1, 0xFFFFFFFF, b"\x01\x02\x03\x04")
    assert iir.getPayload()[2:].hex() == "ffffffff" "ffffffff" "01020304"


@pytest.mark.parametrize("coefficients,error,message", [
    ((0.5, 0, 0), TypeError, "值类型异常，仅支持int或者bytes"),
    ((1, 2, 0.5), TypeError, "值类型异常，仅支持int或者bytes"),
    ((1, 2, 2**32), ValueError, "值超出范围"),
])
def test_refused_coefficients_write_nothing(iir, prefill, coefficients, error, message):
    before = prefill(iir)
    with pytest.raises(error, match=message):
        iir.set_coe(*coefficients)
    assert bytes(iir.payload) == before
