"""The VADE board of the current hardware against a fake board over UDP on loopback."""
import time

import pytest

import vade_reference as reference
from tests.support.vade import HOST, FailingSends
from src.vade.dunbrel import Dunbrel
from tests.peers.vade_board import VadeBoard


@pytest.fixture
def board(vade_peer, closing, board_logger):
    """make(**peer_options) -> (Dunbrel on the board's logger, fake board)."""
    def make(version="v3", socket_type="kavrel", peer=None, **options):
        fake = vade_peer(version, socket_type, peer)
        options.setdefault("logger", board_logger)
        return closing(Dunbrel(HOST, **options)), fake
    return make


def info_lines(logger):
    return [text for level, text in logger.lines if level == "INFO"]


def registry(channel=0, mode=0, bias=0, trigger_times=0):
    return {"channel": channel, "mode": mode, "bias": bias, "trigger_times": trigger_times, "reserved": bytes(9)}


def control(reset=0, cycles=0, readback=0):
    return {"reset": reset, "cycles": cycles, "readback": readback, "reserved": bytes(3)}


def test_static_bias_plays_one_registry_packet(board, board_logger):
    dunbrel, peer = board()
    dunbrel.setBias(3, 1.0)
    assert peer.wait_packets(1) == [("registry", registry(3, 2, 104857))]
    assert info_lines(board_logger) == ["Send registry option to " + HOST]


def test_timed_sequence_sends_memory_then_registry(board, board_logger):
    dunbrel, peer = board()
    dunbrel.setDynamicBias(2, [0.5, -0.5], [400, 400], trigger_times=5)
    records = peer.wait_packets(2)
    assert [kind for kind, _ in records] == ["memory", "registry"]
    codes = [reference.bias_code(v) for v in (0.5, -0.5)]
    assert reference.stream(*peer.board.program()) == reference.compile_stream({2: (codes, [400, 400])})
    assert records[0][1]["start"] == 2
    assert records[1][1] == registry(2, 1, 0, 5)
    assert info_lines(board_logger) == ["Send memory option to " + HOST, "Send registry option to " + HOST]


def test_long_sequence_spans_memory_packets_in_order(board):
    dunbrel, peer = board()
    volts = [(-1) ** k * 0.01 * k for k in range(300)]
    stream = reference.compile_stream({4: ([reference.bias_code(v) for v in volts], [40] * 300)})
    packets = -(-len(stream) // 768)
    dunbrel.setDynamicBias(4, volts, [40] * 300)
    records = peer.wait_packets(packets + 1)
    assert packets > 1 and [kind for kind, _ in records] == ["memory"] * packets + ["registry"]
    assert reference.stream(*peer.board.program()) == stream
    assert {r["start"] for r in peer.board.records("memory")} == {4}


@pytest.mark.parametrize("call,plays", [
    (lambda b: (b.play(), b.play()), 2),
    (lambda b: b.setBias(9, 1.0), 1),
], ids=["two plays", "channel 9"])
def test_plays_without_records_send_zero_registry_packets(board, board_logger, call, plays):
    dunbrel, peer = board()
    call(dunbrel)
    assert peer.wait_packets(plays) == [("registry", registry())] * plays
    assert info_lines(board_logger)[-plays:] == ["Send registry option to " + HOST] * plays


def test_empty_sequence_sends_no_memory_packet(board):
    dunbrel, peer = board()
    dunbrel.setDynamicBias(2)
    assert peer.wait_packets(1) == [("registry", registry(2, 1))]


def test_refused_channel_is_logged_by_the_editor(board, board_logger):
    dunbrel, peer = board()
    dunbrel.setOutput(0, False)
    peer.wait_packets(1)
    assert any("setOutput" in text for text in info_lines(board_logger))


def test_run_mode_and_output(board):
    dunbrel, peer = board()
    dunbrel.setRunMode(5, 1)
    dunbrel.setOutput(6, False)
    dunbrel.setOutput(6)  # switching on records only: the registry packet carries nothing
    assert peer.wait_packets(3) == [("registry", registry(5, 1)), ("registry", registry(6, 0)),
                                    ("registry", registry())]


@pytest.mark.parametrize("call", ["reset", "resetVADE"])
def test_reset_sends_the_reset_packet_only(board, board_logger, call):
    dunbrel, peer = board()
    dunbrel.setBias(1, 0.5)
    getattr(dunbrel, call)()
    assert peer.wait_packets(2)[1] == ("control", control(reset=1))
    assert info_lines(board_logger)[-1] == "Send reset option to " + HOST
    assert dunbrel._vade.modes == [0] * 8  # the board's play consumed the records; reset leaves them be


def test_readback_parses_the_reply(board):
    dunbrel, peer = board(peer=VadeBoard(version=3, count=10000))
    assert dunbrel.readback() == {"version": "3", "count": 10000}
    peer.board.version, peer.board.count = 255, 2 ** 32 - 1
    assert dunbrel.readback(timeout=3) == {"version": "255", "count": 2 ** 32 - 1}
    assert peer.board.records("control") == [control(readback=1)] * 2


def test_reset_after_readback_carries_only_the_reset_flag(board):
    dunbrel, peer = board()
    dunbrel.readback(2, 300, 0.2)
    dunbrel.reset()
    assert [r for _, r in peer.wait_packets(2)] == [control(cycles=300, readback=2), control(reset=1)]


@pytest.mark.parametrize("mode,mute", [(1, True), (0, False)], ids=["silent board", "mode 0"])
def test_readback_without_reply_returns_none_after_its_timeout(board, board_logger, mode, mute):
    dunbrel, peer = board()
    peer.board.mute = mute
    started = time.monotonic()
    assert dunbrel.readback(readback_mode=mode, timeout=0.3) is None
    assert time.monotonic() - started > 0.25
    assert peer.board.records("control") == [control(readback=mode)]
    assert info_lines(board_logger) == []  # the readback request has no log line of its own


@pytest.mark.parametrize("arguments,error,text", [
    ({"readback_cycles": 65536}, ValueError, "值超出范围(0~65535)"),
    ({"readback_mode": 256}, AssertionError, "值超出范围(0~255)"),
    ({"readback_mode": 2, "readback_cycles": 1.5}, TypeError, "值类型异常，仅支持int或者bytes"),
])
def test_refused_readback_leaves_nothing_for_the_next_reset(board, arguments, error, text):
    dunbrel, peer = board()
    with pytest.raises(error, match=text.replace("(", r"\(").replace(")", r"\)")):
        dunbrel.readback(**arguments)
    dunbrel.reset()
    assert peer.wait_packets(1) == [("control", control(reset=1))]


def test_send_failure_inside_memory_is_logged_and_the_next_packet_goes(board, board_logger):
    dunbrel, peer = board()
    dunbrel._sock = FailingSends(dunbrel._sock, broken={0})
    dunbrel.setDynamicBias(1, [0.1] * 100, [40] * 100)  # two memory packets
    assert [kind for kind, _ in peer.wait_packets(2)] == ["memory", "registry"]
    lines = board_logger.lines
    assert lines[0] == ("ERROR", "Send packet to board-%s failed, because of link down" % HOST)
    assert [text for _, text in lines[1:]] == ["Send memory option to " + HOST] * 2 + ["Send registry option to " + HOST]
    assert peer.board.records("memory")[0]["instructions"][0] != (0, 0)  # the second packet, not the first


def test_editor_fault_raises_before_anything_is_sent(board):
    dunbrel, peer = board()
    with pytest.raises(AssertionError):
        dunbrel.setRunMode(1, 256)
    dunbrel.setBias(2, 0.5)
    assert peer.wait_packets(1) == [("registry", registry(2, 2, reference.bias_code(0.5)))]


def test_options_reach_board_and_editor_unchanged(vade_peer, closing, board_logger):
    vade_peer()
    options = {"logger": board_logger, "log_level": "DEBUG", "timeout": 2}
    board = closing(Dunbrel(HOST, **options))
    assert options == {"logger": board_logger, "log_level": "DEBUG", "timeout": 2}
    assert board.logger is board_logger and board._vade.logger is board_logger
    assert board_logger.level == 10  # the editor set the level it was given
    assert board._vade.tamsel.logger is board_logger

    own = closing(Dunbrel(HOST))
    assert own.logger.name == HOST and own._vade.logger.name == "Fennix"


def test_arguments(board):
    dunbrel, peer = board()
    for call in (lambda: dunbrel.reg(1), lambda: dunbrel.play(0), lambda: dunbrel.setRunMode(1),
                 lambda: dunbrel.setBias(1, 1.0, 2), lambda: dunbrel.readback(bogus=1)):
        with pytest.raises(TypeError):
            call()
    dunbrel.setDynamicBias(channel=3, biases=[1.0], timeLens=[40], trigger_times=7)
    assert peer.wait_packets(2)[1] == ("registry", registry(3, 1, 0, 7))


def test_merrow_board_on_generation_v9_reads_back_over_udp(board_config, vade_peer, closing, board_logger):
    peer = vade_peer(version="v9", socket_type="merrow", board=VadeBoard(version=9, count=1))
    board = closing(Dunbrel(HOST, logger=board_logger))
    assert board.socket_type == "merrow" and type(board._sock).__name__ == "Kavrel"
    assert board.readback() == {"version": "9", "count": 1}
    assert peer.board.records("control") == [control(readback=1)]


class ShortReplies:
    """Stands in front of a board's transport and answers every receive with a truncated reply."""

    def __init__(self, inner):
        self.inner = inner

    def recv_by_type(self, type_len, timeout=None):
        return b"\x03\x10"

    def __getattr__(self, name):
        return getattr(self.inner, name)


@pytest.mark.parametrize("hardware", ["current", "1.0"])
def test_reply_too_short_for_its_fields_is_refused(vade_peer, closing, board_logger, hardware):
    from src.vade.grenlow import Grenlow

    vade_peer()
    board = closing((Dunbrel if hardware == "current" else Grenlow)(HOST, logger=board_logger))
    board._sock = ShortReplies(board._sock)
    with pytest.raises(ValueError, match="too short"):
        board.readback()


def test_a_readback_reply_that_came_late_is_not_the_next_ones(board, board_logger):
    dunbrel, peer = board(peer=VadeBoard(version=3, count=10000))
    dunbrel.setLogLevel("DEBUG")
    dunbrel.reset()
    peer.wait_packets(1)  # the fake board now knows where the host listens
    peer.udp.send_late(bytes([7]) + (7).to_bytes(4, "little") + bytes(65))  # the answer to an earlier readback
    assert dunbrel.readback() == {"version": "3", "count": 10000}
    assert ("DEBUG", "Dropped 1 stale packets of type 70 from board-%s before the request" % HOST) in board_logger.lines
