import pytest


@pytest.fixture
def factory(facade_logger):
    """The facade's logger factory answers with the test's logger; the list holds its keywords."""
    import src.corvell as corvell_module

    return facade_logger(corvell_module)


@pytest.fixture
def corvell(board_config, factory):
    """make(version="v5", board=None, readback_length=72, **options) -> (Corvell, UdpAdcBoard): the
    facade of a fake ADC board on its own loopback address, on the UDP transport. The fake board
    starts a demodulation run once all six channels are programmed."""
    from src.corvell import Corvell
    from tests.peers.adc_board import AdcBoard, UdpAdcBoard
    from tests.peers.hosts import free_local_port

    made = []

    def make(version="v5", board=None, readback_length=72, **options):
        board = board or AdcBoard(version=version, readback_length=readback_length)
        board.demod_registers = 6
        peer = UdpAdcBoard(board)
        made.append(peer)
        board_config.configure({
            "version": version, "netif_ip": "127.0.0.1", "netif": "lo",
            "boards": {"ADC-F": {"socket_type": "kavrel", "ip": peer.address, "port": free_local_port(),
                              "samplerate": 0, "period": 4.0, "mac": "02:00:00:00:00:01"}}})
        facade = Corvell("ADC-F", **options)
        made.append(facade)
        return facade, peer

    yield make
    for thing in reversed(made):
        if hasattr(thing, "handle"):
            # Writes the board's pool may still be sending go out before its transport closes.
            thing.handle.executor.shutdown(wait=True)
            thing = thing.handle
        thing.close()
