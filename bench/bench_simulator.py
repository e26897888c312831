"""Simulator replay: a jump table that plays 10^6 SRAM addresses (8 * 10^6 samples).

The replay must hand back one (time, value) tuple per sample, so the floor is making those tuples:
the baseline is list(zip(times.tolist(), values.tolist())) of the same length from numpy arrays.
Each side runs in its own process (each result is about 1 GB) and reports its best time and the
memory it took: at its peak and what the result still holds once made.
"""
import hashlib
import json
import os
import resource
import struct
import subprocess
import sys
import tempfile
import time

from common import report

ADDRESSES = 1_000_000
WAVE_ROWS = 2000          # addresses of waveform data
LOOPS = 500               # the loop over the waveform plays 2000 addresses 500 times
REPEAT = 3


def rss_kb():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE") // 1024


def peak_kb():
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss


def entry(word, frm, to):
    return b"".join(v.to_bytes(3, "little") for v in (frm, to, word))


def write_files(folder):
    """An SRAM file pair and a jump-table file: NOP, a loop over the whole waveform, END."""
    import numpy as np

    samples = np.random.default_rng(1).integers(-32768, 32768, WAVE_ROWS * 8).astype("<i2").tobytes()
    data = os.path.join(folder, "bench.sram")
    with open(data, "wb") as f:
        f.write(samples)
    description = os.path.join(folder, "bench.json")
    with open(description, "w") as f:
        json.dump({"datafile": "bench.sram", "md5": hashlib.md5(samples).hexdigest(), "waves": []}, f, indent=4)
    last = 64 + WAVE_ROWS - 1
    entries = [entry(5, 64, 64), entry(11 | 1 << 8, last, 64), entry(15, last + 1, 0)]  # NOP, CYCLE c0 -> 1, END
    stream = struct.pack("<4I", LOOPS, 0, 0, 0) + b"".join(entries) + bytes(9 * (64 - len(entries)))
    table = os.path.join(folder, "bench.jt")
    with open(table, "wb") as f:
        f.write(stream)
    return description, table, samples


def measure(make):
    """Best time of make() over REPEAT rounds; peak and retained memory of one round (MB)."""
    best = float("inf")
    before = rss_kb()
    peak_before = peak_kb()
    for i in range(REPEAT):
        start = time.perf_counter()
        result = make()
        best = min(best, time.perf_counter() - start)
        if i == 0:
            retained = rss_kb() - before
            count = len(result)
        del result
    peak = peak_kb() - max(peak_before, before)
    return {"seconds": best, "peak_mb": peak / 1024, "retained_mb": retained / 1024, "count": count}


def ours():
    from src.skerra.simulator import simulator

    with tempfile.TemporaryDirectory() as folder:
        description, table, _ = write_files(folder)
        sim = simulator(description, table)
        return measure(lambda: sim.run()[0])


def baseline():
    import numpy as np

    with tempfile.TemporaryDirectory() as folder:
        _, _, samples = write_files(folder)
    wave = np.frombuffer(samples, dtype="<i2")
    n = ADDRESSES * 8 + 8
    values = np.resize(wave, n)
    times = np.arange(n, dtype=np.float64) * 0.5
    return measure(lambda: list(zip(times.tolist(), values.tolist())))


def child(which):
    env = dict(os.environ)
    out = subprocess.run([sys.executable, os.path.abspath(__file__), which], env=env, capture_output=True, text=True)
    if out.returncode != 0:
        raise SystemExit(out.stderr)
    return json.loads(out.stdout.strip().splitlines()[-1])


if __name__ == "__main__":
    if len(sys.argv) > 1:
        print(json.dumps({"ours": ours, "baseline": baseline}[sys.argv[1]]()))
        sys.exit(0)
    mine, floor = child("ours"), child("baseline")
    assert mine["count"] == floor["count"] == ADDRESSES * 8 + 8, (mine["count"], floor["count"])
    report("simulator replay (8e6 samples)", mine["seconds"], floor["seconds"], "tuples from numpy lists", goal=1 / 1.5)
    for name, r in (("replay", mine), ("baseline", floor)):
        print(f"  {name}: peak {r['peak_mb']:.0f} MB, result holds {r['retained_mb']:.0f} MB", flush=True)
