"""Offline example: builds board command payloads and digests a file, with no board attached.

Outputs go to examples/output/ (or the folder given as the first argument).
"""
import os
import sys

from src.infrastructure import transcoding
from src.infrastructure.generator import Generator
from src.skerra.list import SingleLinkList
from src.sram import cindral


def main(out_dir):
    os.makedirs(out_dir, exist_ok=True)

    # A 16-byte register packet: command byte, 16-bit length, 32-bit big-endian word, 24-bit field.
    packet = Generator(16, logger=None)
    packet.setField(0, 0x5A)
    packet.setDoubleBytes(1, 1024)
    packet.setWord(4, 0x01020304, "big")
    packet.setThreeBytes(8, -2)
    payload = packet.getPayload()

    # A list of nine-byte entries: from-address, to-address, opcode word.
    entries = SingleLinkList()
    for start in range(64, 64 + 4 * 8, 8):
        entries.append(transcoding.uto3bLE(start) + transcoding.uto3bLE(start + 7) + transcoding.uto3bLE(0))
    stream = b"".join(entries.items())

    path = os.path.join(out_dir, "entries.bin")
    with open(path, "wb") as f:
        f.write(stream)

    print(f"register packet: {payload.hex()}")
    print(f"{entries.length()} entries, {len(stream)} bytes written to {path}")
    print(f"md5 {cindral(path)}")


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "output"))
