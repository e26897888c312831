"""AWG board: one channel's SRAM download of a 2 MiB image (2048 pages of 1026 bytes) over UDP on
loopback, against a floor of sending the same prebuilt pages with socket.sendto in a tight loop.

Both send from a socket bound to 127.0.0.1 to a sink on another loopback address; the sink is emptied
between rounds, outside the timing."""
import socket
import time

from common import report
from src.awg.tessik import Tessik
from src.infrastructure import config
from tests.peers.hosts import claim_board_socket, free_local_port

PAGE = 1024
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
    """Best times of `ours` and of a floor that sends the same `payloads` with a socket.sendto loop from
    127.0.0.1 to the sink, in alternating rounds (both see the same load of the machine); the sink is
    emptied after each, outside the timing."""
    sender = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sender.bind(("127.0.0.1", 0))
    target = (address, 10000)

    def floor():
        for payload in payloads:
            sender.sendto(payload, target)

    def once(send):
        start = time.perf_counter()
        send()
        elapsed = time.perf_counter() - start
        drain(board_sink)
        return elapsed

    best, base = float("inf"), float("inf")
    for _ in range(rounds):
        best, base = min(best, once(ours)), min(base, once(floor))
    sender.close()
    return best, base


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
    ours, base = against_floor(download, pages, board_sink, address, rounds=20)
    report("SRAM download, 2 MiB over UDP", ours, base, "socket.sendto loop of prebuilt pages", goal=1 / 1.2)
    board.close()
    board_sink.close()


if __name__ == "__main__":
    main()
