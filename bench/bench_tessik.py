"""AWG board: one channel's SRAM download of a 2 MiB image (2048 pages of 1026 bytes) over UDP on
loopback, against the machine's limit: the same prebuilt pages sent by a C sendmmsg loop (and, as
figures, a C sendto loop and a socket.sendto loop in Python).

Both send from a socket bound to 127.0.0.1 to a sink on another loopback address; the sink is emptied
between rounds, outside the timing."""
import socket
import time

import machine
from common import report
from src.awg.tessik import Tessik
from src.infrastructure import config
from tests.peers.hosts import claim_board_socket, free_local_port

PAGE = 1024
SENDMMSG = "C sendmmsg loop of the same datagrams"
SENDTO = "C sendto loop of the same datagrams"
PYTHON = "socket.sendto loop (extra)"
CONTENT = bytes(range(256)) * (2047 * PAGE // 256)  # with the 1024-byte prefix: 2048 pages, 2 MiB


def sink():
    sock, address = claim_board_socket()
    try:
        sock.setsockopt(socket.SOL_SOCKET, getattr(socket, "SO_RCVBUFFORCE", 33), 64 << 20)
    except OSError:
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 64 << 20)
    sock.setblocking(False)
    return sock, address


def drain(sock):
    count = 0
    while True:
        try:
            sock.recv(4096)
        except BlockingIOError:
            return count
        count += 1


def against_floor(ours, payloads, board_sink, address, rounds):
    """Best times of `ours` and of the machine's limit, sending the same `payloads` from 127.0.0.1 to
    the sink: C loops of sendmmsg (64 per call) and of sendto (bench/limits/machine.c), and, as an
    extra, a socket.sendto loop in Python. Rounds alternate between them (all see the same load of
    the machine); the sink is emptied after each, outside the timing. Returns {name: seconds}."""
    sender = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sender.bind(("127.0.0.1", 0))
    target = (address, 10000)
    datagrams = machine.Datagrams(payloads)

    def python_loop():
        for payload in payloads:
            sender.sendto(payload, target)

    sides = {"ours": ours, SENDMMSG: lambda: datagrams.send(address, 64), SENDTO: lambda: datagrams.send(address, 1),
             PYTHON: python_loop}

    def once(send):
        start = time.perf_counter()
        send()
        elapsed = time.perf_counter() - start
        if drain(board_sink) != len(payloads):
            raise SystemExit("the sink did not get every datagram of a download")
        return elapsed

    best = {name: float("inf") for name in sides}
    for _ in range(rounds):
        for name, send in sides.items():
            best[name] = min(best[name], once(send))
    sender.close()
    return best


def report_download(name, best, goal=None):
    """The ratio against the C sendmmsg loop (the goal's), then the others as figures."""
    report(name, best["ours"], best[SENDMMSG], SENDMMSG, goal=goal)
    report(name, best["ours"], best[SENDTO], SENDTO)
    report(name, best["ours"], best[PYTHON], PYTHON)


def prebuilt_pages():
    image = bytes(PAGE) + CONTENT
    return [n.to_bytes(2, "little") + image[n * PAGE:(n + 1) * PAGE] for n in range(len(image) // PAGE)]


def main():
    board_sink, address = sink()
    config.configure({"version": "v3", "netif_ip": "127.0.0.1",
                      "boards": {"AWG-B": {"socket_type": "kavrel", "ip": address, "port": free_local_port()}}})
    board = Tessik("AWG-B")

    pages = prebuilt_pages()

    def download():
        board.flushSramContent(CONTENT)

    download()
    assert drain(board_sink) == len(pages) == 2048 and board.last_download_error is None
    best = against_floor(download, pages, board_sink, address, rounds=20)
    report_download("SRAM download, 2 MiB over UDP", best, goal=1 / 1.2)
    board.close()
    board_sink.close()


if __name__ == "__main__":
    main()
