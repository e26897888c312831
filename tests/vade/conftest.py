import logging

import pytest

from tests.support.vade import HOST


class _Collect(logging.Handler):
    def __init__(self):
        super().__init__(logging.DEBUG)
        self.messages = []

    def emit(self, record):
        self.messages.append(record.getMessage())


@pytest.fixture
def log():
    """A logger to hand to an editor, and the list of messages it received."""
    logger = logging.getLogger("tests.vade.editor")
    logger.propagate = False
    logger.setLevel(logging.INFO)
    handler = _Collect()
    logger.addHandler(handler)
    yield logger, handler.messages
    logger.removeHandler(handler)




@pytest.fixture
def vade_peer(board_config):
    """make(version="v3", socket_type="kavrel", board=None, host=HOST) -> UdpVadeBoard: a fake VADE
    board on its own loopback address, configured as board `host` on the UDP transport."""
    from tests.peers.hosts import free_local_port
    from tests.peers.vade_board import UdpVadeBoard

    made = []

    def make(version="v3", socket_type="kavrel", board=None, host=HOST):
        peer = UdpVadeBoard(board)
        made.append(peer)
        board_config.configure({
            "version": version, "netif_ip": "127.0.0.1", "netif": "lo",
            "boards": {host: {"socket_type": socket_type, "ip": peer.address, "port": free_local_port(),
                              "mac": "00:11:22:33:44:55", "netif_ip": "127.0.0.1"}}})
        return peer

    yield make
    for peer in made:
        peer.close()


@pytest.fixture
def closing():
    """closing(board_or_facade) -> it; its transport is closed after the test."""
    made = []

    def track(thing):
        made.append(thing)
        return thing

    yield track
    for thing in made:
        getattr(thing, "handle", thing).close()
