"""Offline AWG sequence, with no board attached.

A few waveforms are laid out in an SRAM image and written as its file pair; a segment description
(a trigger, idles, waves played in loops, a fiber word) is compiled into a jump table and written as a
jump-table file; the simulator reads both files back, replays the sequence and previews it. The
preview is saved as a PNG beside the other outputs and a short summary is printed.

Outputs go to examples/output/ (or the folder given as the first argument):
    sequence.sram, sequence.json   the SRAM data file and its description
    sequence.jt                    the jump-table file
    preview.png                    the simulator's preview of the replay
"""
import collections
import os
import sys

os.environ.setdefault("MPLBACKEND", "Agg")  # no window: the preview is saved, not shown

import matplotlib.pyplot as plt  # noqa: E402
from matplotlib.text import Text  # noqa: E402
from matplotlib.ticker import MaxNLocator  # noqa: E402
import numpy as np  # noqa: E402

from src.skerra import Compiler  # noqa: E402
from src.skerra import simulator as simulator_module  # noqa: E402
from src.sram import Sram  # noqa: E402
from src.wave import Sevrin  # noqa: E402

SAMPLE_RATE = 2e9  # samples per second, the simulator's time base (8 samples per 4-ns address)


def waveforms():
    """Three short waveforms, each a whole number of SRAM addresses long."""
    t = np.arange(256) / SAMPLE_RATE
    gauss = np.exp(-0.5 * ((np.arange(128) - 64) / 16.0) ** 2)
    sine = 0.6 * np.sin(2 * np.pi * 125e6 * t)
    ramp = np.linspace(-0.8, 0.8, 64)
    return [Sevrin(gauss, "gauss"), Sevrin(sine, "sine"), Sevrin(ramp, "ramp")]


# Program order: mark the start with a trigger, play the pulse three times, pause, play the sine
# twice, send a word on fiber 0, play the ramp once, then end. A trigger before any wave sits at
# address 0, so the replay plays the zero addresses 1 to 63 after it: the preview's 256 ns before
# the first pulse.
SEQUENCE = {
    "start": {"type": "trig"},
    "pulse": {"type": "wave", "waveType": "gauss", "count": 3},
    "pause": {"type": "idle", "count": 4},
    "carrier": {"type": "wave", "waveType": "sine", "count": 2},
    "notify": {"type": "fiber", "index-fiber": 0, "value": 42},
    "sweep": {"type": "wave", "waveType": "ramp", "count": 1},
}

EVENT_NAMES = {
    simulator_module.DELAY: "delay",
    simulator_module.IDLE: "idle",
    simulator_module.FIBER: "fiber",
    simulator_module.END: "end",
    simulator_module.JUMP: "endless jump",
    simulator_module.TRIG: "trigger",
}


def readable(figure):
    """The preview as one would draw it by hand: a few round ticks on each axis, the value axis over the
    16-bit range, and event labels that do not overlap (a label that would run into one before it on
    its line goes a line higher)."""
    ax = figure.axes[0]
    ax.xaxis.set_major_locator(MaxNLocator(10))
    ax.yaxis.set_major_locator(MaxNLocator(8))
    ax.set_ylim(-36000, 36000)
    figure.canvas.draw()
    renderer = figure.canvas.get_renderer()
    right_edges = []  # of the last label on each line, in pixels
    for label in sorted(ax.texts, key=lambda text: text.xy[0]):
        box = Text.get_window_extent(label, renderer)  # the words alone, not the arrow
        line = next((i for i, right in enumerate(right_edges) if box.x0 > right + 8), len(right_edges))
        if line == len(right_edges):
            right_edges.append(0.0)
        right_edges[line] = box.x1
        x, y = label.xyann
        label.xyann = (x, y + 16 * line)  # points
    figure.tight_layout()


def main(out_dir):
    os.makedirs(out_dir, exist_ok=True)
    sram_description = os.path.join(out_dir, "sequence.json")
    table_file = os.path.join(out_dir, "sequence.jt")
    picture = os.path.join(out_dir, "preview.png")

    sram = Sram()
    for wave in waveforms():
        sram.addWave(wave, 1)
    sram.writeSram(sram_description)

    table = Compiler(sram).compile(dict(SEQUENCE))
    table.writeSkerra(table_file)

    # Replay from the files alone, as a script on another computer would.
    samples, events = simulator_module.simulator(sram_description, table_file).run()

    # preview() runs its own replay and shows the figure; with a non-interactive backend it
    # only draws it, and the current figure is saved here.
    plt.close("all")
    simulator_module.simulator(sram_description, table_file).preview(annotate=True)
    readable(plt.gcf())
    plt.gcf().savefig(picture, dpi=100)
    plt.close("all")

    counts = collections.Counter(EVENT_NAMES.get(kind, str(kind)) for _, _, kind in events)
    duration = samples[-1][0] - samples[0][0] + 0.5 if samples else 0.0
    print("waveforms:", ", ".join(f"{name} {first}-{last}" for name, (first, last) in sram.getSramAddressList().items()))
    print(f"SRAM file pair: {sram_description} and {os.path.splitext(sram_description)[0]}.sram")
    print(f"jump table: {table.length()} entries, loop limits {table.counters}, written to {table_file}")
    print(f"replay: {len(samples)} samples over {duration:g} ns, events: "
          + ", ".join(f"{n} {name}" for name, n in counts.items()))
    print(f"preview saved to {picture}")


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "output"))
