"""The UDP transport's batch receive (one datagram per trigger, an ADC acquisition) against the
machine's limit: a C recvmmsg loop keeping the same datagrams (bench/limits/machine.c); as an extra,
the same receive written with the host's socket and select modules. All are fed by the same paced C
sender on loopback (bench/limits/paced_sender.c): 10^5 numbered datagrams of 1024 bytes, paced to the
receiver's socket buffer. The sender alone (nobody reading) is measured too, to show it is not what
limits the receivers. A stream the sender falls behind on is reported as its loss, not the
receiver's; a receiver that loses delivered datagrams fails the benchmark."""
import os
import select
import socket
import sys
import time

import numpy as np

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, ROOT)

import machine  # noqa: E402
from common import report  # noqa: E402
from src.infrastructure.kavrel import Kavrel  # noqa: E402
from tests.peers.hosts import free_local_port  # noqa: E402

COUNT = 100_000
SIZE = 1024
TIMEOUT = 5.0
REQUEST = b"acquire"


def check(numbers, name):
    if not np.array_equal(np.sort(numbers), np.arange(len(numbers))):
        raise SystemExit("%s kept lost or repeated datagrams" % name)


def numbers_of(payloads):
    return np.frombuffer(b"".join(p[:4] for p in payloads), ">u4")


def ours(board):
    port = free_local_port()
    transport = Kavrel(board.address, port, "127.0.0.1")
    try:
        start = time.perf_counter()
        transport.send(REQUEST)
        payloads, count = transport.recv_batch_by_type(SIZE, COUNT, TIMEOUT)
        elapsed, returned = time.perf_counter() - start, time.monotonic()
        dropped = machine.socket_state(port)[1]
    finally:
        transport.close()
    if count == COUNT:
        check(numbers_of(payloads), "Kavrel.recv_batch_by_type")
    return count, dropped, returned, elapsed


def c_loop(board):
    start = time.perf_counter()
    kept, payloads, dropped, returned = machine.udp_receive(free_local_port(), board.address, REQUEST, COUNT, SIZE,
                                                            TIMEOUT, parse=False)
    elapsed = time.perf_counter() - start
    if kept == COUNT:
        check(payloads[:, :4].copy().view(">u4").ravel(), "the C recvmmsg loop")
    return kept, dropped, returned, elapsed


def python_loop(board):
    """The receive as a script would write it: select, recvfrom, keep the board's datagrams of the size."""
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    port = free_local_port()
    try:
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 1 << 30)
        sock.bind(("127.0.0.1", port))
        start = time.perf_counter()
        sock.sendto(REQUEST, (board.address, machine.BOARD_PORT))
        payloads = []
        while len(payloads) < COUNT:
            readable, _, _ = select.select([sock], [], [], TIMEOUT)
            if not readable:
                break
            data, sender = sock.recvfrom(4096)
            if sender[0] == board.address and len(data) == SIZE:
                payloads.append(data)
        elapsed, returned = time.perf_counter() - start, time.monotonic()
        dropped = machine.socket_state(port)[1]
    finally:
        sock.close()
    if len(payloads) == COUNT:
        check(numbers_of(payloads), "the socket/select loop")
    return len(payloads), dropped, returned, elapsed


def main():
    sender = machine.sender_alone(COUNT, SIZE)
    best = machine.measure_streams({"ours": ours, "C": c_loop, "Python": python_loop}, COUNT, SIZE)
    rates = ", ".join("%s %.0f" % (name, COUNT / t) for name, t in (("sender alone", sender), *best.items())
                      if t != float("inf"))
    print("  datagrams/s: " + rates, flush=True)
    name = "Kavrel.recv_batch_by_type, 10^5 datagrams of 1024 bytes"
    if float("inf") in (best["ours"], best["C"]):
        print("%s: no complete round on one side (sender behind under load): no ratio" % name, flush=True)
        return
    report(name, best["ours"], best["C"], "C recvmmsg loop")
    if best["Python"] != float("inf"):
        report(name, best["ours"], best["Python"], "socket/select loop (extra)")


if __name__ == "__main__":
    main()
