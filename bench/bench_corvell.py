"""The ADC facade (Corvell) against its baselines, in three measurements:

- window planning: 10^4 trigger delays, each placing four readout windows on the 2-ms grid of the
  synchronous demodulation, merged into hardware windows and padded to eight, against the same plan
  in Python (sort by start, merge, map), with the collector on. Ours is the facade's planning
  function (the one native call that merges and pads every channel of a measurement; the facade
  itself plans only inside a measurement), given the windows as (start, width) pairs and answering
  with four arrays. Both give the same windows and the same logical-to-hardware map, which is
  checked, and the Python plan is checked against a numpy reading of the tick scan (an occupancy
  array over the scanned ticks) on the first 100 delays, whose time is printed as an extra;
- the facade's whole planning path (extra): `Corvell.demodulation` of one channel per trigger delay,
  its window records read, planned and turned into mix entries and window tables, with the board's
  run replaced by one that answers at once, against a Python plan from the same records giving the
  same tables;
- `IQ` end to end (window planning, mixer tables, six channels programmed, the receive of 10^4
  demodulation packets on the facade's pool, the cut into complex points) against the ADC board's own
  acquisition of the same packets (its mixer tables, the same six channels programmed, its receive
  and parse on the caller's thread). Both face the same paced C sender on loopback, armed by the
  first datagram and triggered once every channel is programmed (as a real board's triggers come
  after the host has armed it), which then sends 10^4 packets paced to the receiver's socket buffer; a stream the sender
  falls behind on is reported as its loss, not the receiver's.

With --iq only the last runs.
"""
import os
import random
import sys
from time import monotonic, perf_counter

import numpy as np

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, ROOT)
sys.path.insert(0, os.path.join(ROOT, "tests", "native"))

import window_plan  # noqa: E402
import machine  # noqa: E402
from common import best_alternating, report  # noqa: E402
from src.adc.prennik import Prennik  # noqa: E402
from src.corvell import Corvell  # noqa: E402
from src.infrastructure import config  # noqa: E402
from tests.peers.hosts import free_local_port  # noqa: E402

# ---- window planning ------------------------------------------------------------------------------

DELAYS = 10_000
SCAN_END = 2_000_000     # ticks scanned by the synchronous demodulation
WINDOWS = 8              # hardware windows per channel once padded
SCANNED = 100            # trigger delays the numpy tick scan checks the sort-and-merge on


RATE = 2.56              # GS/s, the facade's board at sample rate setting 0


def trigger_delays(seed=7):
    """Per trigger delay, the delay (s) and four windows as (t0 after it, length), in s."""
    rng = random.Random(seed)
    delays = []
    for _ in range(DELAYS):
        delay = rng.uniform(0, 1.9e-3)
        windows = [(t0, rng.choice([1e-7, 4e-7, 1e-6]))
                   for t0 in (0.0, rng.uniform(1e-7, 3e-7), rng.uniform(1e-6, 2e-6), rng.uniform(3e-6, 6e-6))]
        delays.append((delay, windows))
    return delays


def trigger_delay_sets(delays):
    """Per trigger delay, its four windows as (start tick, width in samples at 2.56 GS/s)."""
    return [[(int((delay + t0) * 1e9), int((length * RATE) * 1e9)) for t0, length in windows]
            for delay, windows in delays]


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


def python_plan(windows):
    """The same plan as a script would write it: the windows sorted by start tick, merged while the
    next one starts on or before the tick after the run's last, each run closed by a free tick inside
    the scan one hardware window; every window mapped to its run; dummies after the last."""
    order = sorted(range(len(windows)), key=lambda i: windows[i][0])
    hardware, seats = [], []
    run_start = run_last = None
    for i in order:
        start, width = windows[i]
        last = min(start + width, SCAN_END - 1)
        if run_last is not None and start <= run_last + 1:
            run_last = max(run_last, last)
        else:
            if run_last is not None:
                hardware.append((run_start, run_last - run_start))
            run_start, run_last = start, last
        seats.append((i, len(hardware)))
    if run_last is not None and run_last < SCAN_END - 1:
        hardware.append((run_start, run_last - run_start))
    end = hardware[-1][0] + hardware[-1][1]
    hardware += [(end + 80 * (k + 1) + 20 * k, 20) for k in range(WINDOWS - len(hardware))]
    return hardware, seats


def per_delay(hardware, hardware_offsets, seats, seat_offsets):
    """The flat plan of every trigger delay as the Python plan's lists of tuples."""
    hardware, seats = [tuple(row) for row in hardware.tolist()], [tuple(row) for row in seats.tolist()]
    return [(hardware[h0:h1], seats[s0:s1]) for h0, h1, s0, s1 in
            zip(hardware_offsets.tolist(), hardware_offsets[1:].tolist(), seat_offsets.tolist(), seat_offsets[1:].tolist())]


def planning():
    sets = trigger_delay_sets(trigger_delays())
    checked = sets[:SCANNED]
    if [python_plan(w) for w in checked] != [numpy_plan(w) for w in checked]:
        raise SystemExit("the sort-and-merge and the numpy reading of the tick scan disagree")
    ours = baseline = None

    def run_ours():
        nonlocal ours
        ours = window_plan.plan_arrays(sets, SCAN_END, WINDOWS)

    def run_python():
        nonlocal baseline
        baseline = [python_plan(windows) for windows in sets]

    # With the collector on, as a script runs; alternating rounds, so both see the same load.
    best_ours, best_python = best_alternating(run_ours, run_python, rounds=7)
    if per_delay(*ours) != baseline:
        raise SystemExit("the merge and the Python sort-and-merge disagree")
    report("window planning, 10^4 trigger delays", best_ours, best_python, "Python sort-and-merge", goal=3)
    start = perf_counter()
    [numpy_plan(windows) for windows in checked]
    per_set = (perf_counter() - start) / len(checked)
    report("window planning, 10^4 trigger delays", best_ours, per_set * DELAYS,
           "numpy tick scan (extra, from %d delays)" % len(checked))


# ---- the facade's planning -----------------------------------------------------------------------

class WindowWeight:
    def __init__(self, begin, end):
        self.begin, self.end = begin, end


def measurement(delays):
    """The trigger delays as the facade's demodulation takes them: one channel per trigger delay, its
    windows as window records."""
    coefficient = {channel: {"wList": [{"Delta": 1e8, "t0": t0, "weight": WindowWeight(0.0, length)}
                                       for t0, length in windows]}
                   for channel, (_, windows) in enumerate(delays)}
    return coefficient, {channel: delay for channel, (delay, _) in enumerate(delays)}


def python_demodulation_plan(coefficient, trigger_delays, win_count):
    """What the facade's demodulation hands its run, as a script would compute it: per channel the
    windows read from the records and planned with the sort-and-merge, the mix entries, the start
    delays (ns) written back."""
    mix_table, dmo_settings = {}, {}
    for channel, parameters in coefficient.items():
        delay, windows, entries = trigger_delays[channel], [], []
        for r in parameters.get("wList", [])[:win_count]:
            assert r.get("Delta") is not None, "频率未设置"
            weight = r["weight"]
            width = int((min(weight.end - weight.begin, 4e-6) * RATE) * 1e9)
            windows.append((int((delay + r["t0"]) * 1e9), width))
            entries.append([r["Delta"] / 1e9, r.get("phase", 0), width, RATE])
        trigger_delays[channel] = delay * 1e9
        if windows:
            dmo_settings[channel] = python_plan(windows)[0]
            mix_table[channel] = entries
    return mix_table, dict(trigger_delays), dmo_settings


def facade_planning():
    """The facade's own planning path: `Corvell.demodulation` of one channel per trigger delay, with
    the board's run (looked up on the facade, as a script may replace it) answering at once, so the
    call plans, computes the mix entries and hands them over; against the same in Python."""
    coefficient, delays = measurement(trigger_delays())
    config.configure({"version": "v5", "netif_ip": "127.0.0.1", "boards": {
        "ADC": {"socket_type": "kavrel", "ip": "127.0.0.1", "port": free_local_port(),
                "samplerate": 0, "period": 4.0}}})
    facade = Corvell("ADC", log_level="CRITICAL")
    handed = []
    facade.demodulation_mode = lambda *arguments: handed.append(arguments)
    baseline = None
    try:
        if facade.handle.sampling_rate != RATE:
            raise SystemExit("the facade's board samples at %r GS/s, not %r" % (facade.handle.sampling_rate, RATE))

        def run_ours():
            handed.clear()
            facade.demodulation(coefficient, dict(delays), 1, WINDOWS, True)

        def run_python():
            nonlocal baseline
            baseline = python_demodulation_plan(coefficient, dict(delays), WINDOWS)

        best_ours, best_python = best_alternating(run_ours, run_python, rounds=7)
        if handed[0][:2] + handed[0][3:4] != baseline:
            raise SystemExit("the facade's demodulation and the Python plan disagree")
    finally:
        facade.handle.close()
    report("Corvell.demodulation planning, 10^4 trigger delays (extra)", best_ours, best_python,
           "Python plan from the window records")


# ---- IQ end to end --------------------------------------------------------------------------------

PACKETS = 10_000
PACKET = 1 * 8 * 16 * 4 + 66     # one window of 16 slots of 8 channels, "v5" framing
ROUNDS = 3


class Weight:
    begin, end = 0.0, 4e-7


READOUT = {0: {"wList": [{"Delta": 1e8, "t0": 0.0, "weight": Weight()}]}}


def configure(board_process):
    port = free_local_port()
    config.configure({"version": "v5", "netif_ip": "127.0.0.1", "boards": {
        "ADC": {"socket_type": "kavrel", "ip": board_process.address, "port": port,
                "samplerate": 0, "period": 4.0}}})
    return port


def facade_iq(board_process):
    port = configure(board_process)
    facade = Corvell("ADC", log_level="CRITICAL")
    try:
        start = perf_counter()
        try:
            facade.IQ(READOUT, {0: 0.0}, PACKETS, 1)
            board_process.trigger()
            points = facade.startcapture(0)
            kept = points.shape[0] if points.shape == (PACKETS, 1) else -1
        except Exception as error:  # a short stream: what the facade makes of it
            print("  IQ raised %s: %s" % (type(error).__name__, error), flush=True)
            kept = -1
        elapsed, returned = perf_counter() - start, monotonic()
        dropped = machine.socket_state(port)[1]
    finally:
        facade.handle.close()
    return kept, dropped, returned, elapsed


def board_acquisition(board_process):
    port = configure(board_process)
    board = Prennik("ADC", log_level="CRITICAL")
    try:
        start = perf_counter()
        try:
            tables = board._generate_mixtable([board.mixer_table(0.1, 0.0, 400, board.sampling_rate)])
            for channel in range(6):
                board.write_mixtable(tables, channel)
                board.demodulation_mode_reg(0, PACKETS, [(0, 400)], channel=channel)
            board_process.trigger()
            result = board.demodulation_mode_receive(PACKETS, 1, 16)
            kept = result.shape[-1] if result.shape == (1, 16, 8, 2, PACKETS) else -1
        except Exception as error:
            print("  the board's acquisition raised %s: %s" % (type(error).__name__, error), flush=True)
            kept = -1
        elapsed, returned = perf_counter() - start, monotonic()
        dropped = machine.socket_state(port)[1]
    finally:
        board.close()
    return kept, dropped, returned, elapsed


def iq_end_to_end():
    best = machine.measure_streams({"facade": facade_iq, "board": board_acquisition}, PACKETS, PACKET, rounds=ROUNDS,
                                  triggered=True)
    name = "Corvell.IQ + startcapture, 10^4 demodulation packets"
    if float("inf") in best.values():
        print("%s: no complete round on one side (sender behind under load): no ratio" % name, flush=True)
        return
    report(name, best["facade"], best["board"], "the board's own acquisition", goal=1 / 1.3)


if __name__ == "__main__":
    if "--iq" not in sys.argv:
        planning()
        facade_planning()
    iq_end_to_end()
