"""What the fake boards' logic shares: a record of every payload received, decoded by the board's own
`_decode(payload) -> (kind, decoded, replies)`, under one lock (the wire adapters call from their
threads)."""
import threading


class BoardLogic:
    def __init__(self):
        self._lock = threading.Lock()
        self.log = []  # (kind, decoded) in arrival order

    def kinds(self):
        return [kind for kind, _ in self.log]

    def records(self, kind):
        return [decoded for k, decoded in self.log if k == kind]

    def handle(self, payload):
        """Decodes and records one payload; returns the board's replies."""
        payload = bytes(payload)
        with self._lock:
            kind, decoded, replies = self._decode(payload)
            self.log.append((kind, decoded))
            return replies

    def _decode(self, payload):
        raise NotImplementedError
