"""The relay envelope, the MAC conversions, relay mode over boards and the raw endpoint Transit."""
import os
import socket
import struct
import subprocess
import sys
import time
import types

import pytest

from src.infrastructure import transparent
from src.infrastructure.transparent import MacFromBytes, MacToBytes, Transit, Transparent
from tests.peers.hosts import free_local_port
from tests.peers.rawboard import RawBoardPeer, frame as raw_frame

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

BOARD = bytes.fromhex("001a2b3c4d5e")
OWN = bytes.fromhex("02aabbccddee")
RELAY = bytes.fromhex("667788990aab")


@pytest.fixture
def relay_config(board_config):
    board_config.configure(transparent={MacFromBytes(BOARD): MacFromBytes(RELAY)})
    return board_config


@pytest.mark.parametrize(
    "given, text",
    [(BOARD, "00:1a:2b:3c:4d:5e"), (b"", ""), (b"\x01\xff\x10", "01:ff:10")],
)
def test_mac_from_bytes(given, text):
    assert MacFromBytes(given) == text


@pytest.mark.parametrize(
    "given, result",
    [
        ("00:1A:2b:3C:4d:5E", BOARD),
        ("1:2:3", b"\x01\x02\x03"),
        ("00-1a-2b-3c-4d-5e", ValueError),
        ("00::11", ValueError),
        ("1ff:00", OverflowError),
        ("-1:00", OverflowError),
        (None, TypeError),
        (b"00:11", TypeError),
    ],
)
def test_mac_to_bytes(given, result):
    if isinstance(result, type):
        with pytest.raises(result):
            MacToBytes(given)
    else:
        assert MacToBytes(given) == result


@pytest.mark.parametrize("given", [bytearray(BOARD), None, "00:1a"])
def test_mac_from_bytes_takes_bytes_only(given):
    with pytest.raises(TypeError):
        MacFromBytes(given)


def test_pack_wraps_the_whole_frame(relay_config):
    inner = BOARD + OWN + b"\x00\x06" + b"123456"
    frame = Transparent.pack(BOARD, OWN, inner)
    assert len(frame) == 54
    assert frame == RELAY + OWN + b"\x00\x14" + b"CDTP" + bytes(6) + b"\x00\x00" + bytes(8) + inner
    assert frame[14:34] == Transparent.CDTP_FLAG  # a zero time-out leaves the flag as it is


@pytest.mark.parametrize("timeout, field", [(0.2, 1), (3, 3), (2.5, 3), (2.0, 2), (-0.5, 0), (65535, 65535)])
def test_pack_rounds_the_time_out_up(relay_config, timeout, field):
    by_keyword = Transparent.pack(BOARD, OWN, b"x", timeout=timeout)
    by_position = Transparent.pack(BOARD, OWN, b"x", timeout, "ignored", also="ignored")
    assert by_keyword == by_position
    assert by_keyword[24:26] == struct.pack(">H", field)


@pytest.mark.parametrize(
    "call, error",
    [
        (lambda: Transparent.pack(BOARD, OWN, b"x", timeout=65535.5), OverflowError),
        (lambda: Transparent.pack(BOARD, OWN, b"x", timeout="2"), TypeError),
        (lambda: Transparent.pack(bytearray(BOARD), OWN, b"x"), TypeError),
        (lambda: Transparent.pack(OWN, OWN, b"x"), TypeError),  # no relay for that board
        (lambda: Transparent.pack(BOARD, OWN, bytes(65536)), struct.error),
    ],
)
def test_pack_failures(relay_config, call, error):
    with pytest.raises(error):
        call()


def test_pack_pads_a_short_relay_mac(board_config):
    board_config.configure(transparent={MacFromBytes(BOARD): "1:2:3"})
    assert Transparent.pack(BOARD, OWN, b"x")[:6] == b"\x01\x02\x03\x00\x00\x00"


def test_unpack():
    assert Transparent.unpack([]) == []
    assert Transparent.unpack([bytes(range(40)), bytes(30), bytes(34)]) == [bytes(range(34, 40)), b"", b""]
    with pytest.raises(TypeError):
        Transparent.unpack([b"x" * 40, 7])


# ---- relay mode over boards ---------------------------------------------------------------------------


class Sock:
    transparency = False


class Board:
    """Stands in for the board base: a board has `host_mac` (capture path) and its transport."""

    def __init__(self, host_mac=None):
        if host_mac is not None:
            self.host_mac = host_mac
        self.sock = Sock()

    def get_sock(self):
        return self.sock


class Driver:
    def __init__(self, board):
        self.handle = board


class OtherFacade:
    def __init__(self, board):
        self.handle = board


@pytest.fixture
def board_classes(monkeypatch):
    """The board base and AWG driver modules, standing in for the real ones for the device test."""
    orrund = types.ModuleType("src.infrastructure.orrund")
    orrund.Orrund = Board
    balmor = types.ModuleType("src.balmor")
    balmor.Balmor = Driver
    monkeypatch.setitem(sys.modules, "src.infrastructure.orrund", orrund)
    monkeypatch.setitem(sys.modules, "src.balmor", balmor)


def test_device_test(board_classes):
    board, other = Board("00:1a:2b:3c:4d:5e"), Board("00:11:22:33:44:55")
    assert Transparent(board).handles == [board]
    assert Transparent(Driver(other)).handles == [other]
    assert Transparent([board, Driver(other), "text", [board], board]).handles == [board, other, board]
    for nothing in [(board, other), OtherFacade(board), "board", None]:
        assert Transparent(nothing).handles == []


def test_enable_switches_only_boards_behind_a_relay(board_classes, board_config):
    plain, relayed, udp = Board("00:11:22:33:44:55"), Board("00-1A-2B-3C-4D-5E"), Board()
    board_config.configure(transparent={"00:1a:2b:3c:4d:5e": MacFromBytes(RELAY)})
    relay = Transparent([udp, plain, relayed])
    relayed.sock.transparency = False
    assert relay.enable() is None
    assert (udp.sock.transparency, plain.sock.transparency, relayed.sock.transparency) == (False, False, True)
    plain.sock.transparency = True
    relay.enable()
    assert plain.sock.transparency is True  # enable never clears a flag
    relay.disable()
    assert (udp.sock.transparency, plain.sock.transparency, relayed.sock.transparency) == (False, False, False)


def test_scope_switches_relay_mode_on_and_off(board_classes, board_config):
    board = Board("00:1a:2b:3c:4d:5e")
    board_config.configure(transparent={"00:1a:2b:3c:4d:5e": MacFromBytes(RELAY)})
    relay = Transparent(board)
    with pytest.raises(ValueError):
        with relay as bound:
            assert bound is None and board.sock.transparency is True
            raise ValueError("inside the scope")
    assert board.sock.transparency is False
    assert relay(1, 2, key=3) is None


def test_transports_load_without_the_board_modules():
    """The relay module loads the board modules only when a relay object is built."""
    script = ("import sys; import src.infrastructure.pendrel, src.infrastructure.kelvo; "
              "print('src.infrastructure.orrund' in sys.modules, 'src.balmor' in sys.modules)")
    out = subprocess.run([sys.executable, "-c", script], cwd=ROOT, capture_output=True, text=True, check=True)
    assert out.stdout.split() == ["False", "False"]


@pytest.mark.parametrize("version, socket_type, switched", [("v9", None, True), ("v3", "kavrel", False)])
def test_boards_on_the_udp_transport(board_config, board_logger, version, socket_type, switched):
    """A "v9" board keeps its MAC: relay mode is switched on its transport (and changes nothing there);
    a board on the UDP transport by socket type has none and is skipped."""
    from src.infrastructure.orrund import Orrund

    board_config.configure({"version": version, "netif": "lo", "netif_ip": "127.0.0.1",
                            "boards": {"U": {"mac": "00-1A-2B-3C-4D-5E", "ip": "127.0.0.1", "port": free_local_port(),
                                             "socket_type": socket_type}},
                            "transparent": {"00:1a:2b:3c:4d:5e": MacFromBytes(RELAY)}})
    board = Orrund("U", logger=board_logger)
    try:
        relay = Transparent([board])
        assert relay.handles == [board]
        relay.enable()
        assert getattr(board.get_sock(), "transparency", False) is switched
        relay.disable()
        assert board.get_sock().transparency is False
    finally:
        board.close()


# ---- Transit ------------------------------------------------------------------------------------------


def next_frame(endpoint, interface, want, seconds=10):
    """The next frame that arrives on `interface` from outside and that `want` accepts (the endpoint
    sees the frames of every interface of the host meanwhile)."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        head, kind, payload, address = endpoint.receive()
        if address[0] == interface and address[2] != 4 and want(head + kind + payload):
            return head, kind, payload, address
    raise AssertionError("no such frame")


@pytest.fixture
def jumbo_pair():
    from tests.peers import netns_pair

    if netns_pair.missing_reason():
        pytest.skip(netns_pair.missing_reason())
    with netns_pair.VethPair(mtu=9000) as pair:
        yield pair


def test_transit_sends_plain_frames(veth_pair):
    with RawBoardPeer(veth_pair) as board:
        endpoint = Transit(veth_pair.near)
        assert endpoint.net_interface == veth_pair.near
        assert endpoint.send(board.mac, veth_pair.near_mac, b"") is None
        endpoint.send(board.mac, veth_pair.near_mac, b"abc")
        endpoint.send(board.mac[:4], veth_pair.near_mac, b"d")
        frames = board.wait_received(2)
        assert frames[0] == board.mac + veth_pair.near_mac + b"\x00\x03abc"
        assert frames[1] == board.mac[:4] + b"\0\0" + veth_pair.near_mac + b"\x00\x01d"
        assert len(frames) == 2


def test_transit_receives_frames_split(jumbo_pair):
    """The endpoint listens on every interface, so it is made inside the pair's namespace, where only
    this test's frames pass (the host's own interfaces may carry any amount of traffic)."""
    far, near_mac = jumbo_pair.far, jumbo_pair.near_mac
    endpoint = jumbo_pair.in_namespace(lambda: Transit(far))
    with socket.socket(socket.AF_PACKET, socket.SOCK_RAW) as near:
        near.bind((jumbo_pair.near, 0))
        near.send(raw_frame(jumbo_pair.far_mac, near_mac, b"z" * 8000))
    # interface names are looked up in the namespace the receive runs in
    head, kind, payload, address = jumbo_pair.in_namespace(
        lambda: next_frame(endpoint, far, lambda f: f[6:12] == near_mac))
    assert head == jumbo_pair.far_mac + near_mac and kind == struct.pack(">H", 8000)
    assert payload == b"z" * 8000  # a jumbo frame comes back whole
    assert address[0] == far and address[4] == near_mac


def test_transit_on_an_unknown_interface():
    if sys.platform != "linux":
        pytest.skip("packet sockets are Linux's")
    with pytest.raises((OSError, TypeError)):
        Transit("no-such-if0")
    with pytest.raises(TypeError):
        Transit(None)
