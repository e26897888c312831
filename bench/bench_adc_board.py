"""The ADC board's averaged acquisition end to end (from the call to the returned array: the register
packet sent, 10^5 result datagrams of 1024 bytes received in one batch, parsed into float64) against
the machine's limit: a C recvmmsg loop that parses each datagram as it comes (16-bit big-endian
samples to float64, bench/limits/machine.c). Both are fed by the same paced C sender on loopback;
the sender alone is measured too. Also the peak memory of each (resident high-water mark in a child
process of its own) against the payloads plus the result.

A stream the sender falls behind on is reported as its loss; datagrams the sender delivered that the
acquisition does not return fail the benchmark."""
import json
import os
import subprocess
import sys
import time

import numpy as np

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, ROOT)

import machine  # noqa: E402
from common import report  # noqa: E402
from src.adc.prennik import Prennik  # noqa: E402
from src.infrastructure import config  # noqa: E402
from tests.peers.hosts import free_local_port  # noqa: E402

COUNT = 100_000
SIZE = 1024
RATE = 2.56            # GS/s
PERIOD = 400.0         # ns: a clock slow enough that the window fits the 16-bit width field
WIDTH = COUNT * 512 / RATE   # ns: one averaged trace of COUNT packets
TIMEOUT = 5.0
GOAL = 1 / 1.3
MEMORY_GOAL = 1.2
PAYLOADS = COUNT * SIZE
RESULT = COUNT * SIZE // 2 * 8


def check(samples, name):
    """Every numbered datagram once: the first two samples of each packet hold its 32-bit number."""
    head = samples.reshape(COUNT, 512)[:, :2].astype(np.int64) & 0xFFFF
    if not np.array_equal(np.sort((head[:, 0] << 16) | head[:, 1]), np.arange(COUNT)):
        raise SystemExit("%s returned lost or repeated datagrams" % name)


def ours(board, keep=None):
    port = free_local_port()
    config.configure({"version": "v3", "netif_ip": "127.0.0.1", "boards": {
        "ADC": {"socket_type": "kavrel", "ip": board.address, "port": port}}})
    adc = Prennik("ADC", sampling_rate=RATE, period=PERIOD)
    try:
        start = time.perf_counter()
        try:
            samples = adc.avg_mode(0, 1, WIDTH, 1, timeout=TIMEOUT)
            kept = samples.size // 512
        except Exception as error:  # a short stream: what the acquisition makes of it
            print("  avg_mode raised %s: %s" % (type(error).__name__, error), flush=True)
            samples, kept = None, -1
        elapsed, returned = time.perf_counter() - start, time.monotonic()
        dropped = machine.socket_state(port)[1]
    finally:
        adc.close()
        adc.executor.shutdown()
    if kept == COUNT:
        check(samples, "Prennik.avg_mode")
    if keep is not None:
        keep.append(samples)
    return kept, dropped, returned, elapsed


def c_loop(board, keep=None):
    start = time.perf_counter()
    kept, samples, dropped, returned = machine.udp_receive(free_local_port(), board.address, bytes(69), COUNT, SIZE,
                                                           TIMEOUT, parse=True)
    elapsed = time.perf_counter() - start
    if kept == COUNT:
        check(samples, "the C recvmmsg loop")
    if keep is not None:
        keep.append(samples)
    return kept, dropped, returned, elapsed


SIDES = {"ours": ours, "C": c_loop}


def resident(field):
    with open("/proc/self/status") as status:
        for line in status:
            if line.startswith(field + ":"):
                return int(line.split()[1]) * 1024
    return 0


def memory_child(side):
    """In a child: the resident high-water mark of one acquisition above the resident size before it."""
    with open("/proc/self/clear_refs", "w") as refs:
        refs.write("5")          # resets the high-water mark to the current resident size
    before = resident("VmRSS")
    keep = []
    with machine.PacedSender(COUNT, SIZE, machine.pace_window(SIZE)) as board:
        kept, dropped, returned, _ = SIDES[side](board, keep)
        stream = machine.Stream(COUNT, kept, dropped, returned, board.result(stop=True))
    print(json.dumps({"peak": resident("VmHWM") - before, "complete": stream.complete,
                      "stream": stream.describe()}))


def memory():
    for side, name in (("ours", "Prennik.avg_mode"), ("C", "C recvmmsg loop + parse")):
        out = subprocess.run([sys.executable, os.path.abspath(__file__), "--memory", side], capture_output=True,
                             text=True)
        if out.returncode != 0:
            raise SystemExit(out.stderr)
        figures = json.loads(out.stdout.strip().splitlines()[-1])
        if not figures["complete"]:
            print("  memory of %s: the stream was short, no figure (%s)" % (name, figures["stream"]), flush=True)
            continue
        ratio = figures["peak"] / (PAYLOADS + RESULT)
        goal = f"  goal <= {MEMORY_GOAL}x: {'met' if ratio <= MEMORY_GOAL else 'NOT met'}" if side == "ours" else ""
        print(f"peak memory of {name}: {figures['peak'] / 2**20:.0f} MiB, {ratio:.2f}x payloads + result "
              f"({(PAYLOADS + RESULT) / 2**20:.0f} MiB){goal}", flush=True)


def main():
    sender = machine.sender_alone(COUNT, SIZE)
    best = machine.measure_streams(SIDES, COUNT, SIZE)
    print("  datagrams/s: " + ", ".join("%s %.0f" % (name, COUNT / t) for name, t in
                                        (("sender alone", sender), *best.items()) if t != float("inf")), flush=True)
    name = "Prennik.avg_mode end to end, 10^5 datagrams of 1024 bytes"
    if float("inf") in best.values():
        print("%s: no complete round on one side (sender behind under load): no ratio" % name, flush=True)
    else:
        report(name, best["ours"], best["C"], "C recvmmsg loop + parse", goal=GOAL)
    memory()


if __name__ == "__main__":
    if "--memory" in sys.argv:
        memory_child(sys.argv[-1])
    else:
        main()
