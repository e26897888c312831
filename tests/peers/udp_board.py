"""A fake board on UDP: its own loopback address at port 10000, as a thread or as a process.

In a thread (`UdpBoard`) it records every datagram it receives and answers through a script, a
reply function, or not at all, and it can send on its own (data packets per trigger). Everything it
sends passes its `faults`, which can drop, duplicate, reorder, delay or truncate datagrams.

    with UdpBoard() as board:                 # claims 127.x.y.z:10000 and starts its thread
        board.script(b"\\x01" * 72)           # the first datagram it receives is answered so
        board.reply_with(lambda payload, sender: [payload[:4]])   # and every later one so
        board.faults = Faults(drop={0}, delay={1: 0.5})
        ...
        board.wait_received(2)                # the payloads received, once there are two

As a process (`BoardProcess`, `python tests/peers/udp_board.py blast ...`) it sends a numbered
stream of datagrams to whoever sends it a first datagram, from several sender processes, paced so
that the receiver's socket buffer never overflows: the benchmarks measure receivers with it.
"""
import argparse
import collections
import heapq
import itertools
import os
import select
import signal
import socket
import struct
import subprocess
import sys
import threading
import time

if __package__ in (None, ""):
    sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))
from tests.peers.hosts import BOARD_PORT, claim_board_socket  # noqa: E402


class Faults:
    """What happens to the datagrams a board sends, counted from 0 over everything it sends.

    drop, duplicate: sets of datagram numbers; truncate: {number: length kept}; delay: seconds for
    every datagram, or {number: seconds}; reorder: each reply (or burst) goes out last datagram
    first; silent: nothing is sent at all.
    """

    def __init__(self, drop=(), duplicate=(), truncate=None, delay=0.0, reorder=False, silent=False):
        self.drop = set(drop)
        self.duplicate = set(duplicate)
        self.truncate = dict(truncate or {})
        self.delay = delay
        self.reorder = reorder
        self.silent = silent

    def delay_of(self, number):
        if isinstance(self.delay, dict):
            return self.delay.get(number, 0.0)
        return self.delay


class UdpBoard:
    """A fake board answering on its own 127.x.y.z:`port`, on a thread of this process."""

    def __init__(self, reply=None, port=BOARD_PORT, receive_buffer=None):
        """`receive_buffer`: bytes of socket buffer to ask for (above the system's limit where allowed),
        for hosts that blind-send bursts faster than the board's thread decodes them."""
        self.sock, self.address = claim_board_socket(port)
        if receive_buffer:
            try:
                self.sock.setsockopt(socket.SOL_SOCKET, getattr(socket, "SO_RCVBUFFORCE", 33), receive_buffer)
            except OSError:
                self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, receive_buffer)
        self.port = port
        self.faults = Faults()
        self._reply = reply
        self._script = collections.deque()
        self._received = []
        self._changed = threading.Condition()
        self._outbox = []             # heap of (due time, order, payload, destination)
        self._order = itertools.count()
        self._sent = itertools.count()
        self._stop = threading.Event()
        self._thread = None

    # --- lifecycle

    def start(self):
        self._thread = threading.Thread(target=self._serve, name="udp-board-%s" % self.address, daemon=True)
        self._thread.start()
        return self

    def stop(self):
        self._stop.set()
        if self._thread is not None:
            self._thread.join(5.0)
        self.sock.close()

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()

    # --- what it answers

    def script(self, *replies):
        """Answers for the next received datagrams, one item each: bytes, a list of them, or None."""
        with self._changed:
            self._script.extend(replies)

    def reply_with(self, reply):
        """reply(payload, sender) -> bytes, a list of them, or None; used when the script is empty."""
        self._reply = reply

    def send(self, payloads, to):
        """Sends datagrams on its own (through the faults), as one burst."""
        if isinstance(payloads, (bytes, bytearray)):
            payloads = [payloads]
        with self._changed:
            self._emit(list(payloads), to)

    def send_late(self, payloads):
        """Sends to whoever spoke last, as replies that come after the receive waiting for them gave
        up, and returns once they have gone out (on loopback: queued at the receiver). The host's
        datagram may still wait in this board's socket: it is waited for."""
        self.wait_received(1)
        self.send(payloads, self.received[-1][1])
        self.wait_sent()

    def wait_sent(self, timeout=10.0):
        """Returns once everything it has been given to send so far has gone out (AssertionError
        after the time-out)."""
        deadline = time.monotonic() + timeout
        while True:
            with self._changed:
                if not self._outbox:
                    return
            if time.monotonic() > deadline:
                raise AssertionError("board %s still holds datagrams to send" % self.address)
            time.sleep(0.001)

    # --- what it received

    @property
    def received(self):
        """(payload, sender) of every datagram received, in arrival order."""
        with self._changed:
            return list(self._received)

    def wait_received(self, count, timeout=3.0):
        """The payloads received once there are at least `count` (AssertionError after the time-out)."""
        deadline = time.monotonic() + timeout
        with self._changed:
            while len(self._received) < count:
                left = deadline - time.monotonic()
                if left <= 0:
                    raise AssertionError("board %s received %d datagrams, not %d"
                                         % (self.address, len(self._received), count))
                self._changed.wait(left)
            return [payload for payload, _ in self._received]

    # --- the thread

    def _emit(self, payloads, to):
        if self.faults.silent:
            return
        if self.faults.reorder:
            payloads = payloads[::-1]
        now = time.monotonic()
        for payload in payloads:
            number = next(self._sent)
            if number in self.faults.drop:
                continue
            payload = payload[:self.faults.truncate[number]] if number in self.faults.truncate else payload
            copies = 2 if number in self.faults.duplicate else 1
            for _ in range(copies):
                heapq.heappush(self._outbox, (now + self.faults.delay_of(number), next(self._order), payload, to))

    def _answer(self, payload, sender):
        if self._script:
            reply = self._script.popleft()
        elif self._reply is not None:
            reply = self._reply(payload, sender)
        else:
            reply = None
        if reply is None:
            return
        self._emit([reply] if isinstance(reply, (bytes, bytearray)) else list(reply), sender)

    def _flush_due(self):
        now = time.monotonic()
        while self._outbox and self._outbox[0][0] <= now:
            _, _, payload, to = heapq.heappop(self._outbox)
            self.sock.sendto(payload, to)

    def _serve(self):
        while not self._stop.is_set():
            with self._changed:
                self._flush_due()
                wait = 0.05 if not self._outbox else max(0.0, min(0.05, self._outbox[0][0] - time.monotonic()))
            readable, _, _ = select.select([self.sock], [], [], wait)
            if not readable:
                continue
            payload, sender = self.sock.recvfrom(65536)
            with self._changed:
                self._received.append((payload, sender))
                self._answer(payload, sender)
                self._changed.notify_all()


# --- as a separate process: a numbered stream for receivers under measurement

class QueueProbe:
    """Bytes queued on the receiving socket that datagrams from `sender` to `to` reach.

    Asks the kernel's socket diagnostics for that one socket (a netlink look-up of some
    microseconds); where that is refused, reads its rx_queue from /proc/net/udp (slower)."""

    _SOCK_DIAG_BY_FAMILY = 20
    _NETLINK_SOCK_DIAG = 4

    def __init__(self, sender, to):
        self.to = to
        sockid = (struct.pack(">HH", 0, to[1]) + socket.inet_aton(sender) + bytes(12) + socket.inet_aton(to[0])
                  + bytes(12) + struct.pack("=III", 0, 0xFFFFFFFF, 0xFFFFFFFF))
        request = struct.pack("=BBBBI", socket.AF_INET, socket.IPPROTO_UDP, 0, 0, 0xFFFFFFFF) + sockid
        self.message = struct.pack("=IHHII", 16 + len(request), self._SOCK_DIAG_BY_FAMILY, 1, 1, 0) + request
        try:
            self.netlink = socket.socket(socket.AF_NETLINK, socket.SOCK_DGRAM, self._NETLINK_SOCK_DIAG)
            self.netlink.settimeout(1.0)
            self.queued()
        except OSError:
            self.netlink = None

    def queued(self):
        if self.netlink is None:
            return self._from_proc()
        self.netlink.send(self.message)
        answer = self.netlink.recv(65536)
        if struct.unpack_from("=H", answer, 4)[0] != self._SOCK_DIAG_BY_FAMILY:
            raise OSError("socket diagnostics refused the look-up")
        return struct.unpack_from("=I", answer, 16 + 4 + 48 + 4)[0]  # inet_diag_msg.idiag_rqueue

    def _from_proc(self):
        key = ":%04X" % self.to[1]
        with open("/proc/net/udp") as table:
            for line in table:
                fields = line.split()
                if fields[1].endswith(key):
                    return int(fields[4].split(":")[1], 16)
        return 0


class _MessageBatch:
    """Up to `capacity` datagrams of one size handed to the kernel by one sendmmsg call (through
    ctypes), on a connected socket: a sender in Python then costs little more than the kernel's
    own work per datagram."""

    def __init__(self, sock, size, capacity=64):
        import ctypes
        import ctypes.util

        class IoVec(ctypes.Structure):
            _fields_ = [("base", ctypes.c_void_p), ("length", ctypes.c_size_t)]

        class MsgHdr(ctypes.Structure):
            _fields_ = [("name", ctypes.c_void_p), ("namelen", ctypes.c_uint32), ("iov", ctypes.POINTER(IoVec)),
                        ("iovlen", ctypes.c_size_t), ("control", ctypes.c_void_p), ("controllen", ctypes.c_size_t),
                        ("flags", ctypes.c_int)]

        class MMsgHdr(ctypes.Structure):
            _fields_ = [("hdr", MsgHdr), ("length", ctypes.c_uint)]

        self._libc = ctypes.CDLL(ctypes.util.find_library("c"), use_errno=True)
        self._ctypes = ctypes
        self.sock, self.size, self.capacity = sock, size, capacity
        self.buffer = (ctypes.c_char * (size * capacity))()
        self.view = memoryview(self.buffer).cast("B")
        self.vectors = (IoVec * capacity)()
        self.messages = (MMsgHdr * capacity)()
        base = ctypes.addressof(self.buffer)
        for i in range(capacity):
            self.vectors[i].base = base + i * size
            self.vectors[i].length = size
            self.messages[i].hdr.iov = ctypes.pointer(self.vectors[i])
            self.messages[i].hdr.iovlen = 1
            self.view[i * size + 4:(i + 1) * size] = b"\xa5" * (size - 4)

    def send(self, numbers):
        """Sends one datagram per number (at most `capacity`), each starting with its number."""
        for i, number in enumerate(numbers):
            struct.pack_into(">I", self.view, i * self.size, number)
        sent = 0
        while sent < len(numbers):
            n = self._libc.sendmmsg(self.sock.fileno(), self._ctypes.byref(self.messages[sent]), len(numbers) - sent, 0)
            if n < 0:
                raise OSError(self._ctypes.get_errno(), "sendmmsg")
            sent += n


def _stream(sock, to, numbers, size, window, deadline):
    """Sends datagrams numbered `numbers` (4-byte big-endian number, then filler) to `to`, waiting
    whenever the receiver's queue holds more than `window` bytes."""
    probe = QueueProbe(sock.getsockname()[0], to)
    sock.connect(to)
    batch = _MessageBatch(sock, size)
    numbers = list(numbers)
    for start in range(0, len(numbers), batch.capacity):
        while probe.queued() > window:
            if time.monotonic() > deadline:
                return
            time.sleep(0.0001)
        batch.send(numbers[start:start + batch.capacity])


def blast(count, size, senders=4, window=None, timeout=60.0):
    """Claims a board address, prints it, waits for a first datagram and answers its sender with
    `count` numbered datagrams of `size` bytes, from `senders` processes bound to that address."""
    sock, address = claim_board_socket()
    print(address, flush=True)
    readable, _, _ = select.select([sock], [], [], timeout)
    if not readable:
        return 1
    request, to = sock.recvfrom(65536)
    if window is None:
        window = int(request.decode() or 0) // 2 or (1 << 20)
    deadline = time.monotonic() + timeout
    # Each sender may overshoot the window by one batch; keep room for all of them.
    window = max(size, window - senders * 64 * 4 * size)
    children = []
    for k in range(senders):
        pid = os.fork()
        if pid == 0:
            try:
                out = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
                out.bind((address, 0))
                _stream(out, to, range(k, count, senders), size, window, deadline)
            finally:
                os._exit(0)
        children.append(pid)
    for pid in children:
        os.waitpid(pid, 0)
    return 0


class BoardProcess:
    """`blast` in a child process: `address` is its board address once started; always stoppable."""

    def __init__(self, count, size, senders=4, timeout=60.0, window=None):
        """`window`: bytes allowed in the receiver's queue; by default the first datagram says (its
        text is the receiver's buffer size), so give it where the first datagram is a board command."""
        self.args = [sys.executable, os.path.abspath(__file__), "blast", "--count", str(count), "--size", str(size),
                     "--senders", str(senders), "--timeout", str(timeout)]
        if window is not None:
            self.args += ["--window", str(window)]
        self.process = None
        self.address = None

    def start(self):
        self.process = subprocess.Popen(self.args, stdout=subprocess.PIPE, text=True, start_new_session=True)
        self.address = self.process.stdout.readline().strip()
        if not self.address:
            self.stop()
            raise RuntimeError("the board process did not start")
        return self

    def stop(self):
        if self.process is None:
            return
        if self.process.poll() is None:
            os.killpg(self.process.pid, signal.SIGTERM)
        try:
            self.process.wait(5.0)
        except subprocess.TimeoutExpired:
            os.killpg(self.process.pid, signal.SIGKILL)
            self.process.wait()
        self.process.stdout.close()

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    commands = parser.add_subparsers(dest="command", required=True)
    stream = commands.add_parser("blast", help="send a numbered stream to the first sender")
    stream.add_argument("--count", type=int, required=True)
    stream.add_argument("--size", type=int, required=True)
    stream.add_argument("--senders", type=int, default=4)
    stream.add_argument("--window", type=int, default=None,
                        help="bytes allowed in the receiver's queue (default: half the buffer it reports)")
    stream.add_argument("--timeout", type=float, default=60.0)
    args = parser.parse_args(argv)
    return blast(args.count, args.size, args.senders, args.window, args.timeout)


if __name__ == "__main__":
    sys.exit(main())
