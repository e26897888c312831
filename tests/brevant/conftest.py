import numpy as np
import pytest

from src.awg.tessik import Tessik

PAGE = 1024


class RecordingTessik(Tessik):
    """The real AWG board, which also notes the facade's calls of open, readback and close."""

    made = None  # the test's list of every board built

    def __init__(self, host, **options):
        super().__init__(host, **options)
        self.options = options
        self.calls = []
        self.closed = False
        if RecordingTessik.made is not None:
            RecordingTessik.made.append(self)

    def open(self):
        self.calls.append("open")
        return super().open()

    def readback(self, *args, **kwargs):
        self.calls.append("readback")
        return super().readback(*args, **kwargs)

    def close(self):
        self.calls.append("close")
        self.closed = True
        return super().close()


@pytest.fixture
def facade(board_config, board_logger, monkeypatch):
    """make(*args, connect=True, cls=Brevant, **options) -> (facade, fake board): a facade whose board
    (a RecordingTessik named "AWG-T") faces a fake four-channel AWG board over UDP on loopback. The
    logger factory hands out the test's recording logger, `board_logger`, and notes every request in
    the facade's `asked`. A connected facade's peer has forgotten the handshake."""
    from src import brevant
    from tests.peers.awg_board import AwgBoard, UdpAwgBoard
    from tests.peers.hosts import free_local_port

    asked = []

    def factory(**keywords):
        asked.append(keywords)
        return True, board_logger

    monkeypatch.setattr(brevant, "getLogger", factory)
    monkeypatch.setattr(brevant, "Tessik", RecordingTessik)
    boards, peers = [], []
    monkeypatch.setattr(RecordingTessik, "made", boards)

    def make(*args, connect=True, cls=None, **options):
        peer = UdpAwgBoard(AwgBoard(version="v3", readback_length=70, channels=4))
        peers.append(peer)
        board_config.configure({
            "version": "v3", "netif_ip": "127.0.0.1", "netif": "lo",
            "boards": {"AWG-T": {"channels": 4, "socket_type": "kavrel", "ip": peer.address,
                                 "port": free_local_port(), "mac": "00:11:22:33:44:55",
                                 "netif_ip": "127.0.0.1"}}})
        b = (cls or brevant.Brevant)(*args, **options)
        b.asked = asked
        if connect:
            b.connect("AWG-T")
            peer.settle(b.handle)
            peer.board.forget()
        return b, peer

    yield make
    for board in boards:
        if not board.closed:
            board.close()
    for peer in peers:
        peer.close()


def sent(b, peer):
    """Everything the board received since the last look, once it all arrived (the downloads it
    reassembled stay)."""
    records = list(peer.settle(b.handle))
    with peer.board._lock:
        peer.board.log = []
    return records


def image_of(segments, **options):
    """The SRAM bytes a channel holds after a download of `segments` (already normalised samples)."""
    from src.sram import Sram
    from src.wave import Sevrin

    sram = Sram(**options)
    for k, samples in enumerate(segments, 1):
        sram.addWave(Sevrin(np.asarray(samples, dtype=float), "wave%d" % k), 1)
    content = bytes(PAGE) + sram.getSramContent()
    return content + bytes(-len(content) % PAGE), sram


def codes(image, count, start=PAGE):
    """The first `count` 16-bit samples of an image after its reserved first page."""
    return np.frombuffer(image[start:start + 2 * count], dtype="<i2").tolist()


def arrived(peer, kind, count, timeout=5.0):
    """The board's records of one kind once `count` arrived (for sends after which the host closed its
    board, so it cannot settle)."""
    import time

    deadline = time.monotonic() + timeout
    while len(peer.board.records(kind)) < count and time.monotonic() < deadline:
        time.sleep(0.002)
    return peer.board.records(kind)
