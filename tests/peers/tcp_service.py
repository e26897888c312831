"""The local TCP service on 127.0.0.1:5080, on a thread of this process.

It accepts connections, records what each one sends, and answers through a reply function. It
holds the machine-wide fixed-port lock for as long as it listens.

    with TcpService(reply=lambda data: b"OK " + data) as service:
        client = Gorvel()
        ...
        service.wait_received(3)      # the bytes received so far, once there are at least 3
        service.push(b"unasked")      # bytes to every open connection
        service.drop_connections()    # closes them from the service's side
"""
import contextlib
import select
import socket
import threading
import time

from tests.peers.hosts import fixed_ports

ADDRESS = ("127.0.0.1", 5080)


class TcpService:
    def __init__(self, reply=None, address=ADDRESS):
        self.address = address
        self._reply = reply
        self._data = bytearray()
        self._connections = []
        self._accepted = 0
        self._changed = threading.Condition()
        self._stop = threading.Event()
        self._stack = contextlib.ExitStack()
        self._listener = None
        self._thread = None

    # --- lifecycle

    def start(self):
        self._stack.enter_context(fixed_ports())
        try:
            self._listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            self._listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            self._listener.bind(self.address)
            self._listener.listen(8)
        except BaseException:
            self._stack.close()
            raise
        self._thread = threading.Thread(target=self._serve, name="tcp-service", daemon=True)
        self._thread.start()
        return self

    def stop(self):
        self._stop.set()
        if self._thread is not None:
            self._thread.join(5.0)
        self.drop_connections()
        if self._listener is not None:
            self._listener.close()
        self._stack.close()

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()

    # --- scripting and inspection

    def reply_with(self, reply):
        """reply(data) -> bytes sent back on the same connection, or None."""
        self._reply = reply

    def push(self, data):
        with self._changed:
            for connection in self._connections:
                connection.sendall(data)

    def drop_connections(self):
        with self._changed:
            for connection in self._connections:
                connection.close()
            self._connections = []

    def wait_accepted(self, count, timeout=3.0):
        """The number of connections accepted, once there are at least `count`."""
        deadline = time.monotonic() + timeout
        with self._changed:
            while self._accepted < count:
                left = deadline - time.monotonic()
                if left <= 0:
                    raise AssertionError("service accepted %d connections, not %d" % (self._accepted, count))
                self._changed.wait(left)
            return self._accepted

    def wait_received(self, count, timeout=3.0):
        deadline = time.monotonic() + timeout
        with self._changed:
            while len(self._data) < count:
                left = deadline - time.monotonic()
                if left <= 0:
                    raise AssertionError("service received %d bytes, not %d" % (len(self._data), count))
                self._changed.wait(left)
            return bytes(self._data)

    # --- the thread

    def _serve(self):
        while not self._stop.is_set():
            with self._changed:
                watched = [self._listener] + self._connections
            try:
                readable, _, _ = select.select(watched, [], [], 0.05)
            except (OSError, ValueError):  # a connection closed by drop_connections meanwhile
                continue
            for sock in readable:
                if sock is self._listener:
                    connection, _ = self._listener.accept()
                    with self._changed:
                        self._connections.append(connection)
                        self._accepted += 1
                        self._changed.notify_all()
                    continue
                try:
                    data = sock.recv(65536)
                except OSError:
                    data = b""
                with self._changed:
                    if not data:
                        if sock in self._connections:
                            self._connections.remove(sock)
                        sock.close()
                        continue
                    self._data += data
                    self._changed.notify_all()
                    answer = self._reply(bytes(data)) if self._reply else None
                    if answer:
                        sock.sendall(answer)
