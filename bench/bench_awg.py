"""AWG parameter blocks: 2000 full DDS tables (120 entries each) and 2000 FIR loads (73 taps),
built with the builders against the same payloads packed with struct in pure Python."""
import struct

import numpy as np

from common import best_time, report
from src.awg.dds import Dds
from src.awg.drovik import Drovik

N = 2000
SRATE = 6.08e9
ENTRIES = list(range(120))
FREQS = [1e6 * (i + 1) for i in range(120)]
PHASES = [(3 * i) % 361 for i in range(120)]
TAPS = list(np.linspace(-1.0, 1.0, 73))


def dds_builder():
    d = Dds(SRATE, logger=None)
    out = []
    for _ in range(N):
        d.set_channel(3)
        d.set_params(ENTRIES, FREQS, PHASES, True)
        out.append(d.getPayload())
    return out


def dds_struct():
    out = []
    for _ in range(N):
        payload = bytearray(962)
        payload[0:2] = struct.pack("<H", 3)
        for i, (entry, freq, phase) in enumerate(zip(ENTRIES, FREQS, PHASES)):
            base = 2 + 8 * i
            word = int(phase / 360.0 * 2**24) % 2**24
            payload[base:base + 3] = struct.pack("<I", word)[:3]
            payload[base + 3:base + 7] = struct.pack("<i", int(freq / SRATE * 2**24))
            payload[base + 7] = entry
        out.append(bytes(payload))
    return out


def fir_builder():
    f = Drovik(logger=None)
    out = []
    for _ in range(N):
        f.set_param(1)
        f.set_coe(TAPS)
        out.append(f.getPayload())
    return out


def fir_struct():
    out = []
    for _ in range(N):
        payload = bytearray(294)
        payload[0] = 1
        for i, c in enumerate(TAPS):
            payload[2 + 4 * i:5 + 4 * i] = struct.pack("<i", round(c * 2**20))[:3]
        out.append(bytes(payload))
    return out


if __name__ == "__main__":
    assert dds_builder() == dds_struct()
    assert fir_builder() == fir_struct()
    report("DDS tables (2000 x 120 entries)", best_time(dds_builder, 3), best_time(dds_struct, 3), "pure-Python struct")
    report("FIR loads (2000 x 73 taps)", best_time(fir_builder, 3), best_time(fir_struct, 3), "pure-Python struct")
