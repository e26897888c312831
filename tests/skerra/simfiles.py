"""Jump-table entries and SRAM data written by hand, in the formats the board tools write."""
import struct


def entry(word, frm=0, to=0):
    """One nine-byte jump-table entry: from-address, to-address, opcode word, all 24-bit little-endian."""
    return b"".join(v.to_bytes(3, "little") for v in (frm, to, word))


def idle(n):
    return n << 4


def jump(target):
    return 13 | (target & 255) << 8 | (target >> 8) << 16


def cycle(target, counter):
    return 11 | counter << 4 | (target & 255) << 8 | (target >> 8) << 16


def fiber(channel, data):
    return data << 4 | (7 if channel else 3)


TRIG, NOP, END = 2, 5, 15


def rows(*values_per_row):
    """Data-file bytes for rows of eight int16 samples (short rows are zero-filled)."""
    out = b""
    for row in values_per_row:
        row = list(row) + [0] * (8 - len(row))
        out += struct.pack("<8h", *row)
    return out
