"""Boards with no fake board behind them, for the tables of hostile cases (tests/support/hostile.py):
the configuration of one board on loopback, and a transport that answers from what it was given."""


def configure(host, version="v3", socket_type="kavrel", **settings):
    """Makes `host` the one board of the configuration: UDP on loopback, a local port of the system's
    choosing, 4 channels unless `settings` say otherwise."""
    from src.infrastructure import config

    board = {"channels": 4, "socket_type": socket_type, "ip": "127.0.0.1", "port": 0, "mac": "02:00:00:00:00:01",
             "netif_ip": "127.0.0.1"}
    board.update(settings)
    config.configure({"version": version, "netif_ip": "127.0.0.1", "netif": "lo", "boards": {host: board}})


class Link:
    """A board's transport that keeps what is sent and answers every receive with `reply` (one packet) or
    `payloads` (a batch)."""

    def __init__(self, reply=None, payloads=()):
        self.reply, self.payloads, self.sent = reply, list(payloads), []

    def send(self, payload, *args, **kwargs):
        self.sent.append(payload)

    def recv_by_type(self, type_len, timeout=None):
        return self.reply

    def recv_batch_by_type(self, type_len, count, timeout=None):
        return list(self.payloads), len(self.payloads)

    def close(self):
        pass


def on_link(board, link=None):
    """`board` with its own transport closed and `link` (a new Link) in its place."""
    board._sock.close()
    board._sock = link if link is not None else Link()
    return board


class Answering:
    """A builder or editor put in a board's place: its method `method` answers `answer`, every other
    method `otherwise` (a packet of zeros by default)."""

    def __init__(self, method, answer, otherwise=bytes(16)):
        self.method, self.answer, self.otherwise = method, answer, otherwise

    def __getattr__(self, name):
        return lambda *args, **kwargs: self.answer if name == self.method else self.otherwise
