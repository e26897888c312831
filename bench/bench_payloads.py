"""Register payloads: 10^5 packets of a few fields each, built with Generator against the same
packets built with the struct module in pure Python."""
import struct

from common import best_time, report
from src.infrastructure.generator import Generator

N = 100_000


def with_generator():
    g = Generator(32, logger=None)
    out = []
    for i in range(N):
        g.setField(0, 0x5A)
        g.setDoubleBytes(1, i & 0xFFFF)
        g.setWord(4, i, "big")
        g.setThreeBytes(8, -i)
        out.append(g.getPayload())
    return out


def with_struct():
    out = []
    for i in range(N):
        payload = bytearray(32)
        payload[0] = 0x5A
        payload[1:3] = struct.pack("<H", i & 0xFFFF)
        payload[4:8] = struct.pack(">I", i)
        payload[8:11] = struct.pack("<i", -i)[:3]
        out.append(bytes(payload))
    return out


if __name__ == "__main__":
    assert with_generator() == with_struct()
    report("register payloads (1e5)", best_time(with_generator, 3), best_time(with_struct, 3), "pure-Python struct",
           goal=3)
