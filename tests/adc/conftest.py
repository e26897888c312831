import pytest


class Tap:
    """Sits between a board and its transport (the board's `_sock` is a plain attribute): records the
    payloads sent, and fails when two threads are inside `send` at once (each send takes `hold`
    seconds, with the interpreter released, so an unguarded overlap would show)."""

    def __init__(self, inner, hold=0.0, fail_after=None):
        import threading

        self.inner, self.hold, self.fail_after = inner, hold, fail_after
        self.sent, self.overlaps, self._inside = [], 0, 0
        self._count = threading.Lock()

    def send(self, payload, *args, **kwargs):
        import time

        if self.fail_after is not None and len(self.sent) >= self.fail_after:
            raise OSError("link down")
        with self._count:
            self._inside += 1
            self.overlaps += self._inside > 1
        try:
            time.sleep(self.hold)
            self.sent.append(payload)
            return self.inner.send(payload, *args, **kwargs)
        finally:
            with self._count:
                self._inside -= 1

    def __getattr__(self, name):
        return getattr(self.inner, name)


@pytest.fixture
def adc(board_config, board_logger):
    """make(version="v3", socket_type="kavrel", channels=None, samplerate=0, period=4.0,
    readback_length=72, board=None, **options) -> (Prennik, UdpAdcBoard): an ADC board on the UDP
    transport facing a fake ADC board on loopback."""
    from src.adc.prennik import Prennik
    from tests.peers.adc_board import AdcBoard, UdpAdcBoard
    from tests.peers.hosts import free_local_port

    made = []

    def make(version="v3", socket_type="kavrel", channels=None, samplerate=0, period=4.0, readback_length=72,
             board=None, **options):
        board = board or AdcBoard(version=version, readback_length=readback_length,
                                  sampling_rate=options.get("sampling_rate", 2.56))
        peer = UdpAdcBoard(board)
        made.append(peer)
        board_config.configure({
            "version": version, "netif_ip": "127.0.0.1", "netif": "lo",
            "boards": {"ADC": {"channels": channels, "socket_type": socket_type, "ip": peer.address,
                               "port": free_local_port(), "samplerate": samplerate, "period": period,
                               "mac": "02:00:00:00:00:01"}}})
        options.setdefault("logger", board_logger)
        adc_board = Prennik("ADC", **options)
        made.append(adc_board)
        return adc_board, peer

    yield make
    for thing in reversed(made):
        thing.close()
