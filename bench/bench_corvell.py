"""The ADC facade (Corvell) against its baselines, in two measurements:

- window planning: 10^4 trigger delays, each placing four readout windows on the 2-ms grid of the
  synchronous demodulation, merged into hardware windows and padded to eight, against a plain-numpy
  reading of the tick scan (an occupancy array over the scanned ticks, its runs found by np.diff);
  both give the same windows and the same logical-to-hardware map, which is checked;
- `IQ` end to end (window planning, mixer tables, six channels programmed, the receive of 10^4
  demodulation packets on the facade's pool, the cut into complex points) against the ADC board's own
  acquisition of the same packets (its mixer tables, the same six channels programmed, its receive
  and parse on the caller's thread). Both face the same fake board process on loopback, which
  answers the first datagram with 10^4 packets paced to the receiver's socket buffer.

With --iq only the second runs.
"""
import gc
import os
import random
import sys
from time import perf_counter

import numpy as np

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, ROOT)
sys.path.insert(0, os.path.join(ROOT, "tests", "native"))

import window_plan  # noqa: E402
from bench_udp import granted_buffer  # noqa: E402
from common import best_time, report  # noqa: E402
from src.adc.prennik import Prennik  # noqa: E402
from src.corvell import Corvell  # noqa: E402
from src.infrastructure import config  # noqa: E402
from tests.peers.hosts import free_local_port  # noqa: E402
from tests.peers.udp_board import BoardProcess  # noqa: E402

# ---- window planning ------------------------------------------------------------------------------

DELAYS = 10_000
SCAN_END = 2_000_000     # ticks scanned by the synchronous demodulation
WINDOWS = 8              # hardware windows per channel once padded


def trigger_delay_sets(seed=7):
    """Per trigger delay, four windows as (start tick, width in samples at 2.56 GS/s)."""
    rng = random.Random(seed)
    sets = []
    for _ in range(DELAYS):
        delay = rng.uniform(0, 1.9e-3)
        windows = []
        for t0 in (0.0, rng.uniform(1e-7, 3e-7), rng.uniform(1e-6, 2e-6), rng.uniform(3e-6, 6e-6)):
            length = rng.choice([1e-7, 4e-7, 1e-6])
            windows.append((int((delay + t0) * 1e9), int((length * 2.56) * 1e9)))
        sets.append(windows)
    return sets


def numpy_plan(windows):
    """The tick scan read with numpy: occupied ticks from the earliest start to the end of the scan,
    each run that a free tick closes one hardware window, each window mapped to its run."""
    earliest = min(start for start, _ in windows)
    occupied = np.zeros(SCAN_END - earliest + 1, dtype=bool)   # one free tick past the end
    for start, width in windows:
        occupied[start - earliest:min(start + width, SCAN_END - 1) - earliest + 1] = True
    occupied[-1] = False
    edges = np.flatnonzero(np.diff(np.concatenate(([False], occupied)).astype(np.int8)))
    starts, ends = edges[0::2], edges[1::2]
    closed = ends <= SCAN_END - 1 - earliest                   # runs closed inside the scan
    hardware = [(int(s) + earliest, int(e - 1 - s)) for s, e in zip(starts[closed], ends[closed])]
    order = sorted(range(len(windows)), key=lambda i: windows[i][0])
    run_of = np.searchsorted(starts, [windows[i][0] - earliest for i in order], side="right") - 1
    seats = [(i, int(r)) for i, r in zip(order, run_of)]
    end = hardware[-1][0] + hardware[-1][1]
    hardware += [(end + 80 * (k + 1) + 20 * k, 20) for k in range(WINDOWS - len(hardware))]
    return hardware, seats


def planning():
    sets = trigger_delay_sets()
    ours = baseline = None

    def run_ours():
        nonlocal ours
        ours = window_plan.plan(sets, SCAN_END, WINDOWS)

    def run_numpy():
        nonlocal baseline
        baseline = [numpy_plan(windows) for windows in sets]

    # The numpy reading takes tens of seconds: one run of it, the best of several of ours.
    best_numpy = best_time(run_numpy, repeat=1)
    best_ours = best_time(run_ours, repeat=5)
    if [(list(h), list(s)) for h, s in ours] != baseline:
        raise SystemExit("the merge and the numpy reading of the tick scan disagree")
    report("window planning, 10^4 trigger delays", best_ours, best_numpy, "numpy tick scan", goal=5)


# ---- IQ end to end --------------------------------------------------------------------------------

PACKETS = 10_000
PACKET = 1 * 8 * 16 * 4 + 66     # one window of 16 slots of 8 channels, "v5" framing
ROUNDS = 3


class Weight:
    begin, end = 0.0, 4e-7


READOUT = {0: {"wList": [{"Delta": 1e8, "t0": 0.0, "weight": Weight()}]}}


def configure(board_process):
    config.configure({"version": "v5", "netif_ip": "127.0.0.1", "boards": {
        "ADC": {"socket_type": "kavrel", "ip": board_process.address, "port": free_local_port(),
                "samplerate": 0, "period": 4.0}}})


def facade_iq(board_process):
    configure(board_process)
    facade = Corvell("ADC", log_level="CRITICAL")
    try:
        start = perf_counter()
        facade.IQ(READOUT, {0: 0.0}, PACKETS, 1)
        points = facade.startcapture(0)
        elapsed = perf_counter() - start
    finally:
        facade.handle.close()
    if points.shape != (PACKETS, 1):
        raise SystemExit("IQ collected %s points" % (points.shape,))
    return elapsed


def board_acquisition(board_process):
    configure(board_process)
    board = Prennik("ADC", log_level="CRITICAL")
    try:
        start = perf_counter()
        tables = board._generate_mixtable([board.mixer_table(0.1, 0.0, 400, board.sampling_rate)])
        for channel in range(6):
            board.write_mixtable(tables, channel)
            board.demodulation_mode_reg(0, PACKETS, [(0, 400)], channel=channel)
        result = board.demodulation_mode_receive(PACKETS, 1, 16)
        elapsed = perf_counter() - start
    finally:
        board.close()
    if result.shape != (1, 16, 8, 2, PACKETS):
        raise SystemExit("the board received %s" % (result.shape,))
    return elapsed


def iq_end_to_end():
    window = granted_buffer() // 2
    best = {facade_iq: float("inf"), board_acquisition: float("inf")}
    for _ in range(ROUNDS):
        for measure in best:
            with BoardProcess(PACKETS, PACKET, window=window) as board_process:
                best[measure] = min(best[measure], measure(board_process))
            gc.collect()
    report("Corvell.IQ + startcapture, 10^4 demodulation packets", best[facade_iq], best[board_acquisition],
           "the board's own acquisition", goal=1 / 1.3)


if __name__ == "__main__":
    if "--iq" not in sys.argv:
        planning()
    iq_end_to_end()
