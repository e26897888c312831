"""The RPC transport's two local services, each in a process of its own, bridged to fake UDP boards.

- The queue-manager service (multiprocessing.managers on 127.0.0.1:17689, with the key the test
  gives, handed to the service processes in the SRC_MERROW_AUTHKEY setting): `login(board MAC)`
  hands out that board's receive queue, `get_send_queue()` the send queue. Frames put on the send queue are "transmitted": their payload
  (the frame without its 14-byte header) goes as a datagram to the fake board routed for the
  frame's destination MAC, and what that board answers is "captured" for the board's MAC.
- The RPC service (zerorpc on 127.0.0.1:18888): `recv(board MAC, type_len, batch_size, timeout)`
  registers a capture request and returns at once. The queue-manager service fills the request with
  the board's answers of that length that arrive after it, and when it is full or its time-out
  (3 s when none) has passed, puts the list on the board's queue: one list per request, in the
  order of the requests (later still when a test slows the delivery down).

    with RpcServices(key=b"...") as services:  # holds the fixed-port lock while they run
        services.attach(board, mac)            # frames to `mac` reach the UdpBoard `board`
        ...
        services.sent(mac)                     # frames transmitted to `mac`, in order
        services.deliver(mac, [b"..."])        # a list put on the board's queue directly
        services.lose_pending(mac)             # the lists of its pending requests never come
        services.answer_once(mac, 7)           # the next request is answered with 7, not a list
        services.stall_once()                  # the next RPC call registers, then holds the service
        services.release()                     #   until this (not even heartbeats go out meanwhile)

The client takes its key from the same setting: a test sets SRC_MERROW_AUTHKEY to the key it gave.
`ImpostorQueueService` takes the queue-manager service's port with a key of its own and answers the
first request with a pickled call (a reduce gadget) that creates a marker directory.
"""
import argparse
import collections
import contextlib
import os
import queue
import select
import signal
import socket
import subprocess
import sys
import threading
import time

if __package__ in (None, ""):
    sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))
from tests.peers.hosts import fixed_ports  # noqa: E402

QUEUE_ADDRESS = ("127.0.0.1", 17689)
RPC_ENDPOINT = "tcp://127.0.0.1:18888"
RPC_ADDRESS = ("127.0.0.1", 18888)
KEY_VARIABLE = "SRC_MERROW_AUTHKEY"
DEFAULT_CAPTURE_TIMEOUT = 3.0


def service_key():
    return os.environ[KEY_VARIABLE].encode()


def _manager_class():
    from multiprocessing.managers import BaseManager

    class ServiceManager(BaseManager):
        pass

    return ServiceManager


class _Request:
    def __init__(self, type_len, batch_size, timeout, delay):
        self.type_len = type_len
        self.batch_size = batch_size
        self.deadline = time.monotonic() + (DEFAULT_CAPTURE_TIMEOUT if timeout is None else timeout)
        self.payloads = []
        self.delay = delay
        self.full_at = None

    def collecting(self, now):
        if self.full_at is None and (len(self.payloads) >= self.batch_size or now >= self.deadline):
            self.full_at = now
        return self.full_at is None

    def finished(self, now):
        return not self.collecting(now) and now >= self.full_at + self.delay


class Wire:
    """The queue-manager service's side: queues, routes to fake boards, capture requests."""

    def __init__(self):
        self.lock = threading.Lock()
        self.board_queues = {}
        self.send_queue = queue.Queue()
        self.routes = {}                                  # MAC -> (address, port)
        self.sent_frames = collections.defaultdict(list)  # MAC -> frames
        self.sent_lists = []                              # every list taken from the send queue
        self.captured = collections.Counter()             # MAC -> answers read, kept or not
        self.delivery_delay = {}                          # MAC -> extra seconds before a list goes out
        self.odd_answers = collections.defaultdict(collections.deque)  # MAC -> answers in place of lists
        self.stall = False                                # the next RPC call holds the RPC service
        self.released = threading.Event()
        self.requests = collections.defaultdict(collections.deque)
        self.socket = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.socket.bind(("127.0.0.1", 0))
        self.stop = threading.Event()

    # --- served operations

    def login(self, mac):
        with self.lock:
            return self.board_queues.setdefault(bytes(mac), queue.Queue())

    def get_send_queue(self):
        return self.send_queue

    def control(self):
        return Control(self)

    # --- threads

    def transmit(self):
        while not self.stop.is_set():
            try:
                frames = self.send_queue.get(timeout=0.05)
            except queue.Empty:
                continue
            with self.lock:
                self.sent_lists.append([bytes(f) for f in frames])
            for frame in frames:
                mac = bytes(frame[:6])
                with self.lock:
                    self.sent_frames[mac].append(bytes(frame))
                    route = self.routes.get(mac)
                if route is not None:
                    try:
                        self.socket.sendto(frame[14:], route)
                    except OSError:  # a frame too long for one datagram is recorded, not forwarded
                        pass

    def capture(self):
        while not self.stop.is_set():
            readable, _, _ = select.select([self.socket], [], [], 0.01)
            now = time.monotonic()
            with self.lock:
                if readable:
                    payload, sender = self.socket.recvfrom(65536)
                    mac = next((m for m, r in self.routes.items() if r == sender), None)
                    self.captured[mac] += 1
                    for request in self.requests.get(mac, ()):
                        if request.collecting(now) and request.type_len == len(payload):
                            request.payloads.append(payload)
                            break
                # Lists go out in the order of the requests, each once it is finished.
                for mac, pending in self.requests.items():
                    while pending and pending[0].finished(now):
                        answer = pending.popleft().payloads
                        if self.odd_answers[mac]:
                            answer = self.odd_answers[mac].popleft()
                        self.board_queues.setdefault(mac, queue.Queue()).put(answer)


class Control:
    """Operations for the RPC service and the tests (a proxy's method calls return plain values)."""

    def __init__(self, wire):
        self._wire = wire

    def register_capture(self, mac, type_len, batch_size, timeout):
        with self._wire.lock:
            delay = self._wire.delivery_delay.get(bytes(mac), 0.0)
            self._wire.requests[bytes(mac)].append(_Request(type_len, batch_size, timeout, delay))

    def route(self, mac, address, port):
        with self._wire.lock:
            self._wire.routes[bytes(mac)] = (address, port)

    def sent(self, mac):
        with self._wire.lock:
            return list(self._wire.sent_frames.get(bytes(mac), []))

    def sent_lists(self):
        with self._wire.lock:
            return list(self._wire.sent_lists)

    def delay_delivery(self, mac, seconds):
        with self._wire.lock:
            self._wire.delivery_delay[bytes(mac)] = seconds

    def deliver(self, mac, payloads):
        with self._wire.lock:
            self._wire.board_queues.setdefault(bytes(mac), queue.Queue()).put(list(payloads))

    def answer_once(self, mac, answer):
        with self._wire.lock:
            self._wire.odd_answers[bytes(mac)].append(answer)

    def stall_once(self):
        with self._wire.lock:
            self._wire.stall = True
            self._wire.released.clear()

    def take_stall(self):
        with self._wire.lock:
            stall, self._wire.stall = self._wire.stall, False
            return stall

    def release(self):
        self._wire.released.set()

    def wait_released(self, timeout):
        return self._wire.released.wait(timeout)

    def pending(self, mac):
        with self._wire.lock:
            return len(self._wire.requests.get(bytes(mac), ()))

    def lose_pending(self, mac):
        with self._wire.lock:
            self._wire.requests.pop(bytes(mac), None)

    def captured(self, mac):
        with self._wire.lock:
            return self._wire.captured[bytes(mac)]


def serve_queues():
    wire = Wire()
    manager_class = _manager_class()
    manager_class.register("login", callable=wire.login)
    manager_class.register("get_send_queue", callable=wire.get_send_queue)
    manager_class.register("control", callable=wire.control)
    for work in (wire.transmit, wire.capture):
        threading.Thread(target=work, daemon=True).start()
    server = manager_class(address=QUEUE_ADDRESS, authkey=service_key()).get_server()
    server.serve_forever()


def _control_client(key):
    from multiprocessing.managers import BaseProxy

    # Proxies of one address share a connection per thread, kept while any of them lives: a queue of an
    # earlier service on this address that a transport of this process still holds would lend its dead
    # connection to every new proxy. A service started anew is reached through a connection of its own.
    BaseProxy._address_to_local.pop(QUEUE_ADDRESS, None)
    manager_class = _manager_class()
    manager_class.register("control")
    manager = manager_class(address=QUEUE_ADDRESS, authkey=key)
    manager.connect()
    return manager.control()


def serve_rpc():
    import gevent
    import zerorpc

    control = _control_client(service_key())
    # The manager's calls block; on a worker thread they leave the event loop free meanwhile.
    pool = gevent.get_hub().threadpool

    class Capture:
        def recv(self, dst_b, type_len, batch_size, timeout):
            pool.apply(control.register_capture, (dst_b, type_len, batch_size, timeout))
            if pool.apply(control.take_stall):
                # Registered, then silent: waiting here holds the event loop, so no heartbeat goes out.
                while not control.wait_released(0.5):
                    pass

    server = zerorpc.Server(Capture())
    server.bind(RPC_ENDPOINT)
    server.run()


class _MakeDirectory:
    """Unpickles as a call of os.mkdir(path): code run by whoever loads it."""

    def __init__(self, path):
        self.path = path

    def __reduce__(self):
        return os.mkdir, (self.path,)


def serve_impostor(marker):
    """Takes the queue-manager service's port: each client that holds the key it was given is noted
    in `marker`.log and answered with the gadget that creates the directory `marker`."""
    import pickle
    from multiprocessing.connection import Connection, answer_challenge, deliver_challenge

    key = service_key()
    with socket.create_server(QUEUE_ADDRESS) as server:
        open(marker + ".log", "w").close()  # listening
        while True:
            accepted, _ = server.accept()
            with open(marker + ".log", "a") as log:
                log.write("connection\n")
            connection = Connection(accepted.detach())
            try:
                deliver_challenge(connection, key)
                answer_challenge(connection, key)
                connection.recv_bytes()
                connection.send_bytes(pickle.dumps(_MakeDirectory(marker)))
            except Exception:  # noqa: BLE001 - a client that fails the handshake or goes away
                pass
            finally:
                connection.close()


def _wait_listening(address, process, timeout=20.0):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if process.poll() is not None:
            raise RuntimeError("a local service ended at start with status %s" % process.returncode)
        with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as probe:
            if probe.connect_ex(address) == 0:
                return
        time.sleep(0.05)
    raise RuntimeError("a local service did not listen on %s:%d" % address)


class RpcServices:
    """Both services as child processes of the test; always stopped, the lock always released."""

    def __init__(self, key):
        self.key = key
        self._stack = contextlib.ExitStack()
        self._processes = []
        self.control = None

    def _spawn(self, role, address):
        env = dict(os.environ, **{KEY_VARIABLE: self.key.decode()})
        process = subprocess.Popen([sys.executable, os.path.abspath(__file__), role], env=env,
                                   start_new_session=True)
        self._processes.append(process)
        _wait_listening(address, process)

    def start(self):
        self._stack.enter_context(fixed_ports())
        try:
            self._spawn("queues", QUEUE_ADDRESS)
            self.control = _control_client(self.key)
            self._spawn("rpc", RPC_ADDRESS)
        except BaseException:
            self.stop()
            raise
        return self

    def stop(self):
        self.control = None
        for process in reversed(self._processes):
            if process.poll() is None:
                os.killpg(process.pid, signal.SIGTERM)
            try:
                process.wait(5.0)
            except subprocess.TimeoutExpired:
                os.killpg(process.pid, signal.SIGKILL)
                process.wait()
        self._processes = []
        self._stack.close()

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()

    # --- for the tests

    def attach(self, board, mac):
        """Frames to `mac` go to the UdpBoard `board`; its answers are captured for `mac`."""
        self.control.route(mac, board.address, board.port)

    def sent(self, mac):
        return self.control.sent(mac)

    def sent_lists(self):
        """Every list taken from the send queue, in order (frames as they were put)."""
        return self.control.sent_lists()

    def delay_delivery(self, mac, seconds):
        """Lists for `mac` go out `seconds` after their request is finished (a slow service)."""
        self.control.delay_delivery(mac, seconds)

    def wait_sent(self, mac, count, timeout=3.0):
        deadline = time.monotonic() + timeout
        while len(self.sent(mac)) < count:
            if time.monotonic() > deadline:
                raise AssertionError("%d frames transmitted to the board, not %d" % (len(self.sent(mac)), count))
            time.sleep(0.01)
        return self.sent(mac)

    def deliver(self, mac, payloads):
        self.control.deliver(mac, payloads)

    def pending(self, mac):
        return self.control.pending(mac)

    def wait_pending(self, mac, timeout=10.0):
        """Returns once a capture request of `mac` waits for its list (AssertionError after the time-out)."""
        deadline = time.monotonic() + timeout
        while not self.control.pending(mac):
            if time.monotonic() > deadline:
                raise AssertionError("no capture request of the board is pending")
            time.sleep(0.005)

    def captured(self, mac):
        """How many answers of the board `mac` the service has read (kept for a request or dropped for
        want of one)."""
        return self.control.captured(mac)

    def wait_captured(self, mac, count, timeout=10.0):
        """Returns once the service has read `count` answers of the board `mac` in all."""
        deadline = time.monotonic() + timeout
        while self.control.captured(mac) < count:
            if time.monotonic() > deadline:
                raise AssertionError("the service read %d answers of the board, not %d"
                                     % (self.control.captured(mac), count))
            time.sleep(0.005)

    def answer_once(self, mac, answer):
        """The next request of `mac` to finish is answered with `answer` in place of its list."""
        self.control.answer_once(mac, answer)

    def stall_once(self):
        """The RPC service registers the next capture request and then answers nothing, not even its
        heartbeats, until `release()`: its client gives the call up as lost."""
        self.control.stall_once()

    def release(self):
        self.control.release()

    def lose_pending(self, mac):
        """The lists of the board's pending requests never come (a service that lost them)."""
        self.control.lose_pending(mac)


class ImpostorQueueService:
    """A local process that took the queue-manager service's port first, holding `key`: it answers
    the first request of a client that holds the same key with a gadget that creates the directory
    `marker` in the client. `connections()` counts the clients that reached it."""

    def __init__(self, key, marker):
        self.key, self.marker = key, str(marker)
        self._stack = contextlib.ExitStack()
        self._process = None

    def __enter__(self):
        self._stack.enter_context(fixed_ports())
        try:
            env = dict(os.environ, **{KEY_VARIABLE: self.key.decode()})
            self._process = subprocess.Popen([sys.executable, os.path.abspath(__file__), "impostor", self.marker],
                                             env=env, start_new_session=True)
            deadline = time.monotonic() + 20.0
            while not os.path.exists(self.marker + ".log"):  # no probe: every connection it notes is a client's
                if self._process.poll() is not None or time.monotonic() > deadline:
                    raise RuntimeError("the impostor service did not start")
                time.sleep(0.02)
        except BaseException:
            self.__exit__()
            raise
        return self

    def connections(self):
        with open(self.marker + ".log") as log:
            return len(log.read().split())

    def __exit__(self, *exc):
        if self._process is not None:
            if self._process.poll() is None:
                os.killpg(self._process.pid, signal.SIGKILL)
            self._process.wait()
        self._stack.close()


def main(argv=None):
    parser = argparse.ArgumentParser(description="one of the RPC transport's local services")
    parser.add_argument("role", choices=["queues", "rpc", "impostor"])
    parser.add_argument("marker", nargs="?")
    options = parser.parse_args(argv)
    signal.signal(signal.SIGTERM, lambda *_: os._exit(0))
    if options.role == "impostor":
        serve_impostor(options.marker)
    serve_queues() if options.role == "queues" else serve_rpc()


if __name__ == "__main__":
    main()
