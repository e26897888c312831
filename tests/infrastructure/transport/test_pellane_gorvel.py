"""The script-facing transports: Pellane (UDP to port 5081) and Gorvel (TCP to 127.0.0.1:5080)."""
import errno
import socket

import pytest

from leakcheck import assert_exits_cleanly_while_finalising
from src.infrastructure.gorvel import Gorvel
from src.infrastructure.pellane import Pellane
from tests.peers.hosts import fixed_ports, free_local_port
from tests.peers.tcp_service import TcpService
from tests.peers.udp_board import UdpBoard


class TestPellane:
    @pytest.fixture
    def peer(self):
        with UdpBoard(port=5081) as p:
            yield p

    @pytest.fixture
    def port(self):
        return free_local_port()

    @pytest.fixture
    def pellane(self, peer, port):
        return Pellane(peer.address, str(port), "127.0.0.1", logger=object(), timeout=9)

    def test_attributes_and_send(self, pellane, peer, port):
        assert (pellane.ip, pellane.port) == (peer.address, 5081)
        assert pellane.send(b"abc", 1, 2, flag=True) is None
        assert peer.wait_received(1) == [b"abc"] and peer.received[0][1] == ("127.0.0.1", port)

    @pytest.mark.parametrize("size, sent, expected", [(4, b"abcd", b"abcd"), (3, b"abcdef", b"abc"), (0, b"ab", b"")])
    def test_recv_reads_at_most_size(self, pellane, peer, port, size, sent, expected):
        peer.send(sent, ("127.0.0.1", port))
        assert pellane.recv(size) == (expected, len(expected))

    def test_recv_keeps_to_the_peer_and_its_timeout(self, pellane, peer, port):
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as stranger:
            stranger.sendto(b"stranger", ("127.0.0.1", port))
        peer.send(b"peer", ("127.0.0.1", port))
        assert pellane.recv(100) == (b"peer", 4)
        with pytest.raises(socket.timeout):  # a wait past its time-out would hit the test's own
            pellane.recv(100, timeout=0.2)

    def test_scope_lets_the_error_through_and_the_transport_still_sends(self, pellane, peer):
        with pytest.raises(RuntimeError):
            with pellane:
                raise RuntimeError("goes on")
        pellane.send(b"after")
        assert peer.wait_received(1) == [b"after"]

    def test_a_read_that_ends_while_the_interpreter_finalises_does_not_abort_it(self, peer, port):
        assert_exits_cleanly_while_finalising(
            "import sys, threading, time\n"
            "from src.infrastructure.pellane import Pellane\n"
            "t = Pellane(sys.argv[1], sys.argv[2], '127.0.0.1')\n"
            "threading.Thread(target=t.recv, args=(10, 0.3), daemon=True).start()\n"
            "time.sleep(0.1)\n", peer.address, str(port))


class TestGorvel:
    @pytest.fixture
    def service(self):
        with TcpService() as s:
            yield s

    @pytest.fixture
    def gorvel(self, service):
        g = Gorvel(ignored=1)
        yield g
        g.close()

    def test_attributes(self, gorvel, service):
        assert (gorvel.timeout, gorvel.ip, gorvel.port) == (3, "127.0.0.1", 5080)
        assert service.wait_accepted(1) == 1

    @pytest.mark.parametrize("text, expected", [("ABC", b"\x41\x42\x43"), ("电压", "电压".encode("utf-8"))])
    def test_send_writes_utf8(self, gorvel, service, text, expected):
        gorvel.send(text)
        assert service.wait_received(len(expected)) == expected

    def test_send_refuses_bytes(self, gorvel, service):
        with pytest.raises(TypeError):
            gorvel.send(b"ABC")
        gorvel.send("x")
        assert service.wait_received(1) == b"x"

    def test_send_hands_over_every_byte(self, gorvel, service):
        text = "0123456789" * 800_000
        gorvel.send(text)
        assert service.wait_received(len(text), timeout=10) == text.encode()

    def test_recv_resp(self, gorvel, service):
        service.reply_with(lambda data: b"0123456789")
        gorvel.send("?")
        assert gorvel.recv_resp(4) == b"0123"
        assert gorvel.recv_resp(100) == b"456789"
        gorvel.timeout = 0.2
        with pytest.raises(socket.timeout):
            gorvel.recv_resp(4)
        service.drop_connections()
        assert gorvel.recv_resp(4) == b""

    def test_scope_leaves_the_connection_open_and_close_ends_it(self, gorvel, service):
        with pytest.raises(ValueError):
            with gorvel as entered:
                assert entered is gorvel
                raise ValueError("goes on")
        gorvel.send("still open")
        service.wait_received(10)
        gorvel.close()
        with pytest.raises(OSError) as failure:
            gorvel.send("x")
        assert failure.value.errno == errno.EBADF

    def test_a_read_that_ends_while_the_interpreter_finalises_does_not_abort_it(self, service):
        assert_exits_cleanly_while_finalising(
            "import threading, time\n"
            "from src.infrastructure.gorvel import Gorvel\n"
            "t = Gorvel()\n"
            "t.timeout = 0.3\n"
            "threading.Thread(target=t.recv_resp, args=(10,), daemon=True).start()\n"
            "time.sleep(0.1)\n")

    def test_no_service(self):
        with fixed_ports():
            with pytest.raises(ConnectionRefusedError):
                Gorvel()
