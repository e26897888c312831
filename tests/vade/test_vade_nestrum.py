"""The instrument-style VADE facade: property stores, handshake and initial state, close."""
import logging

import numpy as np
import pytest

import src.nestrum as nestrum_module
import src.ostrand as ostrand_module
from tests.support.vade import HOST, sent_so_far
from src.nestrum import Nestrum
from src.vade.dunbrel import Dunbrel


@pytest.fixture
def facade(vade_peer, closing, monkeypatch, board_logger):
    monkeypatch.setattr(nestrum_module, "getLogger", lambda **keywords: (True, board_logger))

    def make(peer=None, **options):
        fake = vade_peer("v3", "kavrel", peer)
        return closing(Nestrum(HOST, **options)), fake
    return make


def registry(channel=0, mode=0, bias=0):
    return ("registry", {"channel": channel, "mode": mode, "bias": bias, "trigger_times": 0, "reserved": bytes(9)})


RESET = ("control", {"reset": 1, "cycles": 0, "readback": 0, "reserved": bytes(3)})


def assert_closed(call, board_logger):
    """A call on the closed board raises OSError naming it, and logs no failed send."""
    with pytest.raises(OSError, match=f"^\\[Errno 9\\] board {HOST} is closed$"):
        call()
    assert "ERROR" not in [level for level, _ in board_logger.lines]


def quiet(peer, nestrum):
    return sent_so_far(peer, nestrum.handle) == []


def test_new_facade_answers_from_its_stores(facade):
    nestrum, peer = facade()
    for ch in range(1, 9):
        assert [nestrum.read(name, ch=ch) for name in ("Amplitude", "Offset", "Output", "Waveform")] == [5, 0, True, None]
    nestrum.amplitudes[0] = 0.25
    assert nestrum.read("Amplitude") == 0.25  # channel 1 without `ch`
    assert nestrum.TOTAL_CHANNEL == 8 and nestrum.max_v == 5 and quiet(peer, nestrum)


@pytest.mark.parametrize("value,ch,stored", [(7.5, 2, 5), (-12, None, -5), (5, 3, 5), (-5, 4, -5), (1.25, 8, 1.25)])
def test_offset_is_clamped_and_played_twice(facade, value, ch, stored):
    nestrum, peer = facade()
    options = {} if ch is None else {"ch": ch}
    nestrum.write("Offset", value, **options)
    channel = ch or 1
    assert nestrum.read("Offset", ch=channel) == stored
    code = round(0xFFFFF / 10 * stored - 0.000001)
    assert peer.wait_packets(2) == [registry(channel, 2, code), registry()]


def test_output_is_stored_and_played_twice(facade):
    nestrum, peer = facade()
    nestrum.set_output(False, 6)
    assert nestrum.read("Output", ch=6) is False
    assert peer.wait_packets(2) == [registry(6, 0), registry()]


def test_waveform_and_amplitude_stay_in_the_facade(facade):
    nestrum, peer = facade()
    wave = np.linspace(-1, 1, 16)
    nestrum.write("Amplitude", 0.8, ch=4)
    nestrum.write("Waveform", wave, ch=4, unused="ignored")
    assert nestrum.read("Amplitude", ch=4) == 0.8 and nestrum.read("Waveform", ch=4) is wave
    assert quiet(peer, nestrum)


@pytest.mark.parametrize("name", ["Marker1", "Marker2", "offset", 3, None])
def test_other_names_change_nothing_and_are_named_in_a_warning(facade, board_logger, name):
    nestrum, peer = facade()
    del board_logger.lines[:]
    assert nestrum.write(name, 1.0, ch=2) is None and nestrum.read(name, ch=2) is None
    assert nestrum.offsets == [0] * 8 and quiet(peer, nestrum)
    assert [level for level, _ in board_logger.lines] == ["WARNING", "WARNING"]
    assert all(f"[{HOST}]" in text and f"unknown property {name!r}" in text for _, text in board_logger.lines)


@pytest.mark.parametrize("ch", [0, 9, -3, 2.0])
def test_channels_outside_the_stores_leave_them_untouched(facade, board_logger, ch):
    nestrum, peer = facade()
    stores = [list(nestrum.offsets), list(nestrum.outputs), list(nestrum.amplitudes)]
    assert [nestrum.read(name, ch=ch) for name in ("Offset", "Output", "Amplitude", "Waveform")] == [None] * 4
    nestrum.set_amplitude(1.0, ch)
    if isinstance(ch, int):  # the board's editor logs the channel and skips it, and still plays
        nestrum.write("Offset", 1.0, ch=ch)
        assert peer.wait_packets(2) == [registry(), registry()]
        assert any("setBias" in text for _, text in board_logger.lines)
    assert [nestrum.offsets, nestrum.outputs, nestrum.amplitudes] == stores


def test_channel_that_is_no_number_fails_as_the_host_does(facade):
    nestrum, peer = facade()
    with pytest.raises(TypeError):
        nestrum.read("Offset", ch="2")
    with pytest.raises(TypeError):
        nestrum.set_offset(1.0, "2")
    assert quiet(peer, nestrum)


def test_open_without_readback_switches_outputs_off_plays_and_resets(facade, board_logger):
    nestrum, peer = facade()
    nestrum.open(try_readback=False)
    assert peer.wait_packets(10) == [registry(ch, 0) for ch in range(1, 9)] + [registry(), RESET]
    assert nestrum.outputs == [True] * 8
    assert "设备初始化成功，可以连接至设备" not in [text for _, text in board_logger.lines]


def test_open_with_readback(facade, board_logger):
    nestrum, peer = facade()
    nestrum.open()
    records = peer.wait_packets(11)
    assert records[0][0] == "control" and records[0][1]["readback"] == 1 and records[1:] == (
        [registry(ch, 0) for ch in range(1, 9)] + [registry(), RESET])
    assert ("INFO", "设备初始化成功，可以连接至设备") in board_logger.lines


def test_open_of_a_silent_board_resets_twice_closes_and_raises(facade, board_logger):
    nestrum, peer = facade()
    peer.board.mute = True
    with pytest.raises(ConnectionError, match="无法连接至设备, 驱动程序关闭"):
        nestrum.open()
    records = peer.wait_packets(3)
    assert records[1:] == [RESET, RESET]
    assert_closed(nestrum.play, board_logger)


def test_close_resets_twice_then_closes(facade, board_logger):
    nestrum, peer = facade()
    nestrum.close()
    assert peer.wait_packets(2) == [RESET, RESET]
    assert_closed(nestrum.play, board_logger)
    assert_closed(lambda: nestrum.write("Offset", 1.0, ch=2), board_logger)


def test_offset_check(facade):
    nestrum, _ = facade()
    assert [nestrum.offset_check(v) for v in (-5.0001, -5, 0, 5, 6)] == [-5, -5, 0, 5, 5]
    nestrum.max_v = 2.5
    assert nestrum.offset_check(-3) == -2.5


def test_options_reach_the_board_with_the_facade_logger(vade_peer, closing, monkeypatch, board_logger):
    vade_peer()
    calls = []
    monkeypatch.setattr(nestrum_module, "getLogger", lambda **k: calls.append(k) or (True, board_logger))
    nestrum = closing(Nestrum(HOST, logger=logging.getLogger("replaced"), timeout=2))
    assert calls == [{"name": HOST, "log_level": "INFO"}]
    assert type(nestrum.handle) is Dunbrel
    assert nestrum.logger is nestrum.handle.logger is nestrum.handle._vade.logger is board_logger


class _Lines(logging.Handler):
    def __init__(self):
        super().__init__()
        self.lines = []

    def emit(self, record):
        self.lines.append(record.getMessage())


@pytest.mark.parametrize("module,facade_class", [(nestrum_module, Nestrum), (ostrand_module, ostrand_module.Ostrand)])
@pytest.mark.parametrize("handlers", [True, False])
def test_logger_that_already_exists(vade_peer, closing, monkeypatch, module, facade_class, handlers):
    vade_peer()
    existing = logging.getLogger("tests.vade.existing")
    recorder = _Lines()
    existing.handlers[:] = [recorder] if handlers else []
    built = []
    monkeypatch.setattr(module, "getLogger", lambda **k: (False, existing))
    monkeypatch.setattr(module, "Dunbrel", lambda *a, **k: built.append(a) or Dunbrel(*a, **k))
    try:
        if handlers:
            closing(facade_class(HOST))
            assert recorder.lines == ["Logger for %s already exists" % HOST] and built == [(HOST,)]
        else:
            with pytest.raises(ValueError, match="Problem creating logger for " + HOST):
                facade_class(HOST)
            assert built == []
    finally:
        existing.handlers[:] = []
