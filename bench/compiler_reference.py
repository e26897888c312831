"""A plain-Python compile of wave/idle segment descriptions into the jump-table byte stream, written
the way a script author would: one pass that links the records and numbers the entries, one pass that
emits each entry as an integer and turns it into nine bytes.

It yields the bytes of `Compiler.compile(description).getSkerraContent()` and links the caller's
records (`index`, `last`, `next`) as the compile does, for descriptions made of "wave" and "idle"
records (two adjacent waves get their connecting jump). Anything else raises ValueError.
The benchmark of the compiler measures against it and checks the two byte for byte."""

COUNTERS = 4
PAGE = 64          # entries per page of the stream
ENTRY = 9          # bytes per entry


def _jump_word(opcode, target, max_index):
    if max_index == 2047:
        return opcode | (target & 255) << 8 | (target >> 8) << 16
    return opcode | target << 8


def _entry(from_address, to_address, word):
    return ((from_address & 0xFFFFFF) | (to_address & 0xFFFFFF) << 24 | word << 48).to_bytes(ENTRY, "little")


def compile_stream(description, address_list, max_index=2047):
    """The byte stream of the compiled table; links the records of `description` in place."""
    description.pop("counters", None)
    records = list(description.items())

    # Links, numbers and entry indexes (a connecting jump takes the entry just before its wave).
    opening = {"type": "nop", "index": 0, "last": None, "next": None}
    previous = opening
    entry_of = {}
    entry = 1
    first_wave = None
    previous_type = None
    for position, (key, record) in enumerate(records):
        kind = record.get("type")
        if kind not in ("wave", "idle"):
            raise ValueError("the reference compiles wave and idle records only, not %r" % (kind,))
        record["index"] = position + 1
        record["last"] = previous
        previous["next"] = record
        previous = record
        if kind == "wave":
            if first_wave is None:
                first_wave = position + 1
            if previous_type == "wave":
                entry += 1
        entry_of[key] = entry
        entry += 1
        previous_type = kind
    end_entry = entry
    if first_wave is None:
        raise ValueError("a description without a wave has no end address")

    starts = iter(address_list.values())
    trigger_address = next(starts)[0]
    entries = [_entry(trigger_address - first_wave, trigger_address - first_wave, 5)]
    counters = []
    last_wave = None           # (record, entry index) of the wave played last
    previous_wave = None       # the record before, when it was a wave
    jump = 13
    for key, record in records:
        if record["type"] == "wave":
            start, end = address_list[record.get("waveType", key)]
            if previous_wave is not None:
                connection = previous_wave.get("waveType")
                source = address_list[connection][1] if connection is not None else trigger_address
                if source + 1 == start:
                    source = start
                entries.append(_entry(source, start, _jump_word(jump, entry_of[key], max_index)))
            target = entry_of[record.get("toSeg", key)]
            count = record.get("count", 1)
            if count < 0:
                entries.append(_entry(end, start, _jump_word(jump, target, max_index)))
            elif count >= 1:
                if count in counters:
                    counter = counters.index(count)
                elif len(counters) < COUNTERS:
                    counter = len(counters)
                    counters.append(count)
                else:
                    raise AssertionError("more than four loop counts")
                entries.append(_entry(end, start, _jump_word(11 | counter << 4, target, max_index)))
            last_wave = (record, entry_of[key])
            previous_wave = record
        else:
            count = record.get("count", 0)
            if type(count) is not int or not 1 <= count <= 1048574:
                raise ValueError("idle count %r out of range" % (count,))
            here = entry_of[key]
            if last_wave is None:
                following = next(k for k, r in records[here - 1:] if r.get("type") == "wave")
                address = trigger_address - (entry_of[following] - here)
            else:
                address = address_list[last_wave[0]["waveType"]][1] + here - last_wave[1]
            entries.append(_entry(address, address, count << 4))
            previous_wave = None
    address = address_list[last_wave[0]["waveType"]][1] + end_entry - last_wave[1]
    entries.append(_entry(address, address, 15))

    counters += [1] * (COUNTERS - len(counters))
    head = b"".join(c.to_bytes(4, "little") for c in counters)
    fill = bytes(ENTRY * (-len(entries) % PAGE))
    return head + b"".join(entries) + fill


def links(description):
    """The links of a compiled description as plain values: per key its "index", the "index" and
    "type" of its "last", and the "index" of its "next" (None when it has none); the opening record
    must link forward to the first record."""
    out = []
    for key, record in description.items():
        last, following = record["last"], record.get("next")
        if last["index"] == 0 and last["next"] is not record:
            raise AssertionError("the opening record does not link to the first record")
        out.append((key, record["index"], last["index"], last["type"],
                    None if following is None else following["index"]))
    return out
