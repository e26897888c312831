"""A plain-Python model of the VADE timed-sequence compilation, written straight from the
algorithm (dictionary time table, ascending walk), used to cross-check the native compiler and
as the benchmark's baseline."""

MASK = 0xFFFFF


def bias_code(volts):
    return round(MASK / 10 * volts - 0.000001)


def time_table(sequences):
    """sequences: {channel: (codes, lengths)}; returns the insertion-ordered table."""
    table, end = {}, 0
    for ch in sorted(sequences):
        codes, lengths = sequences[ch]
        t = 0
        for j, length in enumerate(lengths):
            table.setdefault(t, {})[ch] = codes[j]
            t += length
        if t > end:
            end = t
    if table:
        table[end] = {}
    return table


def word(op, value):
    """One instruction as stored: the low three bytes of (op << 20 | value & 0xFFFFF)."""
    return ((op << 20) | (value & MASK)).to_bytes(4, "little", signed=True)[:3]


def stream(*instructions):
    return b"".join(word(op, value) for op, value in instructions)


def delay_words(delay, clock=40):
    cycles = round(delay / clock)
    n = int(cycles / MASK)
    return [word(13, cycles - MASK * i if (cycles - MASK * i) / MASK < 1 else MASK) for i in range(n + 1)]


def compile_stream(sequences, clock=40):
    table = time_table(sequences)
    if not table:
        return b""
    out = bytearray(word(0, 0))
    reference = 0
    for t in sorted(table):
        delay = t - reference
        if delay > 0:
            for w in delay_words(delay, clock):
                out += w
            reference = t
        mask = 0
        for ch, code in table[t].items():
            out += word(ch, code)
            mask |= 1 << (ch - 1)
        if table[t]:
            out += word(12, mask)
    out += word(15, 0)
    return bytes(out)
