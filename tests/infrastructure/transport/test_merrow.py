"""Merrow, the RPC transport, against its two local services (started here on their fixed ports)
bridged to a fake UDP board."""
import errno
import multiprocessing
import os
import select
import signal
import struct
import subprocess
import sys
import threading
import time
import types

import pytest

from leakcheck import assert_exits_cleanly_while_finalising, assert_no_leaks_at_exit, script_environment
from src.infrastructure.merrow import Merrow
from tests.peers.rpc_services import KEY_VARIABLE, RpcServices
from tests.peers.udp_board import UdpBoard

BOARD = bytes.fromhex("0a0b0c0d0e0f")
OWN = bytes.fromhex("020000000001")
KEY = "test-key-71"
ERROR_TEXT = "Recv packet timeout in {}s, because of "
ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))

# A script's start: the services' key, interface eth0 with the host's MAC, and the transport's module.
SCRIPT_PRELUDE = (
    "import os, threading\n"
    "os.environ['%s'] = '%s'\n"
    "from src.infrastructure import netif\n"
    "netif.net_if_addrs = lambda: {'eth0': [(0, '02:00:00:00:00:01')]}\n"
    "from src.infrastructure import merrow\n"
    "from src.infrastructure.merrow import Merrow\n" % (KEY_VARIABLE, KEY))


def run_script(code):
    return subprocess.run([sys.executable, "-c", code], cwd=ROOT, env=script_environment(), capture_output=True,
                          text=True, timeout=60)


@pytest.fixture(scope="module")
def services():
    with RpcServices(key=KEY.encode()) as s:
        yield s


@pytest.fixture
def eth(interfaces, monkeypatch):
    interfaces({"eth0": ["02:00:00:00:00:01"]})
    monkeypatch.setenv(KEY_VARIABLE, KEY)


@pytest.fixture
def board(services):
    with UdpBoard() as b:
        services.attach(b, BOARD)
        services.delay_delivery(BOARD, 0)
        yield b


@pytest.fixture
def rpc(services, board, eth, log):
    t = Merrow(BOARD, "eth0", logger=log)
    yield t
    t.close()


def frame(payload):
    return BOARD + OWN + struct.pack(">H", len(payload)) + payload


class TestConstruction:
    def test_attributes(self, rpc, log):
        assert (rpc.dst, rpc.dst_b, rpc.src, rpc.netif) == (BOARD, BOARD, OWN, "eth0")
        assert rpc.transparency is False and rpc.timeout == 3 and rpc.logger is log
        assert rpc._send_cache == [] and rpc.client is not None and rpc.abandoned == 0

    def test_interface_without_mac_contacts_no_service(self, interfaces):
        interfaces({})
        with pytest.raises(ValueError, match="网络设备状态异常"):
            Merrow(BOARD, "eth0")

    def test_key_comes_from_the_setting_and_is_never_shown(self, services, eth, monkeypatch, log, board_config):
        board_config.configure(merrow_authkey=KEY)     # the setting comes first
        monkeypatch.setenv(KEY_VARIABLE, "wrong-key-1")
        with pytest.raises(multiprocessing.AuthenticationError):
            Merrow(BOARD, "eth0", logger=log)
        monkeypatch.setenv(KEY_VARIABLE, KEY)
        t = Merrow(BOARD, "eth0", logger=log)
        shown = repr([getattr(t, name) for name in dir(t) if not name.startswith("__")]) + repr(log.lines)
        assert KEY not in shown
        t.close()

    def test_key_from_the_configuration_table(self, services, eth, monkeypatch, log, board_config):
        monkeypatch.delenv(KEY_VARIABLE)
        board_config.configure(merrow_authkey=KEY)
        t = Merrow(BOARD, "eth0", logger=log)
        assert t.abandoned == 0
        t.close()


class TestSend:
    def test_frames(self, rpc, services, board):
        before = len(services.sent_lists())
        rpc.send(b"")                                   # nothing built, cached or sent
        rpc.send(b"abc", timeout=1)
        rpc.send(b"\xff" * 65535)
        rpc.send(b"not sent", total=2)
        rpc.send(b"end")
        assert board.wait_received(2) == [b"abc", b"end"]  # the board gets the payloads
        assert services.sent_lists()[before:] == [[frame(b"abc")], [frame(b"\xff" * 65535)], [frame(b"end")]]
        assert frame(b"abc") == BOARD + OWN + b"\x00\x03abc" and rpc._send_cache == []

    def test_oversized_payload_is_refused_and_nothing_cached(self, rpc):
        with pytest.raises(struct.error):
            rpc.send(b"\x00" * 65536)
        assert rpc._send_cache == []

    def test_cached_frames_travel_first_in_one_list(self, rpc, services):
        before = len(services.sent_lists())
        board_frames = len(services.sent(BOARD))
        rpc.send_base(b"first")
        rpc.send_base(b"second", False)
        with pytest.raises(TypeError):
            rpc.send_base(bytearray(b"refused"))
        rpc.send(b"p")
        services.wait_sent(BOARD, board_frames + 1)
        assert services.sent_lists()[before:] == [[b"first", b"second", frame(b"p")]]
        assert rpc._send_cache == []

    def test_concurrent_senders_lose_no_frame(self, rpc, services):
        before = len(services.sent(BOARD))

        def sender(k):
            for i in range(150):
                rpc.send(struct.pack(">HH", k, i))
        threads = [threading.Thread(target=sender, args=(k,)) for k in range(4)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        frames = services.wait_sent(BOARD, before + 600)[before:]
        assert sorted(frames) == sorted(frame(struct.pack(">HH", k, i)) for k in range(4) for i in range(150))

    def test_flush_tag_is_taken_by_its_truth(self, rpc, services):
        before = len(services.sent_lists())
        rpc.send_base(b"kept", 0)
        assert rpc._send_cache == [b"kept"]
        rpc.send_base(b"flushed", 1)
        deadline = time.monotonic() + 3
        while len(services.sent_lists()) == before and time.monotonic() < deadline:
            time.sleep(0.01)
        assert services.sent_lists()[before:] == [[b"kept", b"flushed"]] and rpc._send_cache == []


class TestReceive:
    def test_batch_is_the_services_list(self, rpc, board, services):
        def once_asked(payload, sender):  # the answers come once the receive is asked for
            services.wait_pending(BOARD)
            return [b"A" * 70, b"x" * 10, b"B" * 70]

        board.reply_with(once_asked)
        rpc.send(b"go")
        assert rpc.recv_batch_by_type(70, 3, 1.5) == ([b"A" * 70, b"B" * 70], 2)

    def test_single_receive(self, rpc, board, services):
        assert rpc.recv_by_type(70, 0.2) is None         # the service delivers an empty list
        board.reply_with(lambda payload, sender: [b"R" * 70])
        answers = services.captured(BOARD)
        rpc.send(b"go")
        services.wait_captured(BOARD, answers + 1)
        assert rpc.recv_by_type(70, 0.3) is None         # the answer came before the request
        assert rpc.recv_send(b"go", 70, 1, 1) == ([b"R" * 70], 1)  # registered before sending

    def test_recv_send_gives_up_after_3s_and_its_late_list_is_discarded(self, rpc, board, log):
        start = time.monotonic()
        assert rpc.recv_send(b"silence", 99, 1, timeout=5) == ([], 0)
        assert time.monotonic() - start > 2.9
        assert log.at("error") == [ERROR_TEXT.format(3)]
        assert rpc.abandoned == 1
        board.reply_with(lambda payload, sender: [b"R" * 70])
        assert rpc.recv_send(b"again", 70, 1, 5) == ([b"R" * 70], 1)   # not the late empty list
        assert rpc.abandoned == 0

    def test_batch_wait_is_bounded(self, rpc, board, services, log):
        services.delay_delivery(BOARD, 4)
        assert rpc.recv_batch_by_type(70, 1, 0.2) == ([], 0)
        # Its list, delivered 4 s late, is still owed: the receive ended before it came.
        assert log.at("error") == [ERROR_TEXT.format(2.2)] and rpc.abandoned == 1
        services.delay_delivery(BOARD, 0)
        board.reply_with(lambda payload, sender: [b"S" * 70])
        assert rpc.recv_send(b"go", 70, 1, 6) == ([b"S" * 70], 1)


    @pytest.mark.parametrize("answer", [None, 7, "frames", (b"A" * 70,), [b"A" * 70, 5]], ids=repr)
    def test_a_malformed_answer_ends_only_its_own_receive(self, rpc, board, services, log, answer):
        services.answer_once(BOARD, answer)
        assert rpc.recv_batch_by_type(70, 1, 0.1) == ([], 0)
        (line,) = log.at("error")
        assert line.startswith(ERROR_TEXT.format(2.1)) and line.endswith(", not a list of frames")
        assert rpc.abandoned == 0                        # answered, so the next receive asks at once
        board.reply_with(lambda payload, sender: [b"N" * 70])
        assert rpc.recv_send(b"go", 70, 1, 1) == ([b"N" * 70], 1)

    def test_a_request_the_service_may_have_registered_is_owed(self, rpc, board, services):
        import zerorpc

        services.stall_once()                            # registered, then the service is lost to the client
        with pytest.raises(zerorpc.LostRemote):
            rpc.recv_batch_by_type(70, 1, 0.1)
        assert rpc.abandoned == 1                        # its (empty) list comes all the same
        services.release()
        board.reply_with(lambda payload, sender: [b"O" * 70])
        assert rpc.recv_send(b"go", 70, 1, 1) == ([b"O" * 70], 1)
        assert rpc.abandoned == 0

    def test_every_transport_of_the_board_discards_a_late_list(self, rpc, board, services, eth, log):
        services.delay_delivery(BOARD, 4)
        assert rpc.recv_batch_by_type(70, 1, 0.2) == ([], 0)
        services.delay_delivery(BOARD, 0)
        other = Merrow(BOARD, "eth0", logger=log)       # the same board, built again
        assert other.abandoned == 1
        board.reply_with(lambda payload, sender: [b"T" * 70])
        assert other.recv_send(b"go", 70, 1, 6) == ([b"T" * 70], 1)
        assert other.abandoned == rpc.abandoned == 0
        other.close()

    @pytest.mark.parametrize("setting", ["soon", "-1", "", "nan"])
    def test_a_bad_lost_list_span_is_refused_before_any_request(self, rpc, board, monkeypatch, setting):
        monkeypatch.setenv("SRC_MERROW_LOST_AFTER", setting)
        with pytest.raises(ValueError, match="SRC_MERROW_LOST_AFTER"):
            rpc.recv_send(b"never", 70, 1, 1)
        assert board.received == [] and rpc.abandoned == 0

    def test_a_lost_list_holds_requests_back_until_it_counts_as_lost(self, rpc, board, services, log, monkeypatch):
        monkeypatch.setenv("SRC_MERROW_LOST_AFTER", "7")   # not 10 s: it still outlasts the held-back receive
        services.delay_delivery(BOARD, 60)
        start = time.monotonic()
        assert rpc.recv_batch_by_type(70, 1, 0.1) == ([], 0)
        services.lose_pending(BOARD)                    # its list never comes
        services.delay_delivery(BOARD, 0)
        board.reply_with(lambda payload, sender: [b"L" * 70])
        before = len(board.received)
        # Its own list could not be told from the lost one: no request is made, nothing is sent.
        assert rpc.recv_send(b"held back", 70, 1, 1) == ([], 0)
        assert len(board.received) == before and rpc.abandoned == 1
        time.sleep(max(0.0, start + 7.5 - time.monotonic()))  # 7 s after the lost request's time-out
        assert rpc.recv_send(b"go", 70, 1, 1) == ([b"L" * 70], 1)
        assert rpc.abandoned == 0 and len(log.at("error")) == 2

    def test_ctrl_c_ends_a_receive_and_its_late_list_is_discarded(self, rpc, board, services, log):
        def interrupt_once_asked():
            services.wait_pending(BOARD)
            os.kill(os.getpid(), signal.SIGINT)

        sender = threading.Thread(target=interrupt_once_asked)
        sender.start()
        with pytest.raises(KeyboardInterrupt):
            rpc.recv_batch_by_type(70, 10, 2)  # waits on the queue: no answer comes
        sender.join()
        assert log.at("error") == [] and rpc.abandoned == 1
        board.reply_with(lambda payload, sender: [b"K" * 70])
        assert rpc.recv_send(b"go", 70, 1, 6) == ([b"K" * 70], 1)
        assert rpc.abandoned == 0


class TestLifecycle:
    def test_scope_closes_the_client_and_lets_the_error_through(self, rpc, services, board):
        with pytest.raises(ValueError):
            with rpc as entered:
                assert entered is rpc
                raise ValueError("goes on")
        with pytest.raises(OSError) as failure:
            rpc.recv_by_type(70, 0.1)
        assert failure.value.errno == errno.EBADF and failure.value.strerror.startswith("the transport is closed")
        rpc.send(b"queues still work")
        assert board.wait_received(1) == [b"queues still work"]
        assert rpc.close() is None and rpc.open() is None

    def test_a_script_that_leaves_it_open_exits_cleanly(self, services):
        assert_no_leaks_at_exit(
            SCRIPT_PRELUDE +
            "t = Merrow(%r, 'eth0')\n"
            "t.recv_by_type(70, 0.1)\n" % BOARD)

    def test_a_transport_dropped_while_the_exit_hook_stops_its_client_thread(self, services):
        """A daemon thread lets go of the transport's only reference while the exit hook waits for
        the client's thread to end: the thread object outlives that stop."""
        result = run_script(
            SCRIPT_PRELUDE +
            "import select\n"
            "armed, idle, stopping, dropped = (threading.Event() for _ in range(4))\n"
            "gevent_wait_read = merrow.wait_read\n"
            "def wait_read(fd, timeout=None):\n"
            # Until armed: short idle waits (the wake-up of the call that made the client passes).
            # Armed: the first idle wait that finds no wake-up pending lasts until the next one,
            # which only the exit hook's stop sends, and then until the transport is gone.
            "    if not armed.is_set():\n"
            "        return gevent_wait_read(fd, timeout=0.02)\n"
            "    if select.select([fd], [], [], 0)[0]:\n"
            "        return\n"
            "    idle.set()\n"
            "    gevent_wait_read(fd, timeout=30)\n"
            "    stopping.set()\n"
            "    dropped.wait(30)\n"
            "merrow.wait_read = wait_read\n"
            "def drop_while_stopping(box):\n"
            "    if stopping.wait(30):\n"
            "        box.clear()\n"
            "        print('dropped', flush=True)\n"
            "        dropped.set()\n"
            "threading.Thread(target=drop_while_stopping, args=([merrow.Merrow(%r, 'eth0')],), daemon=True).start()\n"
            "armed.set()\n"
            "assert idle.wait(30)\n" % BOARD)
        assert result.returncode == 0 and "Fatal" not in result.stderr, result.stderr[-2000:]
        assert result.stdout.split() == ["dropped"], (result.stdout, result.stderr[-2000:])

    def test_a_transport_let_go_of_on_its_client_thread_closes_the_client_there(self, services, eth, monkeypatch):
        """The transport's last reference goes on its client's own thread (in the idle step, as a
        collection of garbage run there would): the client is still closed on that thread, which then
        ends, and nothing of the transport is used after it is gone."""
        import zerorpc
        from src.infrastructure import merrow as module
        box, owner, closed_on = [], [], []

        class Client(zerorpc.Client):
            def close(self):
                closed_on.append(threading.get_native_id())
                super().close()

        def wait_read(fd, timeout=None):
            owner[:] = [threading.get_native_id()]
            if box:
                box.clear()
            gevent_wait_read(fd, timeout=0.02)

        gevent_wait_read = module.wait_read
        monkeypatch.setattr(module, "wait_read", wait_read)
        monkeypatch.setattr(module, "zerorpc", types.SimpleNamespace(
            Client=Client, TimeoutExpired=zerorpc.TimeoutExpired, LostRemote=zerorpc.LostRemote))
        box.append(Merrow(BOARD, "eth0"))
        deadline = time.monotonic() + 30
        while not owner or os.path.exists("/proc/self/task/%d" % owner[0]):
            assert time.monotonic() < deadline, "the client's thread did not end"
            time.sleep(0.001)
        assert box == [] and closed_on == owner

    def test_receives_that_end_while_the_interpreter_finalises_do_not_abort_it(self, services, board):
        services.delay_delivery(BOARD, 0)
        assert_exits_cleanly_while_finalising(
            SCRIPT_PRELUDE +
            "import time\n"
            "t = Merrow(%r, 'eth0')\n"
            "threading.Thread(target=t.recv_batch_by_type, args=(99, 1, 0.2), daemon=True).start()\n"
            "threading.Thread(target=t.recv_send, args=(b'go', 99, 1, 0.2), daemon=True).start()\n"
            "time.sleep(0.3)\n" % BOARD, pause=3.0)
