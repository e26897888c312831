"""The UDP transport's batch receive (one datagram per trigger, an ADC acquisition) against the same
receive written with the host's socket and select modules, both fed by the same fake board process
on loopback: 10^5 numbered datagrams of 1024 bytes, paced to the receiver's socket buffer, so
every datagram must arrive in both (a receiver that loses one fails the benchmark)."""
import os
import select
import socket
import struct
import sys
from time import perf_counter

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, ROOT)

from common import report  # noqa: E402
from src.infrastructure.kavrel import Kavrel  # noqa: E402
from tests.peers.hosts import free_local_port  # noqa: E402
from tests.peers.udp_board import BoardProcess  # noqa: E402

COUNT = 100_000
SIZE = 1024
SENDERS = 4
ROUNDS = 3
TIMEOUT = 5.0


def granted_buffer():
    """The receive buffer both receivers get for their request of 1 GiB."""
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as probe:
        probe.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 1 << 30)
        return probe.getsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF)


def check(payloads):
    numbers = sorted(struct.unpack_from(">I", p)[0] for p in payloads)
    if len(payloads) != COUNT or numbers != list(range(COUNT)):
        raise SystemExit("lost or repeated datagrams: %d of %d received" % (len(payloads), COUNT))


def ours(board, request):
    transport = Kavrel(board.address, free_local_port(), "127.0.0.1")
    try:
        transport.send(request)
        start = perf_counter()
        payloads, count = transport.recv_batch_by_type(SIZE, COUNT, TIMEOUT)
        elapsed = perf_counter() - start
    finally:
        transport.close()
    check(payloads)
    return elapsed


def python_loop(board, request):
    """The receive as a script would write it: select, recvfrom, keep the board's datagrams of the size."""
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    try:
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_BROADCAST, 1)
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 1 << 30)
        sock.bind(("127.0.0.1", free_local_port()))
        sock.sendto(request, (board.address, 10000))
        start = perf_counter()
        payloads = []
        while len(payloads) < COUNT:
            readable, _, _ = select.select([sock], [], [], TIMEOUT)
            if not readable:
                break
            data, sender = sock.recvfrom(4096)
            if sender[0] == board.address and len(data) == SIZE:
                payloads.append(data)
        elapsed = perf_counter() - start
    finally:
        sock.close()
    check(payloads)
    return elapsed


def main():
    request = str(granted_buffer()).encode()
    best = {ours: float("inf"), python_loop: float("inf")}
    for _ in range(ROUNDS):
        for receiver in best:
            with BoardProcess(COUNT, SIZE, senders=SENDERS) as board:
                best[receiver] = min(best[receiver], receiver(board, request))
    report("Kavrel.recv_batch_by_type, 10^5 datagrams of 1024 bytes", best[ours], best[python_loop],
           "socket/select loop", goal=2)


if __name__ == "__main__":
    main()
