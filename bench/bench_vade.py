"""VADE compilation: 8 channels of timed bias sequences into the operation table, at 10^3 and 10^4
steps per channel, against a plain-Python dictionary compiler of the same algorithm; also the
growth from 10^3 to 10^4 steps (n log n would be about 13x)."""
import math
import os
import random
import sys

from common import best_time, report

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "tests", "vade"))
import vade_reference as reference  # noqa: E402
from src.vade.fennaro import Fennaro  # noqa: E402
from src.vade.fennix import Fennix  # noqa: E402

CHANNELS = range(1, 9)


def sequences(steps, seed=1):
    rng = random.Random(seed)
    out = {}
    for ch in CHANNELS:
        lengths = [rng.choice((40, 80, 100, 120, 200, 1000, 40 * ch)) for _ in range(steps)]
        volts = [rng.uniform(-5, 5) for _ in range(steps)]
        out[ch] = (volts, lengths)
    return out


def run(steps):
    seqs = sequences(steps)
    coded = {ch: ([reference.bias_code(v) for v in volts], lengths) for ch, (volts, lengths) in seqs.items()}

    held = Fennaro(logger=None)  # keeps its sequences, so compile() can be timed alone
    held.logger = None
    for ch, (volts, lengths) in seqs.items():
        held.setDynamicBias(ch, volts, lengths)
    assert held.compile() and held.getMemroyContent() == reference.compile_stream(coded)
    instructions = len(held.getMemroyContent()) // 3

    def whole_play():  # what a board does per play: record, compile, cut packets
        editor = Fennix(logger=held_logger)
        for ch, (volts, lengths) in seqs.items():
            editor.setDynamicBias(ch, volts, lengths)
        editor.compile()
        return list(editor.memroyContentIter())

    ours = best_time(held.compile, 5)
    baseline = best_time(lambda: reference.compile_stream(coded), 3)
    report(f"compile 8 x {steps} steps ({instructions} instructions)", ours, baseline, "plain-Python compiler")
    play = best_time(whole_play, 3)
    print(f"  record + compile + packets: {play * 1e3:.2f} ms", flush=True)
    return ours, instructions


if __name__ == "__main__":
    import logging
    held_logger = logging.getLogger("bench.vade")
    small, n_small = run(1_000)
    large, n_large = run(10_000)
    nlogn = (n_large * math.log(n_large)) / (n_small * math.log(n_small))
    print(f"growth 10^3 -> 10^4 steps: time x{large / small:.1f}, instructions x{n_large / n_small:.1f}, "
          f"n log n would be x{nlogn:.1f}: {'within' if large / small <= nlogn else 'ABOVE'} n log n", flush=True)
