import numpy as np
import pytest

PAGE = 1024


@pytest.fixture
def facade(board_config, board_logger, monkeypatch):
    """make(version="v3", channels=4, socket_type="kavrel", cls=Balmor, **options) -> (facade, fake board): an AWG
    facade on the UDP transport facing a fake AWG board on loopback. The facade's logger (the one the
    logger factory hands out for the board) is the test's recording logger, `board_logger`."""
    from src import balmor
    from tests.peers.awg_board import AwgBoard, UdpAwgBoard
    from tests.peers.hosts import free_local_port

    asked = []

    def factory(**keywords):
        asked.append(keywords)
        return True, board_logger

    monkeypatch.setattr(balmor, "getLogger", factory)
    made = []

    def make(version="v3", channels=4, socket_type="kavrel", cls=None, **options):
        readback_length = 72 if socket_type == "kavrel" and version != "v3" else 70
        peer = UdpAwgBoard(AwgBoard(version=version, readback_length=readback_length, channels=channels))
        made.append(peer)
        board_config.configure({
            "version": version, "netif_ip": "127.0.0.1", "netif": "lo",
            "boards": {"AWG-T": {"channels": channels, "socket_type": socket_type, "ip": peer.address,
                                 "port": free_local_port(), "mac": "00:11:22:33:44:55",
                                 "netif_ip": "127.0.0.1"}}})
        b = (cls or balmor.Balmor)("AWG-T", **options)
        b.asked_logger = asked
        made.append(b.handle)
        return b, peer

    yield make
    for thing in reversed(made):
        thing.close()


def served(log):
    """(kind, channel) of every record the fake board decoded, in arrival order."""
    return [(kind, record["channel"]) for kind, record in log if isinstance(record, dict) and "channel" in record]


def channel_road(log, channel):
    """The kinds of record that reached one channel, with consecutive repeats (pages) folded."""
    kinds = []
    for kind, ch in served(log):
        if ch == channel and (not kinds or kinds[-1] != kind):
            kinds.append(kind)
    return kinds


def image_of(b, waves, pkt=PAGE):
    """The SRAM bytes the board holds after a download of `waves` (Sevrin objects) laid out by the facade."""
    from src.sram import Sram

    sram = Sram(samplerate=b.srate, clock=b.clock)
    for w in waves:
        sram.addWave(w, 1)
    content = bytes(PAGE) + sram.getSramContent()
    return content + bytes(-len(content) % pkt), sram


def ramp(n, lo=-0.5, hi=0.5):
    return np.linspace(lo, hi, n)


def arrived(peer, count, timeout=5.0):
    """The board's records once `count` have arrived (for sends after which the host closed its socket)."""
    import time

    deadline = time.monotonic() + timeout
    while len(peer.board.log) < count and time.monotonic() < deadline:
        time.sleep(0.002)
    return peer.board.kinds()
