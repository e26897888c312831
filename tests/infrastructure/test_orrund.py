"""The board base: configuration, the choice of transport, sending, receiving and scoped use.

The choice of transport is checked with recording transport classes put in place of the transport
modules (what the board builds, with which arguments); the traffic itself runs over the real UDP
transport against a fake board on loopback.
"""
import errno
import logging
import os
import sys
import types

import pytest

from src.infrastructure import orrund as orrund_module
from src.infrastructure.orrund import Orrund
from tests.peers.hosts import claim_board_socket, free_local_port

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(__file__)), "native"))

MAC = "00-11-22-33-44-55"
MAC_BYTES = bytes.fromhex("001122334455")


class Recorder:
    """Stands in for a transport class: records how the board built it and what went through it."""

    def __init__(self, *args, **kwargs):
        self.args, self.kwargs = args, kwargs
        self.sent, self.exits, self.closed, self.ran = [], [], False, False
        self.made.append(self)

    def run(self):
        self.ran = True

    def send(self, payload, *args, **kwargs):
        self.sent.append((payload, args, kwargs))

    def recv_by_type(self, type_len, timeout=None):
        return ("reply", type_len, timeout)

    def recv_batch_by_type(self, type_len, batch_size, timeout=None):
        return self.batch

    def recv_send(self, **kwargs):
        return [kwargs], 1

    def close(self):
        self.closed = True

    def __exit__(self, *exc):
        self.exits.append(exc)
        return False


@pytest.fixture
def transports(monkeypatch):
    """Recording classes in place of the three transport modules; the list of what was built."""
    made = []
    for module, name in (("kavrel", "Kavrel"), ("merrow", "Merrow"), ("pendrel", "Pendrel")):
        fake = types.ModuleType("src.infrastructure." + module)
        setattr(fake, name, type(name, (Recorder,), {"made": made}))
        monkeypatch.setitem(sys.modules, fake.__name__, fake)
    return made


@pytest.fixture
def quiet(board_logger):
    return board_logger


# Every command and receive of a board after close(), each with its arguments.
AFTER_CLOSE = [
    ("send", (b"x",)), ("blindsend", (b"x",)), ("test", ()), ("recv", (70, 0.1)), ("recv_batch", (70, 2, 0.1)),
    ("recv_send_up", (b"x", 70, 1, 0.1)),
]


def assert_closed(b):
    """Each operation of the closed board `b` raises OSError (EBADF) saying that the board is closed,
    and nothing is logged."""
    for name, args in AFTER_CLOSE:
        with pytest.raises(OSError) as failure:
            getattr(b, name)(*args)
        assert failure.value.errno == errno.EBADF and failure.value.strerror == f"board {b.host} is closed", name
    assert b.logger.lines == []


def configure(config, version="v3", top=None, **board):
    """One board "B"; the set-up's interface and address unless `top` says otherwise."""
    table = {"version": version, "netif": "eth-cfg", "netif_ip": "10.0.0.1", "boards": {"B": board}}
    table.update(top or {})
    config.configure(table)


class TestTransportChoice:
    @pytest.mark.parametrize("version,socket_type,board,expect", [
        # v9 always speaks UDP, whatever the socket type says; it keeps MAC and interface too
        ("v9", "merrow", {}, ("Kavrel", ("192.0.2.7", 5001, "10.0.0.1"))),
        ("v3", "kavrel", {}, ("Kavrel", ("192.0.2.7", 5001, "10.0.0.1"))),
        # v7 binds the board's own local address
        ("v7", "kavrel", {"netif_ip": "10.9.9.9"}, ("Kavrel", ("192.0.2.7", 5001, "10.9.9.9"))),
        ("v3", "merrow", {}, ("Merrow", (MAC_BYTES, "eth-cfg"))),
        ("v3", None, {"netif": "eth-board"}, ("Pendrel", (MAC_BYTES, "eth-board"))),
        ("v3", "raw", {"netif": ""}, ("Pendrel", (MAC_BYTES, "eth-cfg"))),
        ("v5", "xyz", {}, ("Pendrel", (MAC_BYTES, "eth-cfg"))),
    ])
    def test_path(self, board_config, transports, quiet, version, socket_type, board, expect):
        configure(board_config, version, socket_type=socket_type, mac=MAC, ip="192.0.2.7", port=5001, **board)
        b = Orrund("B", logger=quiet)
        (made,) = transports
        assert (type(made).__name__, made.args) == expect and b.get_sock() is made is b._sock
        assert b.socket_type == socket_type and b.version == version
        udp = expect[0] == "Kavrel"
        assert made.kwargs == ({} if udp else dict(logger=quiet, **({"host_mac": MAC} if expect[0] == "Pendrel" else {})))
        assert made.ran == (expect[0] == "Pendrel")  # the capture thread runs before the board is returned
        present = {
            "v9": {"host_mac", "src_mac_v9", "netif", "netif_ip", "dst", "port"},
            "Kavrel": {"netif_ip", "dst", "port"},
            "Merrow": {"netif", "dst"},
            "Pendrel": {"host_mac", "netif", "dst"},
        }["v9" if version == "v9" else expect[0]]
        for field in ("host_mac", "src_mac_v9", "netif", "netif_ip", "dst", "port"):
            if field in present:
                getattr(b, field)
            else:
                with pytest.raises(AttributeError, match=field):
                    getattr(b, field)
        if version == "v9":
            assert b.src_mac_v9 == MAC_BYTES and b.host_mac == MAC and b.netif == "eth-cfg"

    @pytest.mark.parametrize("version,rate,channels,expect", [
        ("v3", None, 0, (4, 2e9, 4e-9)),
        ("v5", 0, None, (8, 6.08e9, 32 / 6.08e9)),
        ("v3", 2.4e9, 2, (2, 2.4e9, 8 / 2.4e9)),   # the clock follows a configured rate
        ("v5", 2e9, 4, (4, 2e9, 32 / 2e9)),
    ])
    def test_defaults(self, board_config, transports, quiet, version, rate, channels, expect):
        configure(board_config, version, socket_type="kavrel", ip="192.0.2.7", port=1, samplerate=rate,
                  channels=channels)
        b = Orrund("B", logger=quiet)
        assert (b.n_channels, b.srate, b.clock) == expect and b.host == "B" and b.logger is quiet

    @pytest.mark.parametrize("delay,expect", [(None, 0), (0, 0), ("", ""), (3, 3)])
    def test_delay_replaces_only_nothing(self, board_config, transports, quiet, delay, expect):
        configure(board_config, socket_type="kavrel", ip="192.0.2.7", port=1, delay=delay)
        assert Orrund("B", logger=quiet).delay == expect

    MISSING = "configuration key %s is not set"

    @pytest.mark.parametrize("version,socket_type,cfg,board,options,error", [
        # the key that is missing, and for the MAC why this board needs one
        ("v9", "kavrel", {}, {"mac": None}, {}, MISSING % r"boards\.B\.mac" + r""": a "v9" board \(socket type 'kavrel'\)"""),
        ("v3", "merrow", {}, {"mac": None}, {}, MISSING % r"boards\.B\.mac" + ": socket type 'merrow' reaches .* RPC"),
        ("v3", None, {}, {"mac": None}, {}, MISSING % r"boards\.B\.mac" + ": socket type None is neither"),
        ("v9", "kavrel", {"netif": None}, {}, {}, "需要配置网络接口mac地址: " + MISSING % "netif"),
        ("v3", "merrow", {"netif": None}, {}, {}, "需要配置网络接口mac地址: " + MISSING % "netif"),
        ("v3", None, {"netif": None}, {}, {}, "需要配置网络接口mac地址: " + MISSING % r"boards\.B\.netif \(or netif\)"),
        ("v9", "kavrel", {"netif_ip": None}, {}, {}, "需要配置本地网络接口ip地址: " + MISSING % "netif_ip"),
        ("v3", "kavrel", {"netif_ip": None}, {}, {}, "需要配置本地网络接口ip地址: " + MISSING % "netif_ip"),
        ("v7", "kavrel", {}, {"netif_ip": None}, {}, "需要配置本地网络接口ip地址: " + MISSING % r"boards\.B\.netif_ip"),
        # the options fill in what the configuration lacks
        ("v3", "merrow", {"netif": None}, {}, {"netif": "eth-opt"}, None),
        ("v3", "kavrel", {"netif_ip": None}, {}, {"netif_ip": "10.1.1.1"}, None),
        # v5 and v8 capture boards never fall back to the option
        ("v8", None, {}, {"netif": None}, {"netif": "eth-opt"}, None),
        ("v5", None, {"netif": None}, {}, {}, None),
    ])
    def test_configuration_faults(self, board_config, transports, quiet, version, socket_type, cfg, board,
                                  options, error):
        settings = dict(socket_type=socket_type, mac=MAC, ip="192.0.2.7", port=1)
        settings.update(board)
        configure(board_config, version, cfg, **settings)
        if error:
            with pytest.raises(ValueError, match="^" + error):
                Orrund("B", logger=quiet, **options)
            assert transports == []
            return
        b = Orrund("B", logger=quiet, **options)
        (made,) = transports
        if version in ("v5", "v8"):
            assert b.netif is None and made.args[1] is None
        elif socket_type == "merrow":
            assert made.args[1] == "eth-opt" and "netif" not in made.kwargs  # handed once, as the argument
        else:
            assert made.args[2] == "10.1.1.1"

    def test_logger_pair(self, board_config, transports, monkeypatch):
        configure(board_config, socket_type="merrow", mac=MAC)
        calls = []
        with_handlers = logging.getLogger("tests.orrund.existing")
        with_handlers.handlers[:] = [logging.NullHandler()]
        monkeypatch.setattr(orrund_module, "getLogger", lambda **kw: calls.append(kw) or (False, with_handlers))
        options = {"log_level": "INFO"}
        b = Orrund("B", **options)
        assert calls == [{"name": "B", "log_level": "INFO"}] and b.logger is with_handlers
        assert transports[0].kwargs == {"log_level": "INFO", "logger": with_handlers}
        assert options == {"log_level": "INFO"}  # the caller's options are not changed

        bare = logging.getLogger("tests.orrund.bare")
        monkeypatch.setattr(orrund_module, "getLogger", lambda **kw: (False, bare))
        with pytest.raises(ValueError, match="^Problem creating logger for B$"):
            Orrund("B")
        assert len(transports) == 1

        monkeypatch.setattr(orrund_module, "getLogger", lambda **kw: calls.append(kw) or (True, bare))
        Orrund(host="B")
        assert calls[-1] == {"name": "B", "log_level": "ERROR"}

    def test_only_the_board_name_is_positional(self, board_config, transports, quiet):
        configure(board_config, socket_type="kavrel", ip="192.0.2.7", port=1)
        with pytest.raises(TypeError):
            Orrund("B", "extra", logger=quiet)

    def test_capture_transport_that_cannot_start_is_closed(self, board_config, transports, quiet, monkeypatch):
        configure(board_config, socket_type=None, mac=MAC)

        def refuse(self):
            raise OSError("no capture device")

        monkeypatch.setattr(sys.modules["src.infrastructure.pendrel"].Pendrel, "run", refuse)
        with pytest.raises(OSError, match="no capture device"):
            Orrund("B", logger=quiet)
        assert transports[0].closed


class TestOperations:
    @pytest.fixture
    def board(self, board_config, transports, quiet):
        configure(board_config, socket_type="merrow", mac=MAC)
        b = Orrund("B", logger=quiet)
        return b, transports[0]

    def test_payload_must_be_exact_bytes(self, board):
        b, sock = board
        for send in (b.send, b.blindsend):
            with pytest.raises(AssertionError) as info:
                send(bytearray(b"abc"))
            (reason,) = info.value.args
            assert isinstance(reason, TypeError) and str(reason) == "payload需要为bytes类型"
        assert sock.sent == []

    def test_send_hands_on_extra_arguments(self, board):
        b, sock = board
        b.send(b"x", 7, timeout=0.5)
        b.blindsend(b"y")
        b.test()
        assert sock.sent == [(b"x", (7,), {"timeout": 0.5}), (b"y", (), {}), (b"hello, world!", (), {})]

    def test_send_logs_a_transport_failure(self, board):
        b, sock = board

        def broken(payload, *args, **kwargs):
            raise OSError("link down")

        sock.send = broken
        assert b.send(b"x") is None
        assert b.logger.lines == [("ERROR", "Send packet to board-B failed, because of link down")]
        with pytest.raises(OSError, match="link down"):
            b.blindsend(b"x")

    def test_receives(self, board):
        b, sock = board
        assert b.recv(70) == ("reply", 70, 3) and b.recv(72, None) == ("reply", 72, None)
        sock.batch = [[b"a", b"b"], 2]
        assert b.recv_batch(5, 2) == ([b"a", b"b"], 2)
        for bad, error in (([1, 2, 3], ValueError), (None, TypeError)):
            sock.batch = bad
            with pytest.raises(error):
                b.recv_batch(5, 2)
        assert b.recv_send_up(b"p", 5, 3) == ([{"payload": b"p", "type_len": 5, "batch_size": 3, "timeout": 3,
                                                 "total": 1}], 1)
        b._sock = types.SimpleNamespace(send=sock.send)  # the UDP and capture transports have no recv_send
        with pytest.raises(AttributeError):
            b.recv_send_up(b"p", 5, 3)

    def test_scope(self, board):
        b, sock = board
        assert b.open() is None and b.__enter__() is b
        with pytest.raises(ValueError):
            with b as inside:
                assert inside is b
                raise ValueError("handed to the transport's scope")
        ((exc_type, exc, _tb),) = sock.exits
        assert exc_type is ValueError and str(exc) == "handed to the transport's scope"
        b.close()
        assert sock.closed

    @pytest.mark.parametrize("name,level,logged", [("info", 20, True), ("error", 40, False), ("Debug", 10, True)])
    def test_set_log_level(self, board, name, level, logged):
        b, _ = board
        assert b.setLogLevel(name) is True
        assert b.logger.level == level
        assert b.logger.lines == ([("INFO", "Log level successfully updated to: " + name.upper())] if logged else [])

    def test_set_log_level_refuses_other_names(self, board):
        b, _ = board
        b.setLogLevel("warning")
        with pytest.raises(ValueError, match="^Invalid Log Level: Verbose$"):
            b.setLogLevel("Verbose")
        assert b.logger.level == 30
        assert b.setLogLevel() is True and b.logger.level == 10
        with pytest.raises(AttributeError):
            b.setLogLevel(10)

    def test_transport_is_a_writable_attribute(self, board):
        b, first = board
        other = type(first)()
        b._sock = other
        b.send(b"z")
        assert other.sent == [(b"z", (), {})] and first.sent == []

    def test_closed_board_refuses_every_operation_until_it_has_a_new_transport(self, board):
        b, sock = board
        b.close()
        assert sock.closed
        assert_closed(b)
        assert sock.sent == []
        b.close()  # closing again is harmless
        b._sock = other = type(sock)()
        b.send(b"again")
        assert other.sent == [(b"again", (), {})] and not b.logger.lines


class TestDerivedBoard:
    """A board class derived from Orrund in C++ in another extension module."""

    def test_inherits_the_base(self, board_config, transports, quiet):
        import derived_board

        configure(board_config, socket_type="merrow", mac=MAC)
        b = derived_board.ProbeBoard("B", logger=quiet)
        assert isinstance(b, Orrund) and b.host == "B" and b.dst == MAC_BYTES
        assert b.probe(b"ping", 9) == ("reply", 9, 1.0) and b.probes == 1
        assert transports[0].sent == [(b"ping", (), {})]
        b.note = "boards take new attributes"

    def test_failed_construction_closes_the_transport(self, board_config, transports, quiet):
        import derived_board

        configure(board_config, socket_type="merrow", mac=MAC)
        with pytest.raises(ValueError, match="probe board refused to start"):
            derived_board.ProbeBoard("B", logger=quiet, fail_after_open=True)
        assert transports[0].closed


class TestOverUdp:
    """The real UDP transport against a peer on loopback."""

    @pytest.fixture
    def peer(self, board_config, quiet):
        sock, address = claim_board_socket()
        sock.settimeout(2)
        configure(board_config, "v3", {"netif_ip": "127.0.0.1"}, socket_type="kavrel", ip=address, port=free_local_port())
        b = Orrund("B", logger=quiet)
        yield b, sock
        b.close()
        sock.close()

    def test_commands_and_replies(self, peer):
        b, sock = peer
        b.send(b"cmd", "ignored", timeout=1)
        payload, host = sock.recvfrom(100)
        assert payload == b"cmd"
        sock.sendto(bytes(69), host)
        sock.sendto(bytes(range(70)), host)
        assert b.recv(70) == bytes(range(70))
        assert b.recv(70, 0.2) is None

    def test_after_scope_and_close(self, peer):
        b, sock = peer
        with pytest.raises(ValueError):
            with b:
                raise ValueError("inside")
        b.send(b"still open")  # leaving the scope leaves the UDP socket open
        assert sock.recvfrom(100)[0] == b"still open"
        b.close()
        assert_closed(b)


RPC_KEY = "orrund-test-key"


@pytest.fixture(scope="module")
def services():
    """The RPC transport's two local services on their fixed ports."""
    from tests.peers.rpc_services import RpcServices

    with RpcServices(key=RPC_KEY.encode()) as running:
        yield running


class TestOverRpc:
    """The real RPC transport through its two local services, bridged to a fake UDP board."""

    @pytest.fixture
    def peer(self, services, board_config, quiet, monkeypatch):
        from tests.peers.rpc_services import KEY_VARIABLE
        from tests.peers.udp_board import UdpBoard

        monkeypatch.setenv(KEY_VARIABLE, RPC_KEY)
        with UdpBoard() as fake:
            services.attach(fake, MAC_BYTES)
            configure(board_config, "v3", {"netif": "lo"}, socket_type="merrow", mac=MAC)
            b = Orrund("B", logger=quiet)
            yield b, fake, services
            b.close()

    def test_commands_and_replies(self, peer):
        b, fake, services = peer
        fake.reply_with(lambda payload, sender: [b"R" * 7] if payload == b"ask" else None)
        b.send(b"cmd")
        (frame,) = services.wait_sent(MAC_BYTES, 1)
        assert frame[:6] == MAC_BYTES and frame[12:] == bytes([0, 3]) + b"cmd"
        assert b.recv_send_up(b"ask", 7, 1, timeout=2) == ([b"R" * 7], 1)
        assert b.get_sock().dst == MAC_BYTES and b.netif == "lo"

    def test_after_close(self, peer):
        b, fake, services = peer
        before = services.sent(MAC_BYTES)
        b.close()
        assert_closed(b)
        assert services.sent(MAC_BYTES) == before


def test_board_module_loads_without_transports():
    import subprocess

    code = ("import sys, src.infrastructure.orrund as o;"
            "print(o.LEGECY_BASE, o.RFSOC_BASE, sorted(m for m in sys.modules if m.split('.')[-1] in "
            "('kavrel', 'merrow', 'pendrel')))")
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True)
    assert out.stdout.split() == ["8", "32", "[]"]


def test_reference_cycles_through_boards_are_freed():
    from tests.leakcheck import assert_no_leaks_at_exit

    assert_no_leaks_at_exit(
        "import gc, sys, types\n"
        "sys.path.insert(0, 'tests/native')\n"
        "m = types.ModuleType('src.infrastructure.merrow')\n"
        "class Merrow:\n"
        "    def __init__(self, *a, **k): pass\n"
        "m.Merrow = Merrow\n"
        "sys.modules[m.__name__] = m\n"
        "from src.infrastructure import config\n"
        "config.configure({'netif': 'x', 'boards': {'B': {'socket_type': 'merrow', 'mac': '00:11:22:33:44:55'}}})\n"
        "from src.infrastructure.orrund import Orrund\n"
        "import derived_board\n"
        "b = Orrund('B'); b._sock.board = b; b.me = b\n"
        "d = derived_board.ProbeBoard('B'); d.probes = d\n"
        "del b, d\n"
        "gc.collect()\n"
    )
