"""The instrument service the remote client talks to: a real rpyc server on loopback.

`DeviceService` offers every operation and attribute the client reaches, records each call as plain
values (proxies of the client's objects are copied through pickle, so an `OrderedDict` arrives as
one) and answers with scripted replies: a value, an error, a delay, or a hold until the test releases
it. `ServiceServer` runs it on its own thread and always stops it; the address is a free one of
127.0.0.0/8, so concurrent test runs never meet.
"""
import collections
import socket
import threading
import time

import rpyc
from rpyc.utils.classic import obtain
from rpyc.utils.server import ThreadedServer

from tests.peers.hosts import claim_board_socket

DEFAULT_PORT = 9904

OPERATIONS = ("restart_service", "poweroff", "reboot", "readback", "idelay", "write", "read", "run", "waveform",
              "adcread", "adcwrite", "adcrun", "dcread", "dcwrite")

Call = collections.namedtuple("Call", "operation args kwargs")


class Reply:
    """A scripted answer: `value`, or `error` raised; after `delay` seconds, or once `gate` is set."""

    def __init__(self, value=None, error=None, delay=0.0, gate=None, gate_timeout=30.0):
        self.value, self.error, self.delay, self.gate, self.gate_timeout = value, error, delay, gate, gate_timeout

    def answer(self):
        if self.delay:
            time.sleep(self.delay)
        if self.gate is not None:
            self.gate.wait(self.gate_timeout)
        if self.error is not None:
            raise self.error
        return self.value


def _plain(value):
    return obtain(value) if isinstance(value, rpyc.BaseNetref) else value


class DeviceService(rpyc.Service):
    """Shared by every connection of its server, so that one record holds all calls."""

    def __init__(self):
        super().__init__()
        self._lock = threading.Lock()
        self.calls = []
        self.replies = {}
        self.attributes = {"numpy": "numpy of the service", "waveforms": ["wave-a", "wave-b"]}
        self.started = {operation: threading.Event() for operation in OPERATIONS}

    def reply(self, operation, reply):
        """Script the answer to `operation`: a plain value, or a `Reply`."""
        self.replies[operation] = reply if isinstance(reply, Reply) else Reply(value=reply)

    def calls_of(self, operation):
        with self._lock:
            return [call for call in self.calls if call.operation == operation]

    def _handle(self, operation, args, kwargs):
        call = Call(operation, tuple(_plain(a) for a in args), {k: _plain(v) for k, v in kwargs.items()})
        with self._lock:
            self.calls.append(call)
        self.started[operation].set()
        return self.replies.get(operation, Reply()).answer()

    @property
    def exposed_numpy(self):
        return self.attributes["numpy"]

    @property
    def exposed_waveforms(self):
        return self.attributes["waveforms"]


def _operation(name):
    def handler(self, *args, **kwargs):
        return self._handle(name, args, kwargs)

    handler.__name__ = "exposed_" + name
    return handler


for _name in OPERATIONS:
    setattr(DeviceService, "exposed_" + _name, _operation(_name))


class _Server(ThreadedServer):
    def _handle_connection(self, conn):
        try:
            super()._handle_connection(conn)
        except (OSError, EOFError):
            if self.active:
                raise  # a server being stopped closes the sockets under its connections: not a fault


class ServiceServer:
    """A `DeviceService` served on (a free loopback address, `port`) until `stop()`.

    `port` defaults to the client's default port; with `host` given, it binds there (port 0: any
    free port of that address).
    """

    def __init__(self, service=None, host=None, port=DEFAULT_PORT):
        self.service = service or DeviceService()
        if host is None:
            listener, host = claim_board_socket(port=port, kind=socket.SOCK_STREAM)
        else:
            listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            listener.bind((host, port))
        config = {"allow_public_attrs": True, "allow_pickle": True, "sync_request_timeout": 30}
        # The server binds a throw-away listener of its own; the claimed one takes its place.
        self._server = _Server(self.service, hostname="127.0.0.1", port=0, protocol_config=config,
                               listener_timeout=0.2)
        self._server.listener.close()
        listener.settimeout(0.2)
        listener.listen()  # clients may connect from now on, before the server's thread runs
        self._server.listener = listener
        self.host, self.port = listener.getsockname()
        self._thread = threading.Thread(target=self._server.start, name="device-service", daemon=True)
        self._thread.start()

    def stop(self):
        for gate in [r.gate for r in self.service.replies.values() if r.gate is not None]:
            gate.set()
        self._server.close()
        self._thread.join(10)
        assert not self._thread.is_alive(), "the device service did not stop"

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()
