"""Kelvo, raw frames over Linux packet sockets, on real veth pairs against a board peer."""
import gc
import logging
import os
import platform
import socket
import struct
import subprocess
import sys
import threading
import time
import weakref

import pytest

from src.infrastructure.kelvo import Kelvo
from src.infrastructure.transparent import MacFromBytes
from tests.peers import netns_pair
from tests.peers.rawboard import RawBoardPeer, frame, relay_reply
from tests.support.threads import wait_in_wait

RELAY = bytes.fromhex("02e1a7000002")


@pytest.fixture
def logger(caplog):
    """The transports' logger at INFO: the receiving socket sees every frame of the host, and
    debug messages for all of them would only slow the tests down."""
    caplog.set_level(logging.INFO, logger="test.kelvo")
    return logging.getLogger("test.kelvo")


@pytest.fixture
def debug_log(caplog, logger):
    caplog.set_level(logging.DEBUG, logger="test.kelvo")


def messages(caplog, level):
    return [r.getMessage() for r in caplog.records if r.levelno == level and r.name == "test.kelvo"]


def test_other_systems_are_refused(monkeypatch):
    monkeypatch.setattr(platform, "system", lambda: "Darwin")
    with pytest.raises(SystemError) as raised:
        Kelvo(b"\x02" * 6, "lo")
    assert raised.value.args == ("未适配的操作系统:", "darwin")


@pytest.fixture
def board(raw_board):
    return raw_board


@pytest.fixture
def transport(veth_pair, board, logger):
    with Kelvo(board.mac, veth_pair.near, logger=logger, timeout=0.5) as t:
        yield t


def later(delay, fn, *args):
    timer = threading.Timer(delay, fn, args)
    timer.start()
    return timer


def test_send_frames(transport, board, board_config):
    assert transport.send(b"") is None
    transport.send(b"0123456789", 7, timeout=9)
    assert board.wait_received(1) == [board.mac + transport.src + b"\x00\x0a0123456789"]
    board_config.configure(transparent={MacFromBytes(board.mac): MacFromBytes(RELAY)})
    transport.transparency = True
    transport.send(b"")
    for args, kwargs in [((5,), {}), ((), {"timeout": 5}), ((2.5,), {}), ((), {})]:
        transport.send(b"x", *args, **kwargs)
    fields = [f[24:26] for f in board.wait_received(5)[1:]]
    assert fields == [b"\x00\x05", b"\x00\x05", b"\x00\x03", b"\x00\x00"]
    assert board.received[1][:14] == RELAY + transport.src + b"\x00\x0f"


def test_receive_by_type(transport, board, caplog, debug_log):
    later(0.1, board.send_burst, [b"t" * 20, b"wanted" + bytes(10)])
    assert transport.recv_by_type(16, 3) == b"wanted" + bytes(10)
    debug = messages(caplog, logging.DEBUG)
    assert "The received packet has a wrong packet type, continue" in debug
    assert debug[-1] == "The given type packet is captured"

    # A data field longer than its length field comes back whole.
    later(0.1, board.send, b"long" * 10, None, None, 4)
    assert transport.recv_by_type(4, 3) == b"long" * 10


def test_receive_time_outs(transport, board, caplog):
    start = time.monotonic()
    assert transport.recv_by_type(70) is None  # the transport's own time-out, 0.5 s
    assert time.monotonic() - start > 0.4  # it ends at all, or the test's own time-out fails it
    assert messages(caplog, logging.WARNING) == ["recvByType timeout: 0.5s"]
    with pytest.raises(struct.error):
        transport.recv_by_type(65536)


def test_own_frames_and_frames_of_other_interfaces_are_refused(veth_pair, transport, board, caplog, debug_log):
    with netns_pair.VethPair() as other_pair, RawBoardPeer(other_pair, mac=board.mac, host_mac=transport.src) as other:
        wanted = {"Received a packet not for the specific interface", "Received a packet not for this connection"}
        deadline, resend = time.monotonic() + 10, 0.0
        while not wanted <= set(messages(caplog, logging.DEBUG)):
            assert time.monotonic() < deadline
            # The receiving socket sees every interface of the host: other traffic may push these two
            # frames out of its queue, so they go again now and then.
            if time.monotonic() >= resend:
                transport.send(b"to the board")  # the receiving socket sees this outgoing frame too
                other.send(b"from the board, elsewhere")
                resend = time.monotonic() + 0.2
            assert transport.recv() == (None, None)


def test_batches(transport, board, caplog):
    assert transport.recv_batch_by_type(8, 0) == ([], 0)
    assert transport.recv_batch_by_type(8, 3, 0.3) == ([], 0)
    caplog.clear()
    threading.Thread(target=board.send_burst, args=([b"%08d" % i for i in range(5)],), kwargs={"gap": 0.3}).start()
    start = time.monotonic()
    assert transport.recv_batch_by_type(8, 5, 1) == ([b"%08d" % i for i in range(5)], 5)
    assert time.monotonic() - start > 1.1  # longer than one time-out: each frame restarts it
    threading.Thread(target=board.send_burst, args=([b"a" * 8, b"b" * 8],), kwargs={"gap": 0.1}).start()
    assert transport.recv_batch_by_type(8, 5, 1) == ([b"a" * 8, b"b" * 8], 2)
    assert messages(caplog, logging.WARNING)[-2:] == ["recvByType timeout: 1s",
                                                     "5 pkts should be captured, but only 2 captured"]


def test_a_reply_that_came_late_is_dropped_before_the_next_request(transport, board):
    board.send(b"o" * 70)  # the answer to a request whose receive gave up
    deadline = time.monotonic() + 10
    while transport.expect_by_type(70) == 0:  # until it has arrived, and is dropped
        assert time.monotonic() < deadline, "the late reply never arrived"
    board.send(b"n" * 70)
    assert transport.recv_by_type(70, 3) == b"n" * 70


def test_a_batch_and_a_reply_on_two_threads_each_get_all_theirs(transport, board):
    data = [b"%08d" % i for i in range(10)]
    assert transport.expect_by_type(8, 10) == 0 and transport.expect_by_type(70) == 0  # before the requests
    result = []
    batch = threading.Thread(target=lambda: result.append(transport.recv_batch_by_type(8, 10, 5)))
    batch.start()
    board.send_burst(data[:5] + [b"R" * 70] + data[5:])
    assert transport.recv_by_type(70, 5) == b"R" * 70
    batch.join(10)
    assert result == [(data, 10)]


def test_relay_mode_receives(transport, board, board_config, caplog, debug_log):
    board_config.configure(transparent={MacFromBytes(board.mac): MacFromBytes(RELAY)})
    transport.transparency = True
    reply = relay_reply(RELAY, transport.src, board.mac, b"R" * 70)
    later(0.1, board.send_burst, [b"not wrapped" * 3])
    later(0.2, board.send_frame, relay_reply(bytes.fromhex("02ffff000000"), transport.src, board.mac, b"S" * 70))
    later(0.3, board.send_frame, reply)
    assert transport.recv_by_type(70, 3) == b"R" * 70
    debug = messages(caplog, logging.DEBUG)
    assert "Received a bad CDTP packet" in debug and "Received a packet not for this connection" in debug
    board_config.configure(transparent={})
    with pytest.raises(TypeError):
        transport.recv_by_type(70, 1)


def test_jumbo_frames_come_back_whole(logger, board_config):
    if netns_pair.missing_reason():
        pytest.skip(netns_pair.missing_reason())
    with netns_pair.VethPair(mtu=9000) as pair, RawBoardPeer(pair) as board:
        with Kelvo(board.mac, pair.near, logger=logger, timeout=PATIENT) as transport:
            board.send(b"p" * 8000)  # queued on the receiving socket, which is open since construction
            assert transport.recv_by_type(8000, PATIENT) == b"p" * 8000
            board.send(b"r" * 8000)
            assert next_frame(transport) == (b"r" * 8000, struct.pack(">H", 8000))
            board_config.configure(transparent={MacFromBytes(board.mac): MacFromBytes(RELAY)})
            transport.transparency = True
            board.send_frame(relay_reply(RELAY, transport.src, board.mac, b"q" * 8000))
            assert transport.recv_by_type(8000, PATIENT) == b"q" * 8000


# A receive these tests expect to succeed ends when its frames are in, so its time-out is only the
# bound on a fault: long enough that a slow, loaded machine never meets it.
PATIENT = 90


def next_frame(transport):
    """The next frame recv() accepts: the receiving socket sees every frame of the host, and recv()
    answers (None, None) for each one that is not the board's."""
    while True:
        got = transport.recv()
        if got != (None, None):
            return got


class Outcome(threading.Thread):
    """A call on a thread of its own; result() joins it and returns what the call returned."""

    def __init__(self, call):
        super().__init__(target=lambda: self._got.append(call()), daemon=True)
        self._got = []
        self.start()

    def result(self):
        self.join(PATIENT)
        assert self._got, "the call raised or did not end"
        return self._got[0]


class SignallingLogger:
    """A logger whose debug level is always on; each receive asks isEnabledFor when it begins, which
    sets `began`. Messages go to `lines`, which outlives the logger."""

    def __init__(self, lines, began):
        self.lines = lines
        self.began = began

    def isEnabledFor(self, level):
        self.began.set()
        return True

    def debug(self, message, *args):
        self.lines.append(message)

    warning = debug


def send_on_lo(count):
    """`count` frames on the loopback interface: frames the receiving socket sees, and rejects."""
    with socket.socket(socket.AF_PACKET, socket.SOCK_RAW) as lo:
        lo.bind(("lo", 0))
        for _ in range(count):
            lo.send(frame(bytes(6), bytes(6), b"stray"))


@pytest.mark.parametrize("batch_waits", [False, True], ids=["announced", "announced and waiting"])
def test_recv_leaves_to_a_batch_what_it_waits_for(transport, board, batch_waits):
    """recv() reads the socket when the batch's frames come: they go to the batch, whether its receive
    has begun (and adopted the announcement) or not, and recv() returns the next frame after them."""
    data = [b"%016d" % i for i in range(10)]
    transport.timeout = PATIENT
    assert transport.expect_by_type(16, 10) == 0  # before the request
    reading = Outcome(lambda: next_frame(transport))
    wait_in_wait(reading)  # recv() waits in the socket: it reads the frames that come
    batch = Outcome(lambda: transport.recv_batch_by_type(16, 10, PATIENT)) if batch_waits else None
    board.send_burst(data + [b"other"])
    assert reading.result() == (b"other", b"\x00\x05")
    batch = batch or Outcome(lambda: transport.recv_batch_by_type(16, 10, PATIENT))
    assert batch.result() == (data, 10)


def test_recv_leaves_an_announced_reply_to_its_receive(transport, board):
    transport.timeout = PATIENT
    assert transport.expect_by_type(70) == 0
    board.send_burst([b"R" * 70, b"other"])
    assert next_frame(transport) == (b"other", b"\x00\x05")
    assert transport.recv_by_type(70, PATIENT) == b"R" * 70


def test_a_recv_loop_leaves_a_pending_batch_all_its_frames(veth_pair, board):
    """A batch reads the socket; a recv() loop on another thread gets only frames the batch does not
    take, never one of the batch's."""
    data = [b"%016d" % i for i in range(10)]
    strays = [b"stray %d" % i for i in range(3)]
    began = threading.Event()
    with Kelvo(board.mac, veth_pair.near, logger=SignallingLogger([], began), timeout=0.1) as transport:
        batch = Outcome(lambda: transport.recv_batch_by_type(16, 10, PATIENT))
        wait_in_wait(batch)  # registered, and waiting in the socket
        began.clear()
        # The burst comes once the loop below has begun a recv(): the two read at the same time.
        sender = threading.Thread(target=lambda: (began.wait(PATIENT), board.send_burst(
            data[:4] + strays[:1] + data[4:8] + strays[1:] + data[8:])))
        sender.start()
        returned = []
        while batch.is_alive():
            payload, _ = transport.recv()
            assert payload not in data
            if payload is not None:
                returned.append(payload)
        sender.join(PATIENT)
        assert batch.result() == (data, 10)
        assert returned == [s for s in strays if s in returned]


def test_a_logger_replaced_while_a_receive_waits_is_held_until_it_ends(veth_pair, board):
    """A script thread replaces the logger while a receive waits without the GIL, and nothing else
    holds the old one: the receive still logs to it, and it is freed once the receive has ended."""
    lines, later_lines, began = [], [], threading.Event()
    with Kelvo(board.mac, veth_pair.near, logger=SignallingLogger(lines, began)) as transport:
        first = weakref.ref(transport.logger)
        began.clear()
        receive = Outcome(lambda: transport.recv_by_type(70, PATIENT))
        began.wait(PATIENT)   # the receive took its logger
        wait_in_wait(receive)  # and waits in the socket
        transport.logger = SignallingLogger(later_lines, threading.Event())
        gc.collect()
        held_while_waiting = first() is not None
        send_on_lo(5)  # five frames the receive reads and logs at debug level
        board.send(b"R" * 70)
        assert receive.result() == b"R" * 70
        assert held_while_waiting
        assert lines.count("Received a packet not for the specific interface") >= 5
        assert lines[-1] == "The given type packet is captured" and later_lines == []
        gc.collect()
        assert first() is None


def test_scope_closes_both_sockets(veth_pair, logger):
    with pytest.raises(ValueError):
        with Kelvo(b"\x02" * 6, veth_pair.near, logger=logger) as transport:
            raise ValueError("goes on")
    with pytest.raises(OSError):
        transport.recv_by_type(70, 0.1)
    with pytest.raises(OSError):
        transport.send(b"x")


def test_a_receive_in_an_exit_handler_that_runs_after_the_packages_own_returns(veth_pair):
    # The thread that runs the exit stays in the interpreter: its receive ends by its time-out.
    script = ("import atexit, sys\n"
              "atexit.register(lambda: print('received', t.recv_by_type(70, 0.3), flush=True))\n"
              "from src.infrastructure.kelvo import Kelvo\n"
              "t = Kelvo(b'\\x02' * 6, sys.argv[1])\n")
    root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    result = subprocess.run([sys.executable, "-c", script, veth_pair.near], cwd=root, capture_output=True,
                            text=True, timeout=30, env=dict(os.environ, PYTHONPATH=root))
    assert (result.returncode, result.stdout) == (0, "received None\n"), result.stderr[-2000:]
