"""Per-channel settings: amplitude and offset conversions and commands, output, keep mode, filters and
access by name."""
import math

import numpy as np
import pytest

from src.awg import parameter as P


@pytest.fixture
def b(facade):
    return facade()[0]


@pytest.mark.parametrize("method,value,code", [
    ("amplitudePercent2DoubleBytes", 1.0, 32768), ("amplitudePercent2DoubleBytes", 0.5, 16384),
    ("amplitudePercent2DoubleBytes", 0.99999, 32767), ("amplitudePercent2DoubleBytes", 1 / 32768, 1),
    ("amplitudePercent2DoubleBytes", 0.00003, 0), ("amplitudePercent2DoubleBytes", 1.5, 32768),
    ("amplitudePercent2DoubleBytes", -0.2, 0), ("amplitudePercent2DoubleBytes", 1, 32768),
    ("amplitudePercent2DoubleBytes", np.float32(0.25), 8192), ("amplitudePercent2DoubleBytes", 1e300, 32768),
    ("offsetPercent2DoubleBytes", 1.0, 32767), ("offsetPercent2DoubleBytes", 1.2, 32767),
    ("offsetPercent2DoubleBytes", -1.0, -32768), ("offsetPercent2DoubleBytes", -1.2, -32768),
    ("offsetPercent2DoubleBytes", -0.5, -16384), ("offsetPercent2DoubleBytes", -0.99999, -32767),
    ("offsetPercent2DoubleBytes", -0.00001, 0),
    ("amplitudeVppToInt", 0.816, 32768), ("amplitudeVppToInt", 1.0, 32768), ("amplitudeVppToInt", 0.408, 16384),
    ("amplitudeVppToInt", 0.2, 8031), ("amplitudeVppToInt", 0, 0), ("amplitudeVppToInt", -0.1, 0),
    ("offsetVToInt", 0.408, 32767), ("offsetVToInt", 0.5, 32767), ("offsetVToInt", -0.408, -32768),
    ("offsetVToInt", -0.5, -32768), ("offsetVToInt", 0.204, 16383), ("offsetVToInt", 0.2, 16062),
    ("offsetVToInt", -0.2, -16063), ("offsetVToInt", 0, 0), ("offsetVToInt", 0.0001, 7),
    ("offsetVToInt", -0.0001, -8),
])
def test_conversions(b, method, value, code):
    result = getattr(b, method)(value)
    assert result == code and type(result) is int


@pytest.mark.parametrize("method,value,error", [
    ("amplitudePercent2DoubleBytes", "0.5", TypeError), ("offsetPercent2DoubleBytes", None, TypeError),
    ("amplitudePercent2DoubleBytes", math.nan, ValueError), ("offsetPercent2DoubleBytes", math.inf, OverflowError),
    ("amplitudeVppToInt", "1", TypeError), ("offsetVToInt", math.nan, ValueError),
])
def test_conversion_errors(b, method, value, error):
    with pytest.raises(error):
        getattr(b, method)(value)


def test_volt_conversions_follow_max_v(b):
    b.max_v = 0.5
    assert b.amplitudeVppToInt(0.5) == 16384 and b.offsetVToInt(0.5) == 32767
    assert b.amplitudeVppToInt.__doc__.split("\n\n", 1)[1].startswith("deprecated in 1.8.7")


def test_amplitude_and_offset_commands(facade):
    b, peer = facade()
    b.set_amplitude(0.5, 1)
    b.set_offset(-1.0, 0)
    peer.settle(b.handle)
    assert [(r["key"], r["channel"], r["value"], r["width"]) for r in peer.board.records("parameter")] == [
        (P.AMPLITUDE, 1, 16384, 2), (P.OFFSET, 0, -32768, 2)]
    assert b.amplitudes[1] == 0.5 and b.offsets[0] == -1.0


@pytest.mark.parametrize("setter", ["set_amplitude", "set_offset"])
@pytest.mark.parametrize("channel", [4, -1])
def test_amplitude_and_offset_refuse_other_channels(facade, setter, channel):
    b, peer = facade()
    with pytest.raises(ValueError, match="通道设置错误，值需为0-3的整型"):
        getattr(b, setter)(0.5, channel)
    assert peer.settle(b.handle) == [] and b.amplitudes == [0.816] * 4 and b.offsets == [0] * 4


def test_output_switch(facade):
    b, peer = facade()
    b.set_output(True, 2)
    b.set_output(1, 2)
    assert peer.settle(b.handle) == []
    b.set_output(False, 2)
    b.set_output(True, 2)
    b.set_output(True, 2)
    peer.settle(b.handle)
    assert [(r["channel"], r["mode"], r["numcycles"], r["keep_mode"]) for r in peer.board.records("run")] == [
        (2, 0, 1, 0), (2, 3, 0, 0)]
    assert b.outputs == [True] * 4


@pytest.mark.parametrize("call,error,text", [
    (lambda b: b.set_output(False, 4), IndexError, "channel 4 is not a channel of board AWG-T (channels 0 to 3)"),
    (lambda b: b.set_output(False, -1), ValueError, "0-3"),
    (lambda b: b.set_keep_mode(2, 4), IndexError, "channel 4 is not a channel of board AWG-T (channels 0 to 3)"),
    (lambda b: b.set_keep_mode(2, -4), ValueError, "0-3"),
])
def test_output_and_keep_mode_refuse_other_channels(facade, call, error, text):
    b, peer = facade()
    with pytest.raises(error) as info:
        call(b)
    assert text in str(info.value)
    assert b.outputs == [True] * 4 and b.keep_mode == [0] * 4 and peer.settle(b.handle) == []


def test_keep_mode_reaches_the_next_download(facade):
    b, peer = facade()
    b.set_keep_mode(7, 0)
    assert peer.settle(b.handle) == [] and b.keep_mode[0] == 7
    with pytest.raises(ValueError, match="未知模式，keep_mode仅支持0,1,2,3"):
        b.set_waver(np.ones(16), 0)


def iir_records(peer, board):
    peer.settle(board)
    return [(r["channel"], r["filter_num"], r["b0"], r["b1"], r["a1"]) for r in peer.board.records("iir")]


def test_iir_sections_in_order(facade):
    b, peer = facade()
    b.set_iir([((0.5, 0.25), (1, -0.75)), ((0.125, 0, 9), (2, 0.5, 7)), [[1, 1], [1, 0]]], 1)
    s = 2 ** 28
    assert iir_records(peer, b.handle) == [(1, 1, s // 2, s // 4, s * 3 // 4), (1, 2, s // 8, 0, -s // 2),
                                           (1, 3, s, s, 0)]
    b.set_iir([], 0)
    assert len(peer.board.records("iir")) == 3


@pytest.mark.parametrize("sections,error", [
    ([((0.5, 0.25), (1, -0.75))] * 11, ValueError),        # more sections than the board has
    ([((0.5, 0.25), (1, -0.75)), ((0.5,), (1, 0))], IndexError),
    ([((0.5, 0.25), (1, -0.75)), ((0.5, 0.1), (1, "x"))], TypeError),
    ([((0.5, 0.25), (1, -0.75)), ((0.5, None), (1, 0))], TypeError),
    ([((0.5, 0.25), (1, -0.75)), 3], TypeError),
    (5, TypeError),
])
def test_malformed_iir_lists_load_nothing(facade, sections, error):
    b, peer = facade()
    with pytest.raises(error):
        b.set_iir(sections, 0)
    assert iir_records(peer, b.handle) == []


def test_iir_coefficients_out_of_range_are_refused_by_the_board(facade):
    b, peer = facade()
    with pytest.raises(ValueError, match="coe_b0"):
        b.set_iir([((8.0, 0), (1, 0))], 0)
    assert iir_records(peer, b.handle) == []


def test_fir_taps(facade, capsys):
    b, peer = facade()
    taps = np.linspace(-0.5, 0.5, 64)
    b.set_fir(taps, 3)
    assert "65" in capsys.readouterr().out
    peer.settle(b.handle)
    fir = peer.board.records("fir")[0]
    assert fir["channel"] == 3 and fir["taps"][0] == 0 and fir["taps"][1] == round(0.5 * 2 ** 20)
    with pytest.raises(ValueError):
        b.set_fir(np.zeros(66), 0)


def test_write_and_read_by_name(facade):
    b, peer = facade()
    assert (b.read("Amplitude", ch=4), b.read("Offset"), b.read("Output", ch=2)) == (0.816, 0, True)
    b.write("Amplitude", 0.25, ch=2)
    b.write("Offset", -0.5)
    b.write("Output", False, ch=3)
    b.write("IIR", [((0.5, 0.25), (1, -0.75))], ch=2)
    wave = np.linspace(-1, 1, 32)
    b.write("Waveform", wave, ch=1, other="ignored")
    for name in ("Marker1", "amplitude", "FIR"):
        assert b.write(name, 1) is None
    assert b.read("Amplitude", ch=2) == 0.25 and b.read("Amplitude") == 0.816 and b.read("Offset") == -0.5
    assert b.read("Output", ch=3) is False and b.read("Waveform") is wave
    assert b.read("IIR") is None and b.read("Waveform", ch=2) is None
    peer.settle(b.handle)
    assert [(r["key"], r["channel"]) for r in peer.board.records("parameter")] == [(P.AMPLITUDE, 1), (P.OFFSET, 0)]
    assert [r["channel"] for r in peer.board.records("iir")] == [1]
    assert [(r["channel"], r["mode"]) for r in peer.board.records("run")] == [(2, 0), (0, 3)]


# A property name the facade does not know does nothing (write) or gives None (read), and says so.
@pytest.mark.parametrize("call,name", [
    (lambda b: b.write("Amplitdue", 0.5, ch=2), "'Amplitdue'"),
    (lambda b: b.write("amplitude", 0.5), "'amplitude'"),
    (lambda b: b.write(7, 0.5), "7"),
    (lambda b: b.read("Offest", ch=2), "'Offest'"),
    (lambda b: b.read("IIR"), "'IIR'"),
])
def test_unknown_property_is_named_in_a_warning(facade, board_logger, call, name):
    b, peer = facade()
    del board_logger.lines[:]
    assert call(b) is None
    assert [level for level, _ in board_logger.lines] == ["WARNING"]
    assert f"[AWG-T]" in board_logger.lines[0][1] and f"unknown property {name}" in board_logger.lines[0][1]
    assert (b.amplitudes, b.offsets, b.outputs) == ([0.816] * 4, [0] * 4, [True] * 4)
    assert peer.settle(b.handle) == []


CH_1_TO_4 = "is not a channel of board AWG-T (channels 1 to 4)"


@pytest.mark.parametrize("call,error,text", [
    (lambda b: b.read("Amplitude", ch=5), IndexError, "channel 5 " + CH_1_TO_4),
    (lambda b: b.read("Waveform", ch=9), IndexError, "channel 9 " + CH_1_TO_4),
    (lambda b: b.write("Amplitude", 0.5, ch=5), IndexError, "channel 5 " + CH_1_TO_4),
    (lambda b: b.write("Output", False, ch=6), IndexError, "channel 6 " + CH_1_TO_4),
    (lambda b: b.read("Amplitude", ch=0), ValueError, ""),
    (lambda b: b.write("Amplitude", 0.5, ch=0), ValueError, ""),
    (lambda b: b.write("Marker1", 0.5, ch=-2), ValueError, ""),
    (lambda b: b.write("Amplitude", 0.5, ch="2"), TypeError, ""),
])
def test_access_by_name_refuses_channels(facade, call, error, text):
    b, peer = facade()
    with pytest.raises(error) as info:
        call(b)
    assert text in str(info.value)
    assert b.amplitudes == [0.816] * 4 and peer.settle(b.handle) == []
