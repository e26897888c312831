"""Kavrel, the UDP transport, against a fake board on its own loopback address."""
import errno
import gc
import os
import signal
import socket
import threading
import time
import weakref

import pytest

from leakcheck import assert_exits_cleanly_while_finalising
from src.infrastructure import kavrel
from src.infrastructure.kavrel import Kavrel
from tests.peers.hosts import free_local_port
from tests.peers.udp_board import Faults, QueueProbe
from tests.support.threads import wait_in_wait

TIMEOUT_TEXT = "recvByType timeout: {}s"
SHORT_TEXT = "{} pkts should be captured, but only {} captured"


@pytest.fixture
def port():
    return free_local_port()


@pytest.fixture
def udp(board, port, log):
    """A transport talking to `board`, logging into `log`."""
    t = Kavrel(board.address, port, "127.0.0.1", logger=log)
    yield t
    t.close()


def to_transport(board, port, *payloads):
    board.send(list(payloads), ("127.0.0.1", port))


class TestConstruction:
    def test_defaults(self, board, factory):
        calls = factory(kavrel)
        t = Kavrel(board.address, str(free_local_port()), "127.0.0.1", timeout=1, other="ignored")
        assert calls == [{"name": "Kavrel", "log_level": "INFO"}]
        assert (t.ip, t.port, t.timeout) == (board.address, 10000, 3)
        t.transparency = True  # the relay may set it; nothing reads it
        t.close()

    @pytest.mark.parametrize("send_port, local_ip, error", [
        ("not a number", "127.0.0.1", ValueError),
        (None, "127.0.0.1", TypeError),
        (70000, "127.0.0.1", OverflowError),
        (0, "192.0.2.77", OSError),         # not an address of this machine
        (0, None, TypeError),
    ])
    def test_refused(self, send_port, local_ip, error):
        with pytest.raises(error):
            Kavrel("127.0.0.2", send_port, local_ip)

    def test_port_held_without_address_reuse(self, port):
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as holder:
            holder.bind(("127.0.0.1", port))
            with pytest.raises(OSError) as failure:
                Kavrel("127.0.0.2", port, "127.0.0.1")
            assert failure.value.errno == errno.EADDRINUSE


class TestSend:
    @pytest.mark.parametrize("payload", [b"\x00\x01abc", bytearray(b"\x00\x01abc"), memoryview(b"\x00\x01abc")])
    def test_one_datagram_unchanged_from_the_bound_port(self, udp, board, port, payload):
        assert udp.send(payload, 5, timeout=2) is None
        assert board.wait_received(1) == [b"\x00\x01abc"]
        assert board.received[0][1] == ("127.0.0.1", port)

    def test_refuses_text(self, udp):
        with pytest.raises(TypeError):
            udp.send("abc")


class TestSingleReceive:
    def test_other_lengths_are_read_and_dropped(self, udp, board, port, log):
        to_transport(board, port, b"a" * 10, b"b" * 71, b"c" * 70, b"d" * 70)
        assert udp.recv_by_type(70, 1) == b"c" * 70
        assert log.at("debug") == ["The received packet has a wrong packet type, continue"] * 2 + \
            ["The given type packet is captured"]
        assert udp.recv_by_type(70, 1) == b"d" * 70

    @pytest.mark.parametrize("wanted, sent", [(4096, 5000), (1024, 1025), (70, 65507)])
    def test_a_longer_datagram_is_never_taken_cut(self, udp, board, port, wanted, sent):
        to_transport(board, port, b"L" * sent, b"S" * wanted)
        assert udp.recv_by_type(wanted, 1) == b"S" * wanted

    def test_datagrams_from_other_senders_are_dropped(self, udp, board, port, log):
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as stranger:
            stranger.bind(("127.0.0.1", 0))
            stranger.sendto(b"x" * 70, ("127.0.0.1", port))
            queue = QueueProbe("127.0.0.1", ("127.0.0.1", port))
            while queue.queued() == 0:  # the stranger's datagram waits on the transport's socket first
                time.sleep(0.001)
            to_transport(board, port, b"y" * 70)
            assert udp.recv_by_type(70, 1) == b"y" * 70
            assert any("127.0.0.1:%d" % stranger.getsockname()[1] in m for m in log.at("debug"))

    def test_any_sender_when_the_board_is_a_broadcast_address(self, port, board):
        t = Kavrel("255.255.255.255", port, "127.0.0.1")
        try:
            to_transport(board, port, b"z" * 9)
            assert t.recv_by_type(9, 1) == b"z" * 9
        finally:
            t.close()

    def test_timeout_returns_none_with_a_warning(self, udp, log):
        start = time.monotonic()
        assert udp.recv_by_type(70, 0.3) is None
        assert time.monotonic() - start > 0.25
        assert log.at("warning") == [TIMEOUT_TEXT.format(0.3)]

    def test_none_means_the_transports_timeout(self, udp, log):
        udp.timeout = 0.2
        assert udp.recv_by_type(70) is None and udp.recv_by_type(70, None) is None
        assert log.at("warning") == [TIMEOUT_TEXT.format(0.2)] * 2

    def test_the_whole_receive_keeps_to_its_timeout(self, udp, board, port):
        """Datagrams of other lengths arriving all the time do not extend the wait: it ends while
        they still come (each one restarting it would keep it for a minute)."""
        board.faults = Faults(delay={n: 0.1 * n for n in range(600)})
        to_transport(board, port, *[b"w" * 5] * 600)
        assert udp.recv_by_type(70, 0.5) is None
        with board._changed:
            assert board._outbox  # strays still to come

    @pytest.mark.parametrize("type_len, timeout, error", [
        (-1, 1, ValueError), ("70", 1, TypeError), (70, -1, ValueError), (70, "1", TypeError)])
    def test_bad_arguments(self, udp, type_len, timeout, error):
        with pytest.raises(error):
            udp.recv_by_type(type_len, timeout)


class TestBatchReceive:
    def test_full_batch_in_arrival_order_and_nothing_more_read(self, udp, board, port, log):
        to_transport(board, port, b"1" * 8, b"x" * 3, b"2" * 8, b"3" * 8, b"4" * 8)
        assert udp.recv_batch_by_type(8, 3, 1) == ([b"1" * 8, b"2" * 8, b"3" * 8], 3)
        assert log.lines == []
        assert udp.recv_batch_by_type(8, 1, 1) == ([b"4" * 8], 1)

    def test_short_batch(self, udp, board, port, log):
        to_transport(board, port, b"1" * 8, b"2" * 8)
        assert udp.recv_batch_by_type(8, 3, 0.3) == ([b"1" * 8, b"2" * 8], 2)
        assert log.at("warning") == [TIMEOUT_TEXT.format(0.3), SHORT_TEXT.format(3, 2)]

    def test_empty_batch(self, udp, log):
        assert udp.recv_batch_by_type(8, 3, 0.2) == ([], 0)
        assert log.at("warning") == [TIMEOUT_TEXT.format(0.2), SHORT_TEXT.format(3, 0)]

    def test_each_kept_packet_restarts_the_deadline(self, udp, board, port):
        board.faults = Faults(delay={0: 0.0, 1: 0.6, 2: 1.2})  # the whole batch takes longer than one wait
        to_transport(board, port, b"a" * 8, b"b" * 8, b"c" * 8)
        assert udp.recv_batch_by_type(8, 3, 1.0)[1] == 3

    def test_large_batch_through_strangers_and_other_lengths(self, udp, board, port):
        """Thousands of datagrams, with others mixed in, come out whole and in order while the batch
        receives. The board sends in steps that the socket's buffer holds even while the receive waits
        for a processor (the stream as a whole is larger than what the system grants)."""
        wanted = [i.to_bytes(4, "big") * 256 for i in range(3000)]
        result = []
        receiving = threading.Thread(target=lambda: result.append(udp.recv_batch_by_type(1024, 3000, 10)))
        receiving.start()
        queue = QueueProbe(board.address, ("127.0.0.1", port))
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as stranger:
            for i, payload in enumerate(wanted):
                if i % 100 == 0:
                    board.wait_sent()
                    deadline = time.monotonic() + 10
                    while queue.queued() > 64 * 1024 and time.monotonic() < deadline:
                        time.sleep(0.001)
                stream = [payload] + ([b"s" * 1023] if i % 7 == 0 else [])
                to_transport(board, port, *stream)
                if i % 11 == 0:
                    stranger.sendto(b"t" * 1024, ("127.0.0.1", port))
            receiving.join(60)
        payloads, count = result[0]
        assert count == 3000 and payloads == wanted

    @pytest.mark.parametrize("faults, expected", [
        (Faults(drop={1}), [b"A", b"C", b"D"]),
        (Faults(duplicate={0}), [b"A", b"A", b"B", b"C"]),
        (Faults(reorder=True), [b"D", b"C", b"B", b"A"]),
        (Faults(truncate={2: 0}), [b"A", b"B", b"D"]),
        (Faults(silent=True), []),
    ])
    def test_what_the_board_sends_is_what_the_batch_holds(self, udp, board, faults, expected):
        """The board answers each request with four one-byte data packets, through its faults."""
        board.reply_with(lambda payload, sender: [b"A", b"B", b"C", b"D"])
        board.faults = faults
        udp.send(b"start")
        payloads, count = udp.recv_batch_by_type(1, 4, 0.3)
        assert payloads == expected and count == len(expected)

    def test_bad_batch_size(self, udp):
        with pytest.raises(ValueError):
            udp.recv_batch_by_type(8, 0, 1)


def wait_drained(board, port):
    """Returns once nothing waits in the transport's socket: a receive has read it all."""
    queue = QueueProbe(board.address, ("127.0.0.1", port))
    deadline = time.monotonic() + 10
    while queue.queued() > 0:
        assert time.monotonic() < deadline, "nothing read the transport's socket"
        time.sleep(0.001)


# A receive these tests expect to succeed ends when its datagrams are in, so its time-out is only the
# bound on a fault: long enough that a slow, loaded machine never meets it.
PATIENT = 90


class TestSharedReceives:
    """Receives running at the same time on one transport, and the drop before a request."""

    def test_a_batch_and_a_reply_on_two_threads_each_get_all_theirs(self, udp, board, port):
        data = [bytes([i]) * 100 for i in range(10)]
        reply = b"R" * 72
        to_transport(board, port, *data[:5])
        result = []
        batch = threading.Thread(target=lambda: result.append(udp.recv_batch_by_type(100, 10, PATIENT)))
        batch.start()
        wait_drained(board, port)  # the batch reads the socket, five of its ten in hand
        wait_in_wait(batch)        # and waits in it for the rest
        assert udp.expect_by_type(72) == 0
        board.script([data[5], reply] + data[6:])  # the request's answer lands among the batch's data
        udp.send(b"request")
        assert udp.recv_by_type(72, PATIENT) == reply
        batch.join(PATIENT)
        assert result == [(data, 10)]

    def test_the_reading_receive_hands_on_what_another_waits_for(self, udp, board, port):
        """The reply's receive reads the socket (the batch has not begun): the data it reads is kept
        for the batch, which was announced before its request."""
        data = [bytes([i]) * 100 for i in range(10)]
        result = []
        replying = threading.Thread(target=lambda: result.append(udp.recv_by_type(72, PATIENT)))
        replying.start()
        to_transport(board, port, b"x" * 5)
        wait_drained(board, port)  # the reply's receive reads the socket
        wait_in_wait(replying)
        assert udp.expect_by_type(100, 10) == 0
        to_transport(board, port, *data, b"R" * 72)
        replying.join(PATIENT)
        assert result == [b"R" * 72]
        assert udp.recv_batch_by_type(100, 10, 1) == (data, 10)

    def test_the_drop_before_a_request_takes_only_what_nobody_waits_for(self, udp, board, port):
        assert udp.expect_by_type(100, 2) == 0  # data announced: its packets are waited for
        to_transport(board, port, b"s" * 72, b"d" * 100, b"x" * 5, b"t" * 72, b"e" * 100)
        board.wait_sent()
        assert udp.expect_by_type(72) == 2      # the two stale replies, nothing of the data
        to_transport(board, port, b"r" * 72)
        assert udp.recv_batch_by_type(100, 2, 1) == ([b"d" * 100, b"e" * 100], 2)
        assert udp.recv_by_type(72, 1) == b"r" * 72

    def test_what_a_reservation_kept_is_stale_for_the_next_request(self, udp, board, port):
        udp.expect_by_type(72)
        to_transport(board, port, b"r" * 72, b"d" * 100)
        assert udp.recv_by_type(100, 1) == b"d" * 100  # read through the reply, which is kept
        assert udp.expect_by_type(72) == 1             # a new request: the kept reply is not its answer
        to_transport(board, port, b"n" * 72)
        assert udp.recv_by_type(72, 1) == b"n" * 72

    def test_close_ends_every_pending_receive(self, udp):
        outcomes = []
        waits = [lambda: udp.recv_batch_by_type(100, 10, 10), lambda: udp.recv_by_type(72, 10), udp.recv]
        udp.timeout = 10
        threads = [threading.Thread(target=lambda w=w: outcomes.append(_catch(w))) for w in waits]
        for t in threads:
            t.start()
        udp.close()
        for t in threads:
            t.join(5)
        assert len(outcomes) == 3 and all(isinstance(o, OSError) and o.errno == errno.EBADF for o in outcomes)

    @pytest.mark.parametrize("type_len, batch_size, error", [(-1, 1, ValueError), ("72", 1, TypeError),
                                                             (72, -1, ValueError)])
    def test_bad_arguments(self, udp, type_len, batch_size, error):
        with pytest.raises(error):
            udp.expect_by_type(type_len, batch_size)


class TestLifecycle:
    def test_scope_lets_the_error_through_and_keeps_the_socket(self, udp, board):
        with pytest.raises(ValueError):
            with udp as entered:
                assert entered is udp
                raise ValueError("goes on")
        udp.send(b"after")
        assert board.wait_received(1) == [b"after"]

    def test_use_after_close(self, udp, board):
        udp.close()
        for use in (lambda: udp.send(b"x"), lambda: udp.recv_by_type(1, 0.1), lambda: udp.recv(),
                    lambda: udp.recv_batch_by_type(1, 2, 0.1)):
            with pytest.raises(OSError) as failure:
                use()
            assert failure.value.errno == errno.EBADF
            assert failure.value.strerror == f"the UDP transport to board {udp.ip} is closed"
        udp.close()
        assert board.received == []

    def test_close_ends_a_wait_on_another_thread(self, udp):
        outcome = []
        waiter = threading.Thread(target=lambda: outcome.append(_catch(lambda: udp.recv_batch_by_type(8, 5, 10))))
        waiter.start()
        wait_in_wait(waiter)
        udp.close()
        waiter.join(30)
        assert not waiter.is_alive()  # had the wait gone on to its time-out, the outcome would be ([], 0)
        assert isinstance(outcome[0], OSError) and outcome[0].errno == errno.EBADF

    def test_waits_release_the_interpreter(self, udp, board, port):
        got = []
        waiter = threading.Thread(target=lambda: got.append(udp.recv_by_type(8, 30)))
        waiter.start()
        wait_in_wait(waiter)  # Python code of this thread runs while the other waits
        to_transport(board, port, b"released")
        waiter.join(60)
        assert got == [b"released"]

    def test_ctrl_c_ends_a_long_wait(self, udp):
        # Earlier tests' garbage is collected first: a finalizer that ran during the call could be the
        # waiting code the interrupter sees, and a KeyboardInterrupt raised inside a finalizer is lost.
        gc.collect()
        main = threading.current_thread()
        interrupter = threading.Thread(target=lambda: (wait_in_wait(main), os.kill(os.getpid(), signal.SIGINT)))
        interrupter.start()
        with pytest.raises(KeyboardInterrupt):
            udp.recv_by_type(8, 3600)  # unless Ctrl-C ends it, the test's own time-out does
        interrupter.join()

    def test_waits_that_end_while_the_interpreter_finalises_do_not_abort_it(self):
        assert_exits_cleanly_while_finalising(
            "import threading, time\n"
            "from src.infrastructure.kavrel import Kavrel\n"
            "t = Kavrel('127.0.0.1', 0, '127.0.0.1')\n"
            "t.timeout = 0.3\n"
            "for wait in (lambda: t.recv_by_type(70), lambda: t.recv_batch_by_type(70, 2), t.recv):\n"
            "    threading.Thread(target=wait, daemon=True).start()\n"
            "time.sleep(0.1)\n")

    def test_a_logger_and_address_replaced_while_recv_waits_stay_held_until_it_ends(self, board, port, log):
        """A script thread replaces the transport's logger and board address while recv() waits without
        the GIL, and nothing else holds the old ones: recv() still logs the stranger it dropped to the
        old logger, under the old address, and lets go of them once it has ended."""
        first = type(log)()  # a logger of this test's own, that only the transport will hold
        lines, held = first.lines, weakref.ref(first)
        t = Kavrel("".join(board.address), port, "127.0.0.1", logger=first)  # its own copy of the address
        del first
        try:
            t.timeout = PATIENT
            with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as stranger:
                stranger.bind(("127.0.0.1", 0))
                stranger.sendto(b"x" * 70, ("127.0.0.1", port))
                queue = QueueProbe("127.0.0.1", ("127.0.0.1", port))
                while queue.queued() == 0:  # queued ahead of the board's datagram
                    time.sleep(0.001)
                got = []
                waiter = threading.Thread(target=lambda: got.append(t.recv()))
                waiter.start()
                wait_in_wait(waiter)
                t.logger, t.ip = type(log)(), "".join(board.address)
                gc.collect()
                held_while_waiting = held() is not None
                to_transport(board, port, b"y" * 70)
                waiter.join(PATIENT)
                assert got == [(b"y" * 70, 70)] and held_while_waiting
                assert lines == [("debug", "Dropped a datagram from 127.0.0.1:%d, which is not the board %s"
                                  % (stranger.getsockname()[1], board.address))]
                gc.collect()
                assert held() is None
        finally:
            t.close()

    def test_recv_takes_the_next_board_datagram_whole(self, udp, board, port):
        udp.timeout = 0.5
        to_transport(board, port, b"q" * 5000)
        assert udp.recv() == (b"q" * 5000, 5000)
        with pytest.raises(socket.timeout):
            udp.recv()

    def test_a_signal_handler_that_sets_the_address_and_logger_during_recv(self, udp, board, port, log):
        """The receive holds the board address and logger it started with: it drops a stranger's
        datagram with a line on that logger, and takes the board's."""
        from tests.interrupting import handler_at_look

        class Lines:  # a logger that only the transport holds; the test keeps its lines
            def __init__(self, lines):
                self.lines = lines

            def debug(self, message, *args):
                self.lines.append(message % args if args else message)

        started_with = []
        udp.ip = "".join(list(board.address))  # a text that only the transport holds
        udp.logger = Lines(started_with)
        stranger = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)

        def handler():
            udp.ip, udp.logger = "127.0.0.250", log
            stranger.sendto(b"s" * 5, ("127.0.0.1", port))  # queued before the board's datagram
            to_transport(board, port, b"q" * 5)

        with stranger, handler_at_look(1, handler):
            assert udp.recv() == (b"q" * 5, 5)
        assert len(started_with) == 1 and "Dropped a datagram" in started_with[0] and log.lines == []


def _catch(call):
    try:
        return call()
    except Exception as e:  # noqa: BLE001 - handed to the test thread
        return e
