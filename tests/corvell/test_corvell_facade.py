"""The ADC facade's construction, handshake, readback, reset, close and channel filter, against a fake
ADC board on loopback."""
import logging
import sys
from concurrent.futures import ThreadPoolExecutor

import matplotlib.pyplot as pyplot
import pytest

import src.corvell as corvell_module
from src.adc.prennik import Prennik
from src.corvell import Corvell
from tests.peers.adc_board import AdcBoard

CONNECTED = "设备初始化成功，可以连接至设备"
UNREACHABLE = "无法连接至设备, 驱动程序关闭"


def info_lines(logger):
    return [text for level, text in logger.lines if level == "INFO"]


def test_construction(corvell, factory, board_logger):
    c, _ = corvell(log_level="DEBUG", logger=logging.getLogger("replaced"), demod_freq=5, windowsnumber=7,
                   timeout=5)
    assert factory == [{"name": "ADC-F", "log_level": "DEBUG"}]
    assert type(c.handle) is Prennik and c.host == "ADC-F"
    assert c.logger is c.handle.logger is c.handle.marrik.logger is board_logger
    assert (c.handle.demod_freq, c.handle.windowsnumber) == (5.0, 7)
    assert c._avg_fig is c._demo_fig is c._raw_fig is pyplot
    assert (c.f, c.IQ_data, c.last_iqparams) == (None, {}, {})
    assert isinstance(c.executor, ThreadPoolExecutor) and c.executor._max_workers == 4
    for name in ("ans", "seat2seat"):
        assert not hasattr(c, name)
    corvell()
    assert factory[-1] == {"name": "ADC-F", "log_level": "INFO"}


def test_the_board_gets_only_the_facade_logger_as_option(corvell, monkeypatch):
    seen = []
    monkeypatch.setattr(corvell_module, "Prennik", lambda host, **options: seen.append((host, options)) or
                        Prennik(host, **options))
    c, _ = corvell()
    assert seen == [("ADC-F", {"logger": c.logger})]


def test_logger_factory_pairs(corvell, monkeypatch, board_logger):
    monkeypatch.setattr(corvell_module, "getLogger", lambda **keywords: (False, board_logger))
    corvell()
    assert board_logger.lines == [("WARNING", "Logger for ADC-F already exists")]
    bare = logging.getLogger("tests.corvell.bare")
    bare.handlers[:] = []
    built = []
    monkeypatch.setattr(corvell_module, "getLogger", lambda **keywords: (False, bare))
    monkeypatch.setattr(corvell_module, "Prennik", lambda *a, **k: built.append(a))
    with pytest.raises(ValueError, match="Problem creating logger for ADC-F"):
        Corvell("ADC-F")
    assert built == []


def test_unknown_board_name_propagates(board_config, factory):
    board_config.configure({"version": "v5", "boards": {}})
    with pytest.raises(ValueError, match="无法识别的设备名：NOPE"):
        Corvell("NOPE")


class AnswersFrom(AdcBoard):
    """Answers readback requests from the `first`-th on (counted from 1); `None`: never."""

    def __init__(self, first, **kwargs):
        super().__init__(**kwargs)
        self.first, self.requests = first, 0

    def _decode(self, p):
        kind, decoded, replies = super()._decode(p)
        if kind == "readback":
            self.requests += 1
            if self.first is None or self.requests < self.first:
                replies = []
        return kind, decoded, replies


@pytest.mark.parametrize("first,retry,requests,connected", [
    (1, 3, 1, True), (2, 3, 2, True), (3, 2, 3, False), (None, 1, 2, False), (1, 0, 1, False), (1, -2, 1, False)])
def test_open_handshake(corvell, board_logger, first, retry, requests, connected):
    c, peer = corvell(board=AnswersFrom(first, version="v5", readback_length=72))
    if connected:
        assert c.open(retry=retry) is None
        assert info_lines(board_logger).count(CONNECTED) == 1
    else:
        with pytest.raises(ConnectionError, match=UNREACHABLE):
            c.open(retry=retry)
        assert CONNECTED not in info_lines(board_logger)
        with pytest.raises(OSError):       # the board's transport is closed
            c.handle.reset()
    assert peer.board.requests == requests
    assert [r["prefixed"] for r in peer.board.records("readback")] == [True] * requests


def test_open_without_handshake_sends_nothing(corvell, board_logger):
    c, peer = corvell()
    c.open(try_readback=False)
    c.open(False)
    assert peer.udp.received == [] and board_logger.lines == []


def test_readback_reset(corvell):
    c, peer = corvell()
    state = c.readback()
    assert list(state) == ["UDP_IP", "TRIGGER_CNT", "BUILD", "SYNC_FAIL", "FAIL_TIME", "CNT_VALUE_OUT",
                           "MEM_OUT_CNTA", "MEM_OUT_CNTB", "MEM_OUT_CNTC", "MEM_OUT_CNTD", "LED_SHIN_CNT"]
    assert state["UDP_IP"] == [4, 3, 2, 1] and state["TRIGGER_CNT"] == 4660
    assert c.reset() is None
    peer.settle(c.handle)
    assert peer.board.kinds() == ["readback", "reset"]
    peer.board.mute.add("readback")
    with pytest.raises(TypeError, match="no readback reply came from board ADC-F"):
        c.readback()


def test_close_closes_the_board_also_when_the_last_readback_fails(corvell):
    c, peer = corvell()
    peer.board.mute.add("readback")
    assert c.close() is None           # a silent board: the reply is not awaited further
    with pytest.raises(OSError):
        c.handle.reset()

    c, _ = corvell()

    class BrokenLink:
        def __init__(self, inner):
            self.inner, self.closed = inner, False

        def send(self, payload, *args, **kwargs):
            raise OSError("link down")

        def close(self):
            self.closed = True
            self.inner.close()

    c.handle._sock = link = BrokenLink(c.handle._sock)
    with pytest.raises(OSError, match="link down"):
        c.close()
    assert link.closed


@pytest.mark.parametrize("channels,kept", [([7, 0, 5, 6, -1], [0, 5, -1]), ([], []), (3, [3]), (6, []),
                                           ((2, 0, 2), [2, 0, 2])])
def test_amendchannels(corvell, channels, kept):
    c, _ = corvell()
    assert c._amendchannels(channels) == kept


def test_module_loads_what_the_facade_uses():
    for name in ("Prennik", "getLogger", "defaultdict", "pyplot", "np", "math", "ThreadPoolExecutor"):
        assert hasattr(corvell_module, name), name
    assert "src.adc.prennik" in sys.modules
