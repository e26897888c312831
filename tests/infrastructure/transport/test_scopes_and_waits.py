"""Every class with a scope lets the exception raised inside it (Ctrl-C included) go on to the script,
and every transport's long receive answers Ctrl-C.

Each case builds the object on what its construction needs (a fake board, a local service, a veth
pair); what leaving the scope closes or leaves open is checked by each class's own tests.
"""
import logging
import types

import pytest

from tests.peers import netns_pair
from tests.peers.hosts import free_local_port
from tests.peers.rpc_services import KEY_VARIABLE, RpcServices
from tests.peers.tcp_service import TcpService
from tests.peers.udp_board import UdpBoard

BOARD = bytes.fromhex("0a0b0c0d0e0f")
KEY = "scope-test-key"
LOGGER = logging.getLogger("tests.scopes")


@pytest.fixture
def eth(interfaces, monkeypatch):
    interfaces({"eth0": ["02:00:00:00:00:01"]})
    monkeypatch.setenv(KEY_VARIABLE, KEY)


@pytest.fixture
def rpc_board(eth):
    with RpcServices(key=KEY.encode()) as services, UdpBoard() as board:
        services.attach(board, BOARD)
        yield board


@pytest.fixture
def udp_peer():
    with UdpBoard(port=5081) as peer:
        yield peer


@pytest.fixture
def tcp_service():
    with TcpService() as service:
        yield service


@pytest.fixture
def near(veth_pair):
    return veth_pair.near


@pytest.fixture
def udp_board_config(board_config):
    board_config.configure({"version": "v3", "netif": "lo", "netif_ip": "127.0.0.1", "boards": {"B": {
        "socket_type": "kavrel", "ip": "127.0.0.1", "port": free_local_port(), "mac": "00-11-22-33-44-55",
        "channels": 4, "samplerate": 2e9, "period": 4e-9, "delay": 0}}})


@pytest.fixture
def windows_seam(monkeypatch, veth_pair):
    from src.infrastructure import haldrun

    monkeypatch.setattr(haldrun, "platform", types.SimpleNamespace(system=lambda: "Windows"))
    monkeypatch.setattr(haldrun, "get_device_name", lambda mac: veth_pair.near)
    return veth_pair


def lunder(ctx):
    from src.infrastructure.lunder import Lunder
    return Lunder(BOARD, "eth0")


def kavrel(ctx):
    from src.infrastructure.kavrel import Kavrel
    return Kavrel("127.0.0.1", 0, "127.0.0.1")


def pellane(ctx):
    from src.infrastructure.pellane import Pellane
    return Pellane(ctx["udp_peer"].address, str(free_local_port()), "127.0.0.1", logger=LOGGER)


def gorvel(ctx):
    from src.infrastructure.gorvel import Gorvel
    return Gorvel()


def merrow(ctx):
    from src.infrastructure.merrow import Merrow
    return Merrow(BOARD, "eth0", logger=LOGGER)


def kelvo(ctx):
    from src.infrastructure.kelvo import Kelvo
    return Kelvo(BOARD, ctx["near"], logger=LOGGER)


def pendrel(ctx):
    from src.infrastructure.pendrel import Pendrel
    transport = Pendrel(BOARD, ctx["near"], logger=LOGGER)
    transport.run()
    return transport


def haldrun(ctx):
    from src.infrastructure.haldrun import Haldrun
    pair = ctx["windows_seam"]
    receiver = Haldrun(pair.far_mac, pair.near, host_mac=pair.far_mac.hex(":"), logger=LOGGER)
    receiver.run()
    return receiver


def pcap_handler(ctx):
    from src.infrastructure.pcap import PcapHandler
    return PcapHandler(ctx["near"], None)


def pcap_handler_myri(ctx):
    from src.infrastructure.tolvar import PcapHandlerMyri
    return PcapHandlerMyri(ctx["near"], None)


def transparent(ctx):
    from src.infrastructure.orrund import Orrund
    from src.infrastructure.transparent import Transparent
    return Transparent(Orrund("B", logger=LOGGER))


def board(module, name):
    def make(ctx):
        import importlib
        return getattr(importlib.import_module(module), name)("B", logger=LOGGER)
    return make


# (label, what construction needs, how to build it)
SCOPES = [
    ("Lunder", ["eth"], lunder),
    ("Kavrel", [], kavrel),
    ("Pellane", ["udp_peer"], pellane),
    ("Gorvel", ["tcp_service"], gorvel),
    ("Merrow", ["rpc_board"], merrow),
    ("Kelvo", ["near"], kelvo),
    ("Pendrel", ["near"], pendrel),
    ("Haldrun", ["windows_seam"], haldrun),
    ("PcapHandler", ["near"], pcap_handler),
    ("PcapHandlerMyri", ["near"], pcap_handler_myri),
    ("Transparent", ["udp_board_config"], transparent),
    ("Orrund", ["udp_board_config"], board("src.infrastructure.orrund", "Orrund")),
    ("Tessik", ["udp_board_config"], board("src.awg.tessik", "Tessik")),
    ("Prennik", ["udp_board_config"], board("src.adc.prennik", "Prennik")),
    ("Dunbrel", ["udp_board_config"], board("src.vade.dunbrel", "Dunbrel")),
    ("Grenlow", ["udp_board_config"], board("src.vade.grenlow", "Grenlow")),
]


@pytest.mark.parametrize("needs, make", [pytest.param(n, m, id=label) for label, n, m in SCOPES])
@pytest.mark.parametrize("error", [ZeroDivisionError, KeyboardInterrupt])
def test_the_exception_raised_inside_a_scope_goes_on(request, needs, make, error):
    if any(need in ("near", "windows_seam") for need in needs) and netns_pair.missing_reason():
        pytest.skip(netns_pair.missing_reason())
    obj = make({need: request.getfixturevalue(need) for need in needs})
    try:
        with pytest.raises(error) as raised:
            with obj:
                raise error("inside the scope")
        assert raised.value.args == ("inside the scope",)
        assert not obj.__exit__(error, raised.value, raised.value.__traceback__)
    finally:
        if hasattr(obj, "close"):
            obj.close()
        elif hasattr(obj, "disable"):
            obj.disable()


# ---- Ctrl-C during a receive that would wait long ------------------------------------------------

# (label, what construction needs, how to build it, the receive: None where it takes no time-out)
WAITS = [
    ("Kavrel batch", [], kavrel, lambda t: t.recv_batch_by_type(70, 10, None)),
    ("Kavrel single", [], kavrel, lambda t: t.recv_by_type(70, 60)),
    ("Pellane", ["udp_peer"], pellane, lambda t: t.recv(100, 60)),
    ("Gorvel", ["tcp_service"], gorvel, lambda t: (setattr(t, "timeout", 60), t.recv_resp(4))),
    ("Kelvo batch", ["near"], kelvo, lambda t: t.recv_batch_by_type(70, 10, None)),
    ("Pendrel batch", ["near"], pendrel, lambda t: t.recv_batch_by_type(70, 10, None)),
    ("Haldrun batch", ["windows_seam"], haldrun, lambda t: t.recv_batch_by_type(70, 10, 60)),
]


@pytest.mark.parametrize("needs, make, wait", [pytest.param(n, m, w, id=label) for label, n, m, w in WAITS])
def test_ctrl_c_ends_a_long_receive_and_the_transport_stays_usable(request, needs, make, wait):
    from tests.interrupting import assert_interrupted

    if any(need in ("near", "windows_seam") for need in needs) and netns_pair.missing_reason():
        pytest.skip(netns_pair.missing_reason())
    transport = make({need: request.getfixturevalue(need) for need in needs})
    try:
        assert_interrupted(lambda: wait(transport))
        assert_interrupted(lambda: wait(transport))  # and again: nothing was left behind
    finally:
        getattr(transport, "close", lambda: None)()
