"""VADE boards and the facade on the RPC transport: frames through the two local services (started here
on their fixed ports) to a fake VADE board."""
import collections
import os
import time

import pytest

from tests.support.vade import HOST
from src.infrastructure import netif
from src.ostrand import Ostrand
from src.vade.dunbrel import Dunbrel
from src.vade.grenlow import Grenlow
from tests.peers.rpc_services import KEY_VARIABLE, RpcServices
from tests.peers.vade_board import UdpVadeBoard, VadeBoard

KEY = "vade-test-key"
Addr = collections.namedtuple("Addr", "family address netmask broadcast ptp")


class Spy:
    """Stands in front of a transport and notes the keywords of each combined receive-and-send."""

    def __init__(self, inner, calls):
        self.inner, self.calls = inner, calls

    def recv_send(self, **keywords):
        self.calls.append(keywords)
        return self.inner.recv_send(**keywords)

    def __getattr__(self, name):
        return getattr(self.inner, name)


@pytest.fixture(scope="module")
def services():
    with RpcServices(key=KEY.encode()) as s:
        yield s


@pytest.fixture
def rpc_peer(services, board_config, monkeypatch):
    """make(version="v3", board=None) -> UdpVadeBoard: a fake VADE board reached through the services,
    configured as board HOST on socket type "merrow"."""
    monkeypatch.setenv(KEY_VARIABLE, KEY)
    monkeypatch.setattr(netif, "net_if_addrs", lambda: {"eth0": [Addr(0, "02:00:00:00:00:01", None, None, None)]})
    made = []

    def make(version="v3", board=None):
        peer = UdpVadeBoard(board)
        made.append(peer)
        # A MAC of its own: the services keep each MAC's queue, with lists a closed transport left behind.
        mac = bytes([0x0a]) + os.urandom(5)
        services.attach(peer.udp, mac)
        board_config.configure({"version": version, "netif": "eth0",
                                "boards": {HOST: {"socket_type": "merrow", "mac": mac.hex(":")}}})
        return peer

    yield make
    for peer in made:
        peer.close()


def test_current_board_reads_back_by_the_combined_road(rpc_peer, closing, board_logger):
    peer = rpc_peer(board=VadeBoard(version=3, count=10000))
    board = closing(Dunbrel(HOST, logger=board_logger))
    assert type(board._sock).__name__ == "Merrow"
    calls = []
    board._sock = Spy(board._sock, calls)
    assert board.readback(timeout=0.1) == {"version": "3", "count": 10000}
    assert calls == [{"payload": b"\x00\x00\x00\x01\x00\x00\x00", "type_len": 70, "batch_size": 1, "timeout": 3,
                      "total": 1}]
    board.setBias(2, 1.0)
    assert peer.wait_packets(2)[1] == ("registry", {"channel": 2, "mode": 2, "bias": 104857, "trigger_times": 0,
                                                    "reserved": bytes(9)})


def test_current_board_on_a_silent_board_gives_none(rpc_peer, closing, board_logger):
    peer = rpc_peer()
    peer.board.mute = True
    board = closing(Dunbrel(HOST, logger=board_logger))
    started = time.monotonic()
    assert board.readback(timeout=0.1) is None  # the time-out argument plays no part on this road
    assert time.monotonic() - started > 2.5


def test_hardware_1_0_registers_its_receive_before_the_request(rpc_peer, closing, board_logger):
    peer = rpc_peer("v6", VadeBoard(version=1, count=2))  # answers at once
    board = closing(Grenlow(HOST, logger=board_logger))
    board.setBias(3, -1.0)
    board.play()
    assert board.readback() == {"version": 1, "count": b"\x02\x00\x00\x00"}
    registry = peer.board.records("registry")
    assert registry[0]["modes"][2] == 2 and registry[0]["biases"][2] == -104858 and registry[1]["readback"] == 1


def test_facade_handshake_and_close(rpc_peer, closing, monkeypatch, board_logger):
    import src.ostrand as ostrand_module

    monkeypatch.setattr(ostrand_module, "getLogger", lambda **k: (True, board_logger))
    peer = rpc_peer()
    ostrand = Ostrand(HOST)
    ostrand.open()
    ostrand.setDynamicBias(1, [0.5, -0.5], [400, 400], trigger_times=3)
    ostrand.close()
    kinds = [kind for kind, _ in peer.wait_packets(3)]
    assert kinds == ["control", "memory", "registry"]
    assert ("INFO", "设备初始化成功，可以连接至设备") in board_logger.lines
    assert board_logger.lines[-1] == ("INFO", "设备[%s]关闭" % HOST)
