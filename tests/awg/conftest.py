import logging

import pytest


@pytest.fixture
def logger():
    """A logger handed to a builder through its `logger` option."""
    return logging.getLogger("tests.awg.builder")


@pytest.fixture
def prefill():
    """Puts recognisable bytes into a builder's payload and returns a copy of them, so a test can
    show that a refused call leaves the payload exactly as it was."""
    def fill(builder, value=0x5A):
        for i in range(len(builder.payload)):
            builder.payload[i] = value
        return bytes(builder.payload)
    return fill


class Tap:
    """Sits between a board and its transport (the board's `_sock` is a plain attribute): records the
    sends and receives, breaks the send after `fail_after` sends, and gives receives that the board
    leaves without a time-out the time-out `recv_timeout`."""

    def __init__(self, inner, fail_after=None, recv_timeout=None):
        self.inner, self.fail_after, self.recv_timeout = inner, fail_after, recv_timeout
        self.sent, self.received = [], []

    def send(self, payload, *args, **kwargs):
        if self.fail_after is not None and len(self.sent) >= self.fail_after:
            raise OSError("link down")
        self.sent.append((payload, args, kwargs))
        return self.inner.send(payload, *args, **kwargs)

    def recv_by_type(self, type_len, timeout=None):
        self.received.append((type_len, timeout))
        if timeout is None and self.recv_timeout is not None:
            timeout = self.recv_timeout
        return self.inner.recv_by_type(type_len, timeout)

    def __getattr__(self, name):
        return getattr(self.inner, name)


@pytest.fixture
def awg(board_config, board_logger):
    """make(version="v3", channels=4, socket_type="kavrel", readback_length=None, own_loggers=False,
    **options) -> (Tessik,
    fake board peer): an AWG board on the UDP transport facing a fake AWG board on loopback. The fake
    board answers readbacks with 72 bytes where the UDP firmware does (not on "v3")."""
    from src.awg.tessik import Tessik
    from tests.peers.awg_board import AwgBoard, UdpAwgBoard
    from tests.peers.hosts import free_local_port

    made = []

    def make(version="v3", channels=4, socket_type="kavrel", readback_length=None, own_loggers=False, **options):
        if readback_length is None:
            readback_length = 72 if socket_type == "kavrel" and version != "v3" else 70
        peer = UdpAwgBoard(AwgBoard(version=version, readback_length=readback_length, channels=channels))
        made.append(peer)
        board_config.configure({
            "version": version, "netif_ip": "127.0.0.1", "netif": "lo",
            "boards": {"AWG-T": {"channels": channels, "socket_type": socket_type, "ip": peer.address,
                                 "port": free_local_port(), "mac": "00:11:22:33:44:55",
                                 "netif_ip": "127.0.0.1"}}})
        if not own_loggers:
            options.setdefault("logger", board_logger)
        board = Tessik("AWG-T", **options)
        made.append(board)
        return board, peer

    yield make
    for thing in reversed(made):
        thing.close()
