"""The ADC board's averaged acquisition end to end (from the call to the returned array: the register
packet sent from the board's pool, 10^5 result datagrams of 1024 bytes received in one batch, parsed)
against its floor: the same datagrams received with the UDP transport alone plus the averaged-data
parser on the received list. Both are fed by the same fake board process on loopback, paced to the
receiver's socket buffer, so every datagram must arrive in both (a loss fails the benchmark)."""
import gc
import os
import sys
from time import perf_counter

import numpy as np

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, ROOT)

from bench_udp import granted_buffer  # noqa: E402
from common import report  # noqa: E402
from src.adc.muskel import AvgData  # noqa: E402
from src.adc.prennik import Prennik  # noqa: E402
from src.infrastructure import config  # noqa: E402
from src.infrastructure.kavrel import Kavrel  # noqa: E402
from tests.peers.hosts import free_local_port  # noqa: E402
from tests.peers.udp_board import BoardProcess  # noqa: E402

COUNT = 100_000
SIZE = 1024
RATE = 2.56            # GS/s
PERIOD = 400.0         # ns: a clock slow enough that the window fits the 16-bit width field
WIDTH = COUNT * 512 / RATE   # ns: one averaged trace of COUNT packets
TIMEOUT = 5.0
ROUNDS = 3


def check(samples):
    """Every numbered datagram once: the first two samples of each packet hold its 32-bit number."""
    if samples.size != COUNT * 512:
        raise SystemExit("lost datagrams: %d samples of %d" % (samples.size, COUNT * 512))
    head = samples.reshape(COUNT, 512)[:, :2].astype(np.int64) & 0xFFFF
    numbers = np.sort((head[:, 0] << 16) | head[:, 1])
    if not np.array_equal(numbers, np.arange(COUNT)):
        raise SystemExit("lost or repeated datagrams")


def end_to_end(board_process):
    config.configure({"version": "v3", "netif_ip": "127.0.0.1", "boards": {
        "ADC": {"socket_type": "kavrel", "ip": board_process.address, "port": free_local_port()}}})
    board = Prennik("ADC", sampling_rate=RATE, period=PERIOD)
    try:
        start = perf_counter()
        samples = board.avg_mode(0, 1, WIDTH, 1, timeout=TIMEOUT)
        elapsed = perf_counter() - start
    finally:
        board.close()
        board.executor.shutdown()
    check(samples)
    return elapsed


def floor(board_process):
    transport = Kavrel(board_process.address, free_local_port(), "127.0.0.1")
    try:
        start = perf_counter()
        transport.send(bytes(69))
        payloads, _ = transport.recv_batch_by_type(SIZE, COUNT, TIMEOUT)
        parser = AvgData(None)
        parser.set_samplerate(RATE)
        parser.set_data(payloads)
        samples = parser.get_list(1, WIDTH, 1)
        elapsed = perf_counter() - start
    finally:
        transport.close()
    check(samples)
    return elapsed


def main():
    window = granted_buffer() // 2
    best = {end_to_end: float("inf"), floor: float("inf")}
    for _ in range(ROUNDS):
        for measure in best:
            with BoardProcess(COUNT, SIZE, window=window) as board_process:
                best[measure] = min(best[measure], measure(board_process))
            gc.collect()
    report("Prennik.avg_mode end to end, 10^5 datagrams of 1024 bytes", best[end_to_end], best[floor],
           "transport + parser floor", goal=1 / 1.2)


if __name__ == "__main__":
    main()
