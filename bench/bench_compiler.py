"""Jump-table compiler: compile time of generated descriptions of 200, 1000 and 2000 entries on a
2047-entry configuration (waves separated by idles, four distinct loop counts). Prints the growth
ratios 1000/200 and 2000/1000 against the n log n bound."""
import gc
import math
import time

from src.infrastructure import config
from src.skerra.compiler import Compiler

SIZES = (200, 1000, 2000)
WAVEFORMS = 16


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


def timings(repeat=15):
    """Best wall time of one compile per size, the sizes taken in turn in every round. Each run gets
    a new description (compile links the caller's records), built and collected untimed."""
    compiler = Compiler(Layout())
    for n in SIZES:  # warm-up, and a check of what is compiled
        table = compiler.compile(description(n))
        assert table.length() == n + 2 and table.counters == [1, 2, 3, 4]
    best = {n: float("inf") for n in SIZES}
    for _ in range(repeat):
        for n in SIZES:
            d = description(n)
            gc.collect()
            gc.disable()
            start = time.perf_counter()
            compiler.compile(d)
            best[n] = min(best[n], time.perf_counter() - start)
            gc.enable()
    return best


def main():
    config.configure(max_jt_index=2047)
    times = timings()
    for n in SIZES:
        print(f"compile {n} entries: {times[n] * 1e3:.2f} ms", flush=True)
    for small, large in ((200, 1000), (1000, 2000)):
        ratio = times[large] / times[small]
        bound = (large * math.log(large)) / (small * math.log(small))
        print(f"compile growth {large}/{small}: {ratio:.2f} (linear {large / small:g}, n log n {bound:.2f}): "
              f"{'met' if ratio <= bound else 'NOT met'}", flush=True)


if __name__ == "__main__":
    main()
