"""The machine's limits in C (bench/limits/machine.c through ctypes), the paced board sender
(bench/limits/paced_sender.c) and the accounting of a paced stream: what the sender sent, what the
kernel dropped at the receiver, what the receiver kept."""
import ctypes
import os
import socket
import subprocess

import numpy as np

import native
from tests.peers.hosts import claim_board_socket

BOARD_PORT = 10000
_lib = None


def lib():
    global _lib
    if _lib is None:
        _lib = ctypes.CDLL(native.build("limits/machine.c", shared=True))
        _lib.udp_receive.restype = ctypes.c_long
        _lib.udp_receive.argtypes = [ctypes.c_char_p, ctypes.c_int, ctypes.c_char_p, ctypes.c_int, ctypes.c_char_p,
                                     ctypes.c_int, ctypes.c_long, ctypes.c_int, ctypes.c_double, ctypes.c_void_p,
                                     ctypes.c_void_p, ctypes.POINTER(ctypes.c_long), ctypes.POINTER(ctypes.c_double)]
        _lib.udp_send.restype = ctypes.c_long
        _lib.udp_send.argtypes = [ctypes.c_char_p, ctypes.c_char_p, ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p,
                                  ctypes.c_void_p, ctypes.c_long, ctypes.c_int]
        _lib.copy_parallel.restype = None
        _lib.copy_parallel.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_size_t, ctypes.c_int]
    return _lib


def usable_cores():
    """Cores this process may run on: the threads the package's parallel loops use."""
    return len(os.sched_getaffinity(0))


def copy_parallel(to, source, threads):
    """memcpy of the bytes of array `source` into array `to` by `threads` threads."""
    lib().copy_parallel(to.ctypes.data, source.ctypes.data, source.nbytes, threads)


def udp_receive(local_port, board_address, request, count, size, timeout, parse):
    """The C recvmmsg loop. Returns (datagrams kept, their bytes as a (count, size) uint8 array or
    their samples as float64, kernel drops at the socket, CLOCK_MONOTONIC time of the return)."""
    out = np.empty(count * size // 2, np.float64) if parse else np.empty((count, size), np.uint8)
    dropped, finished = ctypes.c_long(), ctypes.c_double()
    kept = lib().udp_receive(b"127.0.0.1", local_port, board_address.encode(), BOARD_PORT, request, len(request),
                             count, size, timeout, None if parse else out.ctypes.data,
                             out.ctypes.data if parse else None, ctypes.byref(dropped), ctypes.byref(finished))
    if kept < 0:
        raise OSError(-kept, os.strerror(-kept))
    return kept, (out[:kept * size // 2] if parse else out[:kept]), dropped.value, finished.value


class Datagrams:
    """Prebuilt datagrams in one buffer, for the C send loops."""

    def __init__(self, payloads):
        self.buffer = np.frombuffer(b"".join(payloads), np.uint8)
        lengths = np.array([len(p) for p in payloads], np.int32)
        self.offsets = np.concatenate(([0], np.cumsum(lengths[:-1], dtype=np.int64))).astype(np.int64)
        self.lengths = lengths
        self.count = len(payloads)

    def send(self, address, batch, port=BOARD_PORT):
        """Sends them all from 127.0.0.1 to address:port, `batch` per call (1: sendto, else sendmmsg)."""
        sent = lib().udp_send(b"127.0.0.1", address.encode(), port, self.buffer.ctypes.data, self.offsets.ctypes.data,
                              self.lengths.ctypes.data, self.count, batch)
        if sent != self.count:
            raise SystemExit("the C send loop sent %d of %d datagrams" % (sent, self.count))


def socket_state(port):
    """(bytes queued, datagrams dropped) of this namespace's UDP socket bound to local `port`."""
    key = ":%04X" % port
    with open("/proc/net/udp") as table:
        next(table)
        for line in table:
            fields = line.split()
            if fields[1].endswith(key):
                return int(fields[4].split(":")[1], 16), int(fields[-1])
    return 0, 0


class PacedSender:
    """The board: a C process that answers the first datagram to its address with `count` numbered
    datagrams of `size` bytes, paced to keep the receiver's queue under `window` bytes (0: no pacing).

    With `triggered`, the first datagram only arms the board (the stream goes to its sender) and the
    stream starts at `trigger()`, as a real board streams once its triggers come after the host has
    armed every channel: for a receiver that programs several channels before it receives.

    `result()` after the stream: (datagrams sent, seconds the sending took, CLOCK_MONOTONIC time the
    last one went out)."""

    TRIGGER = "TRIGGER"

    def __init__(self, count, size, window, senders=4, seconds=60.0, triggered=False):
        self.sock, self.address = claim_board_socket()
        program = native.build("limits/paced_sender.c")
        arguments = [program, str(count), str(size), str(senders), str(window), str(seconds), str(self.sock.fileno())]
        self.process = subprocess.Popen(arguments + ([self.TRIGGER] if triggered else []),
                                        stdout=subprocess.PIPE, text=True, pass_fds=(self.sock.fileno(),))
        self.sock.close()

    def trigger(self):
        """Starts the stream of a triggered board."""
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as trigger:
            trigger.bind(("127.0.0.1", 0))
            trigger.sendto(self.TRIGGER.encode(), (self.address, BOARD_PORT))
        self.requested = False

    def result(self, stop=False):
        if stop and self.process.poll() is None:
            self.process.terminate()
        lines = self.process.communicate(timeout=90)[0].split()
        self.requested = "request" in lines
        if "sent" not in lines:
            return 0, 0.0, 0.0
        k = lines.index("sent")
        return int(lines[k + 1]), float(lines[k + 2]), float(lines[k + 3])

    def close(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        if self.process.stdout and not self.process.stdout.closed:
            self.process.stdout.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


class Stream:
    """One paced stream and what became of it. A receiver that kept fewer datagrams than the count
    is at fault only when the sender had sent them all before it returned and the kernel dropped
    none at its socket; otherwise the shortfall is the sender's (it fell behind under load) and is
    reported as a figure."""

    def __init__(self, count, kept, dropped, returned, sender_result):
        self.count, self.kept, self.dropped, self.returned = count, kept, dropped, returned
        self.sent, self.sending, self.last_sent = sender_result

    @property
    def complete(self):
        return self.kept == self.count

    @property
    def receiver_lost(self):
        return (not self.complete and self.sent == self.count and self.dropped == 0
                and self.last_sent <= self.returned)

    def describe(self):
        return ("kept %d of %d (sender sent %d, %s; kernel dropped %d at the receive buffer)"
                % (self.kept, self.count, self.sent,
                   "stopped before the receive returned" if self.last_sent <= self.returned
                   else "still sending when the receive returned", self.dropped))


def granted_buffer():
    """The receive buffer a socket gets for its request of 1 GiB (what the receivers here ask for)."""
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as probe:
        probe.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 1 << 30)
        return probe.getsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF)


def sender_alone(count, size, senders=4):
    """Seconds the paced sender takes for `count` datagrams with nobody reading (no pacing; the
    receive buffer overflows and the kernel drops the rest): the rate it can feed a receiver at."""
    sink = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sink.bind(("127.0.0.1", 0))
    with PacedSender(count, size, 0, senders) as board:
        sink.sendto(b"go", (board.address, BOARD_PORT))
        sent, seconds, _ = board.result()
    sink.close()
    if sent != count:
        raise SystemExit("the sender alone sent %d of %d datagrams" % (sent, count))
    return seconds


def pace_window(size, senders=4, batch=64):
    """Bytes the paced sender lets wait in the receiver's queue: half the buffer a receiver gets,
    less one batch per sender of overshoot (the kernel counts about four times a datagram's bytes)."""
    return max(size, granted_buffer() // 2 - senders * batch * 4 * size)


def measure_streams(receivers, count, size, rounds=3, senders=4, triggered=False):
    """Best seconds of each receiver over `rounds` alternating rounds, each round a new paced stream.

    A receiver is fn(board) -> (datagrams kept, kernel drops at its socket, CLOCK_MONOTONIC time it
    returned, seconds from its request to its return); it checks what it kept itself. With
    `triggered`, each receiver calls board.trigger() once it has armed the board. A round whose
    stream the sender did not deliver in full is left out of the timing and printed as the sender's
    loss; a receiver that lost datagrams the sender delivered fails the run (SystemExit)."""
    window = pace_window(size, senders)
    best = {name: float("inf") for name in receivers}
    for _ in range(rounds):
        for name, receive in receivers.items():
            with PacedSender(count, size, window, senders, triggered=triggered) as board:
                kept, dropped, returned, seconds = receive(board)
                stream = Stream(count, kept, dropped, returned, board.result(stop=True))
            if stream.receiver_lost:
                raise SystemExit("%s lost datagrams: %s" % (name, stream.describe()))
            if stream.complete:
                best[name] = min(best[name], seconds)
            else:
                print("  sender behind under load, round left out: %s %s" % (name, stream.describe()), flush=True)
    return best
