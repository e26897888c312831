"""Pendrel, the capture transport: frames out through the capture handler, receives by packet type.

The handler's behaviour around the transport (order of calls, frames handed to it) is watched with a
stand-in handler on `lo`; the receives run on a real veth pair against a board peer in a namespace.
"""
import logging
import platform
import queue
import struct
import threading
import time

import pytest

from src.infrastructure import pendrel
from src.infrastructure.pendrel import Pendrel
from src.infrastructure.transparent import MacFromBytes
from tests.peers.rawboard import RawBoardPeer, RelayPeer, frame, relay_reply

BOARD = bytes.fromhex("02b0a4d0000a")
RELAY = bytes.fromhex("02e1a7000001")


@pytest.fixture
def logger(caplog):
    caplog.set_level(logging.DEBUG, logger="test.pendrel")
    log = logging.getLogger("test.pendrel")
    log.setLevel(logging.DEBUG)
    return log


def messages(caplog, level):
    return [r.getMessage() for r in caplog.records if r.levelno == level and r.name == "test.pendrel"]


# ---- around the capture handler (a stand-in on lo) -------------------------------------------------


class StandInHandler:
    """Records what the transport asks of its handler; run() loops until stop()."""

    made = []

    def __init__(self, device_name, host_mac):
        self.device_name, self.host_mac = device_name, host_mac
        self.calls, self.sent = [], []
        self._stop = threading.Event()
        self.callback = None
        StandInHandler.made.append(self)

    def __enter__(self):
        self.calls.append("enter")

    def run(self, callback):
        self.calls.append("run")
        self.callback = callback
        self._stop.wait(10)
        self.calls.append("left")

    def stop(self):
        self.calls.append("stop")
        self._stop.set()

    def send(self, frame):
        self.sent.append(frame)

    def __exit__(self, *exc):
        self.calls.append("exit")


@pytest.fixture
def stand_in(monkeypatch):
    StandInHandler.made = []
    monkeypatch.setattr(pendrel, "PcapHandler", StandInHandler)
    return StandInHandler


def wait_until(predicate, timeout=5.0):
    deadline = time.monotonic() + timeout
    while not predicate() and time.monotonic() < deadline:
        time.sleep(0.005)
    return predicate()


def test_construction_and_life(stand_in, logger):
    transport = Pendrel(BOARD, "lo", logger=logger, other="ignored")
    handler = stand_in.made[0]
    assert (handler.device_name, handler.host_mac) == ("lo", None)
    assert transport.host_mac is None and transport.run_flag is False and handler.calls == []
    assert transport.__enter__() is transport and transport.open() is None
    transport.run()
    assert transport.run_flag is True and wait_until(lambda: handler.calls == ["enter", "run"])
    transport.run()  # a second run while running does nothing
    transport.stop()
    assert transport.run_flag is False and wait_until(lambda: handler.calls[-1] == "left")
    assert transport.close() is None
    assert handler.calls == ["enter", "run", "stop", "left", "exit"]  # close after stop: no second stop


def test_close_ends_the_loop_before_the_handle_is_released(stand_in, logger):
    transport = Pendrel(BOARD, "lo", logger=logger, host_mac="02:b0:a4:d0:00:0a")
    assert stand_in.made[0].host_mac == "02:b0:a4:d0:00:0a"
    transport.run()
    handler = stand_in.made[0]
    assert wait_until(lambda: "run" in handler.calls)
    with pytest.raises(ValueError):
        with transport:
            raise ValueError("goes on")
    assert handler.calls[-3:] == ["stop", "left", "exit"]
    assert transport.run_flag is False


def test_an_interface_without_mac(stand_in):
    with pytest.raises(ValueError, match="网络设备状态异常"):
        Pendrel(BOARD, "no-such-if0")
    assert stand_in.made == []


def test_send_frames(stand_in, logger, board_config):
    transport = Pendrel(BOARD, "lo", logger=logger)
    handler = stand_in.made[0]
    own = transport.src
    assert transport.send(b"") is None
    transport.send(b"p" * 70, 5, timeout=9)  # plain mode: further arguments change nothing
    assert handler.sent == [BOARD + own + b"\x00\x46" + b"p" * 70]
    with pytest.raises(Exception):
        transport.send(bytes(65536))
    assert len(handler.sent) == 1

    board_config.configure(transparent={MacFromBytes(BOARD): MacFromBytes(RELAY)})
    transport.transparency = True
    transport.send(b"p" * 70, timeout=2.5)
    transport.send(b"p" * 70)
    transport.send(b"p" * 70, 1)
    inner = BOARD + own + b"\x00\x46" + b"p" * 70
    envelope = RELAY + own + b"\x00\x54" + b"CDTP" + bytes(4) + bytes(2) + b"\x00\x03" + bytes(8) + inner
    assert len(handler.sent[1]) == 118 and handler.sent[1] == envelope
    assert handler.sent[2][24:26] == b"\x00\x00" and handler.sent[3][24:26] == b"\x00\x01"
    board_config.configure(transparent={})
    with pytest.raises(TypeError):
        transport.send(b"no relay for this board")
    assert len(handler.sent) == 4


def test_callback_logs_an_error_of_one_frame_and_goes_on(stand_in, logger, caplog):
    transport = Pendrel(BOARD, "lo", logger=logger)
    callback = transport.capture_callback()
    assert callback is not transport.capture_callback()
    thread, received = in_thread(transport.recv_batch_by_type, 4, 1, 10)
    assert callback(None, None, None, 12345) is None  # not a frame
    callback(None, None, None, b"\xff" * 6 + BOARD + b"\x00\x04data")
    thread.join(5)
    assert received == [([b"data"], 1)]
    assert len(messages(caplog, logging.ERROR)) == 1


# ---- receives on a real link ------------------------------------------------------------------------


@pytest.fixture
def board(raw_board):
    return raw_board


@pytest.fixture
def transport(veth_pair, board, logger):
    t = Pendrel(board.mac, veth_pair.near, logger=logger, host_mac=MacFromBytes(board.mac))
    t.run()
    assert wait_until(lambda: t._Pendrel__capture.is_running)
    yield t
    t.close()


def in_thread(fn, *args, registers=True):
    """Runs a receive of the transport on a thread of its own; returns once it has registered (one
    that `registers` not, refused for a key in use, is only started)."""
    result = []
    thread = threading.Thread(target=lambda: result.append(fn(*args)), daemon=True)
    before = set(fn.__self__.task_scheduler._task_dict.values())
    thread.start()
    if registers:
        assert wait_until(lambda: set(fn.__self__.task_scheduler._task_dict.values()) - before - {None}, 10)
    return thread, result


def passed_the_capture(transport, board):
    """Returns once every frame the board sent so far has been through the transport's capture thread:
    a marker frame sent after them has reached a receive of its own (frames keep their order)."""
    marker = frame(board.host_mac, board.mac, b"marker", type_len=6)
    thread, result = in_thread(transport.recv_by_type, 6, 10)
    board.send_frame(marker)
    thread.join(15)
    assert result == [b"marker"]


def test_batch_receives_frames_of_its_type_in_order(transport, board, caplog):
    board.send(b"early" * 14)  # before the receive: not kept
    passed_the_capture(transport, board)
    thread, result = in_thread(transport.recv_batch_by_type, 70, 3, 1)
    board.send(b"other type")
    board.send(b"o" * 70, src=bytes.fromhex("02000000beef"))
    payloads = [bytes([i]) * 70 for i in range(3)]
    board.send_burst(payloads)
    thread.join(5)
    assert result == [(payloads, 3)]
    assert messages(caplog, logging.WARNING) == []


def test_short_batch_returns_what_came(transport, board, caplog):
    thread, result = in_thread(transport.recv_batch_by_type, 70, 3, 1)
    start = time.monotonic()
    board.send(b"a" * 70)
    thread.join(5)
    assert result == [([b"a" * 70], 1)] and time.monotonic() - start > 0.8
    assert messages(caplog, logging.WARNING) == ["3 pkts should be captured, but only 1 captured"]


@pytest.mark.parametrize("batch_size, timeout, warned", [(0, 3600, False), (1, -1, True), (1, "soon", True)])
def test_batches_that_end_at_once(transport, caplog, batch_size, timeout, warned):
    assert transport.recv_batch_by_type(70, batch_size, timeout) == ([], 0)  # a wait would hit the test's time-out
    assert bool(messages(caplog, logging.WARNING)) == warned


def test_padded_reply_keeps_its_padding(transport, board):
    thread, result = in_thread(transport.recv_by_type, 10, 2)
    board.send_frame(frame(board.host_mac, board.mac, b"0123456789", type_len=10).ljust(60, b"\0"))
    thread.join(5)
    assert result == [b"0123456789" + bytes(36)]


def test_single_receive_times_out_with_two_warnings(transport, caplog):
    assert transport.recv_by_type(70, 0.3) is None
    assert messages(caplog, logging.WARNING) == ["1 pkts should be captured, but only 0 captured",
                                                 "recvByType timeout: 0.3s"]


def test_receive_without_time_out_waits_for_its_frame_and_ends_with_the_capture(transport, board):
    thread, result = in_thread(transport.recv_by_type, 70)
    time.sleep(0.5)
    board.send(b"late" + bytes(66))
    thread.join(5)
    assert result == [b"late" + bytes(66)]

    thread, result = in_thread(transport.recv_by_type, 70)
    transport.close()  # no frame can come any more: the wait ends
    thread.join(5)
    assert not thread.is_alive() and result == [None]


def test_second_receive_for_the_same_key_gets_nothing(transport, board):
    first, first_result = in_thread(transport.recv_batch_by_type, 70, 2, 2)
    second, second_result = in_thread(transport.recv_batch_by_type, 70, 1, 0.5, registers=False)
    board.send_burst([b"1" * 70, b"2" * 70])
    first.join(5)
    second.join(5)
    assert first_result == [([b"1" * 70, b"2" * 70], 2)] and second_result == [([], 0)]


def test_receive_errors_are_logged_and_raised(transport, caplog, board_config):
    for bad in [lambda: transport.recv_batch_by_type("70", 1, 1),
                lambda: transport.recv_batch_by_type(70, 1.0, 1),
                lambda: transport.recv_batch_by_type(65536, 1, 1)]:
        with pytest.raises((TypeError, OverflowError)):
            bad()
    transport.transparency = True  # no relay configured for this board
    with pytest.raises(TypeError):
        transport.recv_batch_by_type(70, 1, 1)
    with pytest.raises(TypeError):
        transport.recv_by_type(70, 1)
    assert len(messages(caplog, logging.ERROR)) == 5


def test_recv_any(transport, board):
    with pytest.raises(TypeError):
        transport.recv_any(70.0)
    with pytest.raises(queue.Empty):
        transport.recv_any(70, 0.2)
    # The timed-out task let its key go: the next receive for it gets the next frame.
    thread, result = in_thread(transport.recv_by_type, 70, 2)
    board.send(b"n" * 70)
    thread.join(5)
    assert result == [b"n" * 70]
    thread, result = in_thread(transport.recv_any, 70)
    board.send(b"m" * 70)
    thread.join(5)
    assert result == [b"m" * 70]


def test_request_and_reply_on_the_wire(transport, board):
    board.on_frame(lambda f: [b"R" * 70] if f[12:14] == b"\x00\x46" else None)
    board.answer_when_registered(transport)
    transport.send(b"Q" * 70)
    assert transport.recv_by_type(70, 2) == b"R" * 70
    assert board.wait_received(1)[0] == board.mac + transport.src + b"\x00\x46" + b"Q" * 70


# ---- relay mode, end to end ---------------------------------------------------------------------------


@pytest.fixture
def relay(veth_pair, board_config):
    with RelayPeer(veth_pair, RELAY) as peer:
        board_config.configure(transparent={MacFromBytes(BOARD): MacFromBytes(RELAY)})
        yield peer


def test_relay_mode_end_to_end(veth_pair, relay, logger):
    transport = Pendrel(BOARD, veth_pair.near, logger=logger)
    transport.run()
    assert wait_until(lambda: transport._Pendrel__capture.is_running)
    try:
        transport.transparency = True
        relay.serve(lambda inner: [b"A" * 70] if inner[12:14] == b"\x00\x46" else None)
        relay.answer_when_registered(transport)
        transport.send(b"Q" * 70, timeout=1.5)
        assert transport.recv_by_type(70, 2) == b"A" * 70
        assert relay.requests == [(2, BOARD + transport.src + b"\x00\x46" + b"Q" * 70)]

        # Only the relay's frames with the payload length + 34 are taken.
        thread, result = in_thread(transport.recv_batch_by_type, 70, 1, 0.5)
        relay.send(b"B" * 70, src=BOARD)  # the board's own frame
        relay.send_frame(relay_reply(RELAY, transport.src, BOARD, b"C" * 70)[:12] + struct.pack(">H", 84)
                         + relay_reply(RELAY, transport.src, BOARD, b"C" * 70)[14:])
        thread.join(5)
        assert result == [([], 0)]
    finally:
        transport.close()


def test_windows_opens_the_device_that_getmac_names(stand_in, monkeypatch, logger):
    from src.infrastructure import lunder

    monkeypatch.setattr(platform, "system", lambda: "Windows")
    for module in (lunder, pendrel):
        monkeypatch.setattr(module, "QueryMAC", lambda netif: "02-B0-A4-D0-00-0B")
    asked = []
    monkeypatch.setattr(pendrel, "get_device_name", lambda mac: asked.append(mac) or "\\Device\\NPF_{X}")
    Pendrel(BOARD, "Ethernet 2", logger=logger)
    assert asked == ["02-B0-A4-D0-00-0B"] and stand_in.made[0].device_name == "\\Device\\NPF_{X}"


def test_a_device_that_cannot_be_opened_starts_no_thread(monkeypatch, logger):
    from src.infrastructure import pcap

    monkeypatch.setattr(pendrel, "PcapHandler", lambda device, host_mac: pcap.PcapHandler(None, host_mac))
    transport = Pendrel(BOARD, "lo", logger=logger)
    with pytest.raises(OSError):
        transport.run()
    assert transport.run_flag is False
    assert transport.recv_by_type(70) is None  # no capture: even a receive without time-out ends
    transport.close()


# ---- replies expected before the request ----------------------------------------------------------------


def kept_frames(transport, type_len):
    from tests.peers.registration import kept
    return kept(transport, bytes(transport.dst) + type_len.to_bytes(2, "big"))


def test_an_expected_reply_that_comes_before_the_receive_is_kept_for_it(transport, board):
    assert transport.expect_by_type(70) == 0
    board.send(b"R" * 70)  # the board answers before the receive has registered
    assert wait_until(lambda: kept_frames(transport, 70) == 1)
    assert transport.recv_by_type(70, 2) == b"R" * 70
    board.send(b"D" * 70)  # twice, after its receive: dropped, it answers no later request
    passed_the_capture(transport, board)
    assert transport.expect_by_type(70) == 0
    board.send(b"N" * 70)
    assert transport.recv_by_type(70, 2) == b"N" * 70


def test_a_reservation_keeps_up_to_its_count_and_a_new_one_drops_what_was_never_received(transport, board):
    transport.expect_by_type(70, 2)
    for payload in (b"A" * 70, b"B" * 70, b"C" * 70):  # the third finds the reservation full
        board.send(payload)
    passed_the_capture(transport, board)
    assert transport.expect_by_type(70, 2) == 2  # the first two came before this request
    board.send(b"E" * 70)
    board.send(b"F" * 70)
    passed_the_capture(transport, board)
    assert transport.recv_batch_by_type(70, 3, 0.2) == ([b"E" * 70, b"F" * 70], 2)
    assert transport.expect_by_type(70) == 0  # taken by its receive: nothing stale


def test_expect_leaves_a_pending_receive_its_reply(transport, board):
    thread, result = in_thread(transport.recv_batch_by_type, 70, 2, 10)
    assert transport.expect_by_type(70) == 0
    board.send(b"P" * 70)
    board.send(b"Q" * 70)
    thread.join(15)
    assert result == [([b"P" * 70, b"Q" * 70], 2)]
    assert kept_frames(transport, 70) == 0  # no reservation was made beside the receive


@pytest.mark.parametrize("args, error", [
    ((70, -1), ValueError), ((70000,), OverflowError), ((70.0,), TypeError), ((70, True), TypeError)])
def test_expect_refuses_what_is_no_packet_type_or_count(transport, args, error):
    with pytest.raises(error):
        transport.expect_by_type(*args)
