"""SRAM image: the byte image of 8 waveforms of 2^20 samples against the machine's limit (a new
buffer of as many bytes filled by memcpy on as many threads as the package's loops use, the cores
this process may run on) and against numpy; the file pair of an image of 2^20 samples against the
json module."""
import json
import os
import tempfile

import numpy as np

import machine
from common import best_time, report
from src.sram import Sram
from src.wave import Sevrin

WAVES = 8
SAMPLES = 1 << 20


def content_benchmarks():
    rng = np.random.default_rng(2)
    waves = [rng.uniform(-1, 1, SAMPLES) for _ in range(WAVES)]
    image = Sram()
    for k, wave in enumerate(waves):
        image.addWave(Sevrin(wave, name=f"w{k}"), 1)
    content = image.getSramContent()
    source = np.frombuffer(content, np.uint8)
    threads = machine.usable_cores()

    def memcpy_floor():
        out = np.empty(len(source), np.uint8)
        machine.copy_parallel(out, source, threads)
        return out

    def with_numpy():
        parts = []
        for wave in waves:
            samples = np.clip(wave * 32767, -32768, 32767).astype(np.int16)
            parts += [samples, np.full(64, samples[-1], np.int16)]
        flat = np.concatenate(parts)
        flat = np.concatenate([flat, np.zeros(-len(flat) % 512, np.int16)])
        return flat.tobytes()

    assert content == with_numpy()
    ours = best_time(image.getSramContent, 7)
    report("Sram.getSramContent (8 x 2^20 samples)", ours, best_time(memcpy_floor, 7),
           "memcpy of the same bytes (%d threads)" % threads, goal=0.5)
    report("Sram.getSramContent (8 x 2^20 samples)", ours, best_time(with_numpy, 5), "numpy", goal=3)


def file_benchmark():
    rng = np.random.default_rng(3)
    image = Sram()
    image.addWave(Sevrin(rng.uniform(-1, 1, SAMPLES - 64), name="long"), 1)
    with tempfile.TemporaryDirectory() as folder:
        ours_path = os.path.join(folder, "ours.json")
        theirs_path = os.path.join(folder, "theirs.json")
        image.writeSram(ours_path)
        with open(ours_path) as f:
            document = json.load(f)

        def ours():
            image.writeSram(ours_path)
            Sram().parseSram(ours_path)

        def with_json():
            with open(theirs_path, "w") as f:
                f.write(json.dumps(document, indent=4))
            with open(theirs_path) as f:
                json.load(f)

        with_json()
        with open(ours_path) as a, open(theirs_path) as b:
            assert a.read() == b.read()
        report("writeSram + parseSram (2^20 samples)", best_time(ours, 3), best_time(with_json, 3),
               "json module (indent=4)", goal=3)


if __name__ == "__main__":
    content_benchmarks()
    file_benchmark()
