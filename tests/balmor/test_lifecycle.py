"""The facade's construction, handshake, readback, close and help text."""
import errno
import logging

import numpy as np
import pytest

from src import balmor
from tests.balmor.conftest import arrived


def test_construction_on_a_four_channel_board(facade, board_logger):
    b, _ = facade(logger=logging.getLogger("ignored"))
    assert b.asked_logger == [{"name": "AWG-T", "log_level": 40}]
    assert b.logger is board_logger and b.handle.logger is board_logger
    assert (b.host, b.version, b.n_channels, b.TOTAL_CHANNEL) == ("AWG-T", "v3", 4, 4)
    assert (b.srate, b.clock, b.max_v, b.continuous_zeros_pts) == (2e9, 4e-9, 0.408, 2000)
    assert b.waves == [None] * 4 and b.amplitudes == [0.816] * 4 and b.offsets == [0] * 4
    assert b.outputs == [True] * 4 and b.keep_mode == [0] * 4 and b.compiler is None
    assert (b.bitwidths, b.bitsteps, balmor.Balmor.MAX_AMP, balmor.Balmor.SRATE) == (32, 16000, 690, 2e9)


def test_rfsoc_board_and_log_level(facade):
    b, _ = facade("v5", channels=8, log_level=10)
    assert b.asked_logger == [{"name": "AWG-T", "log_level": 10}]
    assert (b.srate, b.n_channels, b.continuous_zeros_pts) == (6.08e9, 8, 6080)
    assert b.clock == pytest.approx(32 / 6.08e9)


@pytest.mark.parametrize("handlers,outcome", [(True, "warning"), (False, ValueError)])
def test_logger_that_already_exists(board_config, monkeypatch, handlers, outcome):
    lines = []

    class Existing:
        def __init__(self):
            self.handlers = [object()] if handlers else []

        def warning(self, text):
            lines.append(text)

    monkeypatch.setattr(balmor, "getLogger", lambda **kw: (False, Existing()))
    board_config.configure({"boards": {"X": {"socket_type": "kavrel", "ip": "127.0.0.1", "port": 0},
                                       }, "netif_ip": "127.0.0.1"})
    if outcome is ValueError:
        with pytest.raises(ValueError, match="Problem creating logger for X"):
            balmor.Balmor("X")
    else:
        b = balmor.Balmor("X")
        b.handle.close()
        assert lines[0] == "Logger for X already exists"


def test_unknown_board_name(board_config):
    board_config.configure(version="v5", boards={})
    with pytest.raises(ValueError, match="无法识别的设备名：nowhere"):
        balmor.Balmor("nowhere")


def test_open_without_handshake_sends_nothing(facade):
    b, peer = facade()
    b.open(try_readback=False)
    assert peer.settle(b.handle) == []


def test_open_answered_on_the_second_request(facade, board_logger):
    b, peer = facade()
    decode = peer.board._decode_command

    def second_request_answered(payload):
        kind, decoded, replies = decode(payload)
        if kind == "readback" and not peer.board.records("readback"):
            replies = []
        return kind, decoded, replies

    peer.board._decode_command = second_request_answered
    b.open()
    assert peer.board.kinds() == ["readback", "readback"]
    assert board_logger.lines.count(("INFO", "设备初始化成功，可以连接至设备")) == 1


@pytest.mark.parametrize("retry", [0, 1])
def test_open_against_a_silent_board_closes_and_raises(facade, retry):
    b, peer = facade()
    peer.board.mute.add("readback")
    with pytest.raises(ConnectionError, match="无法连接至设备, 驱动程序关闭"):
        b.open(retry=retry)
    assert arrived(peer, retry + 4) == ["readback"] * retry + ["reset"] * 4
    assert peer.board.records("reset") == [0, 1, 2, 3]


def test_readback_and_close(facade):
    b, peer = facade()
    b.set_output(False, 2)
    back = b.readback()
    assert back["channels"] == 4 and back["ip"] == peer.board.ip
    b.close()
    assert arrived(peer, 6)[-4:] == ["reset"] * 4
    assert peer.board.records("reset") == [0, 1, 2, 3]


# A facade whose board was closed says so at the first call, by the board's name: no command goes out
# and nothing is logged as a failed send or download.
@pytest.mark.parametrize("call", [
    lambda b: b.run(np.zeros(64)),
    lambda b: b.run(np.zeros(64), execute=False, channel=1),
    lambda b: b.readback(),
    lambda b: b.set_amplitude(0.5, 0),
    lambda b: b.set_waver(np.zeros(64), 0),
    lambda b: b.play(1),
    lambda b: b.close(),
])
def test_calls_on_a_closed_board_name_it(facade, board_logger, call):
    b, peer = facade()
    b.close()
    assert arrived(peer, 4) == ["reset"] * 4
    del board_logger.lines[:]
    with pytest.raises(OSError) as failure:
        call(b)
    assert failure.value.errno == errno.EBADF and str(failure.value) == "[Errno 9] board AWG-T is closed"
    assert [line for line in board_logger.lines if line[0] == "ERROR"] == []
    assert peer.board.kinds() == ["reset"] * 4 and b.handle.last_download_error is None


def test_readback_of_a_silent_board_is_none(facade):
    b, peer = facade()
    peer.board.mute.add("readback")
    assert b.readback() is None


def test_help_on_a_facade(facade):
    text = facade()[0].help()
    assert len(text) == 1215 and len(text.encode()) == 1676
    lines = text.split("\n")
    assert len(lines) == 32 and lines[0] == "" and lines[-1] == " " * 8
    assert lines[10] == "        :param sramAdrTrig: int | bytes | str"
    assert lines[13] == "                bytes: 大端表示的地址存储在bytes中, 如b'\u00f2\u00e1\u00d0'表示地址0xf2e1d0"
    assert lines[23].endswith("[0,1], ") and lines[27].endswith("[0,1], ")
