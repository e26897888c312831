"""What the VADE tests share: the board name they configure and a transport that fails on purpose."""

HOST = "VADE-T"


class FailingSends:
    """Stands in front of a board's transport and breaks the sends numbered in `broken` (from 0)."""

    def __init__(self, inner, broken=(0,)):
        self.inner, self.broken, self.count = inner, set(broken), 0

    def send(self, payload, *args, **kwargs):
        number, self.count = self.count, self.count + 1
        if number in self.broken:
            raise OSError("link down")
        return self.inner.send(payload, *args, **kwargs)

    def __getattr__(self, name):
        return getattr(self.inner, name)


# A payload of a length no VADE packet has: the fake board records it as "unknown".
MARKER = b"marker"


def sent_so_far(peer, host, count=0):
    """The fake board's records once the `count` packets the host board sent so far have come, checking
    that nothing else came: a marker that the host's own transport sends now arrives after everything it
    sent before (one socket; loopback keeps the order), so it must be the next record. No guessed wait.
    `host` is the board class (a facade's `handle`); for a board whose transport is closed, None: the
    marker then comes from a socket of its own (what the closed one sent was queued at the board when it
    was sent). The marker leaves no trace in the peer's records."""
    import socket
    import time

    if host is None:
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as own:
            own.sendto(MARKER, (peer.address, peer.udp.port))
    else:
        host.send(MARKER)
    deadline = time.monotonic() + 10
    while ("unknown", {"payload": MARKER}) not in peer.board.log:
        assert time.monotonic() < deadline, "the marker never came"
        time.sleep(0.002)
    with peer.board._lock:
        records = list(peer.board.log)
        peer.board.log.remove(("unknown", {"payload": MARKER}))
    with peer.udp._changed:
        peer.udp._received = [entry for entry in peer.udp._received if entry[0] != MARKER]
    assert records[count:] == [("unknown", {"payload": MARKER})], records
    return records[:count]
