"""ADC data parsers on acquisition-sized batches, each against the best pure-numpy parse of the same
batch (frombuffer with a big-endian dtype on the joined payloads, reshape, a sort by sequence number
for numbered batches) and against the machine's write floor: a new float64 array of the result's
size filled from an already converted one by memcpy on as many threads as the package's parsers use
(the cores this process may run on; bench/limits/machine.c)."""
import random
import struct

import numpy as np

import machine
from common import best_time, report
from src.adc.muskel import AvgData, DemodulationData, RawData

RNG = np.random.default_rng(7)


def payloads(count, size):
    block = RNG.integers(0, 256, size=count * size, dtype=np.uint8).tobytes()
    return [block[i * size:(i + 1) * size] for i in range(count)]


THREADS = machine.usable_cores()
FLOOR = "memcpy floor (%d threads)" % THREADS


def write_floor(converted):
    def fill():
        out = np.empty(converted.shape)
        machine.copy_parallel(out, converted, THREADS)
        return out
    return fill


def numpy_avg(batch):
    return np.frombuffer(b"".join(batch), ">i2").astype(np.float64)


def numpy_avg_v5(batch):
    joined = np.frombuffer(b"".join(batch), [("seq", ">u2"), ("samples", ">i2", (512,))])
    order = np.argsort(joined["seq"], kind="stable")
    return joined["samples"][order].astype(np.float64).ravel()


def numpy_raw(batch):
    return np.frombuffer(b"".join(batch), ">i2").astype(np.float64).reshape(-1, 8).T


def numpy_demod(batch, shape, used, size):
    layout = [("values", ">i2", (used // 2,))] + ([("rest", f"V{size - used}")] if size > used else [])
    values = np.frombuffer(b"".join(batch), layout)["values"].astype(np.float64)
    return values.reshape(shape).transpose(1, 2, 3, 4, 0)


def case(name, ours, numpy_parse, repeat, large):
    result = ours()
    reference = numpy_parse()
    assert result.shape == reference.shape and np.array_equal(result, reference), name
    converted = np.ascontiguousarray(reference)
    t_ours = best_time(ours, repeat)
    report(f"{name} vs numpy", t_ours, best_time(numpy_parse, repeat), "numpy parse", goal=1.5)
    floor = best_time(write_floor(converted), repeat)
    goal = (1 / 1.5) if large else None
    report(f"{name} vs memcpy floor", t_ours, floor, FLOOR, goal=goal)
    del result, reference, converted


def main():
    avg = payloads(100_000, 1024)
    case("averaged 1e5 x 1024 B", lambda: AvgData(avg).get_list(len(avg), 128, 1), lambda: numpy_avg(avg), 5, True)
    del avg

    tails = payloads(60_000, 1024)
    numbered = [struct.pack(">H", i) + p for i, p in enumerate(tails)]
    random.Random(3).shuffle(numbered)
    del tails

    def avg_v5():
        parser = AvgData(None)
        parser.set_period(4)
        parser.set_data(parser.parse_unordered_data(numbered))
        return parser.get_list(len(numbered), 128, 1)
    case("averaged v5 6e4 x 1026 B shuffled", avg_v5, lambda: numpy_avg_v5(numbered), 5, True)
    del numbered

    raw = payloads(10_000, 1280)
    case("raw 1e4 x 1280 B", lambda: RawData(raw).get_list(1, len(raw) * 80 / 4, 1), lambda: numpy_raw(raw), 5, True)
    del raw

    big = payloads(10_000, 25_600)       # 50 windows x 16 slots x 8 channels
    shape = (len(big), 50, 16, 8, 2)
    case("demodulation 1e4 x 25.6 KB", lambda: DemodulationData(big).get_list(len(big), 50, 16, 8),
         lambda: numpy_demod(big, shape, 25_600, 25_600), 3, True)
    del big

    small = payloads(1_000_000, 84)      # one window of 20 slots, one channel
    shape = (len(small), 1, 20, 1, 2)
    case("demodulation 1e6 x 84 B", lambda: DemodulationData(small).get_list(len(small), 1, 20, 1),
         lambda: numpy_demod(small, shape, 80, 84), 3, False)


if __name__ == "__main__":
    main()
