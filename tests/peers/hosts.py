"""Loopback addresses and fixed ports shared by every test run on this machine.

Several test runs may share one machine (two checkouts, a developer run beside CI). Boards listen on
UDP port 10000 of their own address, so each fake board takes an address of 127.0.0.0/8 that no other
run holds. Services the package reaches on a fixed port of 127.0.0.1 (the RPC transport's two local
services, the TCP service) can run once per network namespace: tests that use them hold `fixed_ports()`, a
lock across the processes of one network namespace (runs in namespaces of their own have ports of
their own), for as long as the service runs.
"""
import contextlib
import errno
import fcntl
import os
import random
import socket
import tempfile

BOARD_PORT = 10000


def _lock_path():
    try:
        namespace = os.readlink("/proc/self/ns/net").strip("net:[]")
    except OSError:
        namespace = "host"
    return os.path.join(tempfile.gettempdir(), "src-tests-fixed-ports-%s.lock" % namespace)


@contextlib.contextmanager
def fixed_ports(timeout=600.0):
    """Hold the lock of the fixed-port services of this network namespace (blocks until the other run lets go)."""
    import time

    deadline = time.monotonic() + timeout
    with open(_lock_path(), "a+") as lock:
        while True:
            try:
                fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
                break
            except OSError as exc:
                if exc.errno not in (errno.EAGAIN, errno.EACCES):
                    raise
                if time.monotonic() > deadline:
                    raise TimeoutError("another test run holds the fixed ports for too long")
                time.sleep(0.05)
        try:
            yield
        finally:
            fcntl.flock(lock, fcntl.LOCK_UN)


def claim_board_socket(port=BOARD_PORT, kind=socket.SOCK_DGRAM, attempts=200):
    """A socket bound to (a free address of 127.0.0.0/8, `port`); the caller owns and closes it.

    The address is drawn at random outside 127.0.0.1 and kept only if the bind succeeds, so two runs
    never share a board address. Returns (socket, address).
    """
    rng = random.SystemRandom()
    for _ in range(attempts):
        address = "127.%d.%d.%d" % (rng.randint(1, 254), rng.randint(0, 255), rng.randint(2, 254))
        sock = socket.socket(socket.AF_INET, kind)
        try:
            sock.bind((address, port))
        except OSError as exc:
            sock.close()
            if exc.errno == errno.EADDRINUSE:
                continue
            raise
        return sock, address
    raise RuntimeError("no free loopback address for a fake board")


def free_local_port(address="127.0.0.1", kind=socket.SOCK_DGRAM):
    """A port of `address` that was free a moment ago (for a board's local port in the configuration)."""
    with socket.socket(socket.AF_INET, kind) as sock:
        sock.bind((address, 0))
        return sock.getsockname()[1]
