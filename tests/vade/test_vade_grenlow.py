"""The VADE board of hardware 1.0 against a fake board over UDP on loopback: setters record, play sends."""
import threading
import time

import pytest

import vade_reference as reference
from tests.support.vade import HOST, sent_so_far
from src.vade.grenlow import Grenlow
from tests.peers.vade_board import VadeBoard


@pytest.fixture
def board(vade_peer, closing, board_logger):
    def make(peer=None, **options):
        fake = vade_peer("v6", "kavrel", peer)
        options.setdefault("logger", board_logger)
        return closing(Grenlow(HOST, **options)), fake
    return make


def registry(modes=(0,) * 8, biases=(0,) * 8, readback=0, delay=0, cycles=0, reset=0):
    return {"modes": list(modes), "readback": readback, "adrmem": 0, "delay": delay, "biases": list(biases),
            "cycles": cycles, "reset": reset, "reserved": bytes(48)}


def settle(peer, count, grenlow):
    """The records once `count` packets arrived, and no packet more."""
    peer.wait_packets(count)
    return sent_so_far(peer, grenlow, count)


def test_setters_record_and_play_sends_everything(board, board_logger):
    grenlow, peer = board()
    grenlow.setBias(1, 1.0)
    grenlow.setOutput(2, False)
    grenlow.setRunMode(2, 1)
    grenlow.setRunMode(3, 2)
    assert sent_so_far(peer, grenlow) == []
    grenlow.play(delay=5, readback_mode=0, readback_cycles=0)
    assert settle(peer, 1, grenlow) == [("registry", registry(modes=(2, 0, 2, 0, 0, 0, 0, 0), delay=5,
                                                     biases=(104857,) + (0,) * 7))]
    assert board_logger.lines == []  # the board writes no log line of its own


def test_timed_sequence_and_repeated_play(board):
    grenlow, peer = board()
    grenlow.setDynamicBias(5, [1.0, -1.0], [100, 200])
    grenlow.play()
    grenlow.play()  # the editor keeps its records: the same packets again
    records = settle(peer, 4, grenlow)
    assert [kind for kind, _ in records] == ["memory", "registry"] * 2
    assert records[0] == records[2] and records[1] == records[3]
    assert records[0][1]["start"] == 0
    codes = [reference.bias_code(1.0), reference.bias_code(-1.0)]
    assert reference.stream(*peer.board.program()) == reference.compile_stream({5: (codes, [100, 200])})
    assert records[1][1] == registry(modes=(0, 0, 0, 0, 1, 0, 0, 0))


def test_reset_keeps_the_settings_and_reset_vade_clears_them(board):
    grenlow, peer = board()
    grenlow.setBias(8, -1.0)
    grenlow.reset()
    grenlow.play()
    grenlow.resetVADE()
    grenlow.play()
    assert [r for _, r in settle(peer, 3, grenlow)] == [
        registry(reset=1),
        registry(modes=(0,) * 7 + (2,), biases=(0,) * 7 + (-104858,)),
        registry(),
    ]


def test_readback(board):
    grenlow, peer = board(peer=VadeBoard(version=5, count=1))
    assert grenlow.readback() == {"version": 5, "count": b"\x01\x00\x00\x00"}
    timer = threading.Timer(0.2, peer.trigger, (300,))  # the reply of mode 2 waits for the counted triggers
    timer.start()
    assert grenlow.readback(2, 300) == {"version": 5, "count": (301).to_bytes(4, "little")}
    timer.join()
    assert peer.board.records("registry") == [registry(readback=1), registry(readback=2, cycles=300)]


def test_readback_of_a_silent_board_waits_3s(board):
    grenlow, peer = board()
    peer.board.mute = True
    started = time.monotonic()
    assert grenlow.readback() is None
    assert time.monotonic() - started > 2.9


def test_reg_requires_its_arguments(board):
    grenlow, peer = board()
    for call in (grenlow.reg, lambda: grenlow.reg(0)):
        with pytest.raises(TypeError):
            call()
    grenlow.reg(0, 0, 0)
    assert settle(peer, 1, grenlow) == [("registry", registry())]


@pytest.mark.parametrize("call", [
    lambda g: g.setDynamicBias(1, [1.0], [100.0], 5),
    lambda g: g.setDynamicBias(1, [1.0], [100.0], trigger_times=5),
])
def test_dynamic_bias_takes_no_trigger_count(board, call):
    grenlow, peer = board()
    with pytest.raises(TypeError):
        call(grenlow)
    assert grenlow._vade.modes == [0] * 8


def test_refused_value_raises_before_sending(board):
    grenlow, peer = board()
    with pytest.raises(AssertionError, match="值超出范围"):
        grenlow.play(delay=256)
    with pytest.raises(ValueError, match="值超出范围"):
        grenlow.readback(readback_cycles=65536)
    grenlow.reset()
    assert settle(peer, 1, grenlow) == [("registry", registry(reset=1))]


def test_options_reach_board_and_editor(vade_peer, closing, board_logger):
    vade_peer("v6")
    options = {"logger": board_logger, "log_level": "WARNING"}
    grenlow = closing(Grenlow(HOST, **options))
    assert options == {"logger": board_logger, "log_level": "WARNING"}
    assert grenlow.logger is board_logger and grenlow._vade.logger is board_logger
    assert board_logger.level == 30 and grenlow._vade.calvent.logger is board_logger


def test_a_readback_reply_that_came_late_is_not_the_next_ones(board, board_logger):
    grenlow, peer = board(VadeBoard(version=3, count=10000))
    grenlow.setLogLevel("DEBUG")
    grenlow.reset()
    peer.wait_packets(1)  # the fake board now knows where the host listens
    peer.udp.send_late(bytes([7]) + (7).to_bytes(4, "little") + bytes(65))  # the answer to an earlier readback
    assert grenlow.readback(1, 0) == {"version": 3, "count": (10000).to_bytes(4, "little")}
    assert ("DEBUG", "Dropped 1 stale packets of type 70 from board-%s before the request" % HOST) in board_logger.lines
