"""Jump-table compiler: `Compiler.compile` + `getSkerraContent` of generated descriptions of 200, 1000
and 2000 entries on a 2047-entry configuration (waves separated by idles, four distinct loop counts),
against a plain-Python compile of the same descriptions (compiler_reference.py) that yields the same
bytes and links the same records; both are checked byte for byte and link for link at every size.
Also: the growth 1000/200 and 2000/1000 against the n log n bound, and the peak heap of a 2000-entry
compile against the description's own size (measured in a child process whose every allocation, the
interpreter's included, goes through a counting malloc)."""
import gc
import json
import math
import os
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, ROOT)

import compiler_reference  # noqa: E402
import native  # noqa: E402
from common import report  # noqa: E402
from src.infrastructure import config  # noqa: E402
from src.skerra.compiler import Compiler  # noqa: E402

SIZES = (200, 1000, 2000)
GOAL_SIZES = (200, 2000)
WAVEFORMS = 16
GOAL = 3
MEMORY_GOAL = 3
MAX_INDEX = 2047


class Layout:
    """Address list of an SRAM image holding WAVEFORMS waveforms of 40 addresses each."""

    def getSramAddressList(self):
        return {f"w{k}": [64 + 48 * k, 64 + 48 * k + 39] for k in range(WAVEFORMS)}


def description(entries):
    out = {}
    for i in range(entries):
        if i % 2 == 0:
            out[f"W{i}"] = {"type": "wave", "waveType": f"w{(i // 2) % WAVEFORMS}", "count": 1 + (i // 2) % 4}
        else:
            out[f"I{i}"] = {"type": "idle", "count": 10 + i}
    return out


def ours(compiler):
    return lambda d: compiler.compile(d).getSkerraContent()


def reference(addresses):
    return lambda d: compiler_reference.compile_stream(d, addresses, MAX_INDEX)


def check(compiler, addresses):
    """Same bytes and same links from both, at every size."""
    for n in SIZES:
        mine, theirs = description(n), description(n)
        table = compiler.compile(mine)
        assert table.length() == n + 2 and table.counters == [1, 2, 3, 4]
        if table.getSkerraContent() != compiler_reference.compile_stream(theirs, addresses, MAX_INDEX):
            raise SystemExit("the compiler and the plain-Python reference give different bytes at %d entries" % n)
        if compiler_reference.links(mine) != compiler_reference.links(theirs):
            raise SystemExit("the compiler and the plain-Python reference link the records differently")


def timings(compiler, addresses, repeat=15):
    """Best wall time of one compile per size and side, sides and sizes taken in turn in every round.
    Each run gets a new description (the compile links the caller's records), built and collected
    untimed."""
    sides = {"ours": ours(compiler), "reference": reference(addresses)}
    best = {(side, n): float("inf") for side in sides for n in SIZES}
    for _ in range(repeat):
        for n in SIZES:
            for side, run in sides.items():
                d = description(n)
                gc.collect()
                gc.disable()
                start = time.perf_counter()
                run(d)
                best[side, n] = min(best[side, n], time.perf_counter() - start)
                gc.enable()
    return best


def memory_child():
    """In the child: heap bytes of a 2000-entry description, and the peak heap above what was live
    before each compile (ours, then the reference), the stream and the table kept."""
    import ctypes

    heap = ctypes.CDLL(None)
    heap.heap_current.restype = heap.heap_peak.restype = ctypes.c_long
    compiler, addresses = Compiler(Layout()), Layout().getSramAddressList()
    figures = {}
    for side, run in (("ours", lambda d: (compiler.compile(d), compiler._skerra.getSkerraContent())),
                      ("reference", reference(addresses))):
        run(description(SIZES[-1]))          # warm-up: first-call caches are not the compile's
        gc.collect()
        gc.disable()
        before = heap.heap_current()
        d = description(SIZES[-1])
        size = heap.heap_current() - before
        base = heap.heap_current()
        heap.heap_reset_peak()
        result = run(d)
        figures[side] = {"description": size, "peak": heap.heap_peak() - base}
        del result, d
        gc.enable()
    print(json.dumps(figures))


def memory():
    preload = native.build("limits/heap_peak.c", shared=True)
    env = dict(os.environ, LD_PRELOAD=preload, PYTHONMALLOC="malloc")
    out = subprocess.run([sys.executable, os.path.abspath(__file__), "--memory"], env=env, capture_output=True,
                         text=True)
    if out.returncode != 0:
        raise SystemExit(out.stderr)
    figures = json.loads(out.stdout.strip().splitlines()[-1])
    size = figures["ours"]["description"]
    for side, name in (("ours", "compile + getSkerraContent"), ("reference", "plain-Python reference")):
        ratio = figures[side]["peak"] / size
        goal = (f"  goal <= {MEMORY_GOAL}x: {'met' if ratio <= MEMORY_GOAL else 'NOT met'}"
                if side == "ours" else "")
        print(f"peak heap of a {SIZES[-1]}-entry {name}: {figures[side]['peak'] / 1024:.0f} KiB, "
              f"{ratio:.2f}x the description's own {size / 1024:.0f} KiB{goal}", flush=True)


def main():
    config.configure(max_jt_index=MAX_INDEX)
    compiler, addresses = Compiler(Layout()), Layout().getSramAddressList()
    check(compiler, addresses)
    best = timings(compiler, addresses)
    for n in SIZES:
        report(f"compile + getSkerraContent, {n} entries", best["ours", n], best["reference", n],
               "plain-Python compile", goal=GOAL if n in GOAL_SIZES else None)
    for small, large in ((200, 1000), (1000, 2000)):
        ratio = best["ours", large] / best["ours", small]
        bound = (large * math.log(large)) / (small * math.log(small))
        print(f"compile growth {large}/{small}: {ratio:.2f} (linear {large / small:g}, n log n {bound:.2f}): "
              f"{'met' if ratio <= bound else 'NOT met'}", flush=True)
    memory()


if __name__ == "__main__":
    if "--memory" in sys.argv:
        config.configure(max_jt_index=MAX_INDEX)
        memory_child()
    else:
        main()
