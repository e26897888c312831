"""What the fuzzer feeds: every parser, file reader and description the package takes from outside.

A target is a strategy for one case and a function that runs it. The function may raise any
ordinary error a caller is meant to handle (TypeError, ValueError, OSError, ...); a crash, a hang,
a sanitizer report or SystemError is a fault. Adding one takes a few lines:

    @target("name", strategy)
    def _(case):
        ...
"""
import hashlib
import json
import os
import tempfile

from hypothesis import strategies as st

TARGETS = {}

# Errors no input may cause: the C-API's signal of a broken contract.
FAULTS = (SystemError,)


def target(name, strategy):
    def register(run):
        TARGETS[name] = (strategy, run)
        return run

    return register


# ---- building blocks -----------------------------------------------------------------------------

# Integers near every edge an encoder or a size check has.
edges = st.sampled_from([0, 1, -1, 2, 7, 8, 255, 256, 2**15, 2**16, 2**23, 2**24, 2**31, 2**32, 2**48,
                         2**62, 2**63 - 1, 2**63, 2**64 - 1, 2**64, 2**70])
big_int = st.one_of(st.integers(-300, 300), edges, edges.map(lambda v: -v), st.integers())
# Counts and sizes: small ones that run quickly, and the overflowing ones, never sizes in between
# that would only allocate gigabytes.
huge = st.sampled_from([2**62, 2**63 - 1, 2**63, 2**64 - 1, 2**64, 2**70])
count = st.one_of(st.integers(-2, 12), huge, huge.map(lambda v: -v), st.sampled_from([-2**31, -2**32]))
real = st.floats(allow_nan=True, allow_infinity=True)
scalar = st.one_of(st.none(), st.booleans(), big_int, real, st.text(max_size=8), st.binary(max_size=8))


def buffer_kinds(data, kind):
    """The payload as the kind of bytes-like object a transport may hand over."""
    return {"bytes": bytes, "bytearray": bytearray, "memoryview": memoryview}[kind](data)


def sized_binary(*sizes):
    """Bytes of one of the given lengths (the real packet sizes) or of any length."""
    exact = st.sampled_from(sizes).flatmap(lambda n: st.binary(min_size=n, max_size=n))
    return st.one_of(exact, st.binary(max_size=max(sizes) + 16))


def quiet_logger():
    """A logger that drops what it is given (warnings about odd inputs are expected here)."""
    import logging

    logger = logging.getLogger("fuzz")
    logger.propagate = False
    if not logger.handlers:
        logger.addHandler(logging.NullHandler())
    return logger


def scratch_dir():
    """One temporary folder per worker process for the file targets."""
    global _SCRATCH
    if _SCRATCH is None:
        _SCRATCH = tempfile.mkdtemp(prefix="fuzz-")
    return _SCRATCH


_SCRATCH = None


# ---- ADC packets ---------------------------------------------------------------------------------

@target("adc_packets", st.fixed_dictionaries({
    "parser": st.sampled_from(["AvgData", "RawData", "DemodulationData"]),
    "payloads": st.lists(sized_binary(88, 1024, 1026, 1282), max_size=5),
    "kind": st.sampled_from(["bytes", "bytearray", "memoryview"]),
    "call": st.integers(0, 5),
    "args": st.lists(count, min_size=5, max_size=5),
    # a sample rate that is no real number is refused when the parser is made
    "samplerate": st.one_of(st.just(4), real, big_int, st.text(max_size=3), st.binary(max_size=3), st.none()),
}))
def _(case):
    from src.adc import muskel

    data = [buffer_kinds(p, case["kind"]) for p in case["payloads"]]
    args, call = case["args"], case["call"]
    if case["parser"] == "DemodulationData":
        parser = muskel.DemodulationData(data)
        [lambda: parser.get_list(*args), lambda: parser.get_list_old(*args[:2]), parser.get_window_index,
         parser.get_count_index, lambda: parser.get_filed(args[0]), parser.get_content][call]()
    else:
        parser = getattr(muskel, case["parser"])(data, 4, case["samplerate"])
        [lambda: parser.get_list(*args[:3]), lambda: parser.parse_unordered_data(data),
         lambda: parser.get_filed(args[0]), lambda: parser.get_double(args[0]), parser.get_content,
         lambda: parser.get_list(len(data), *args[1:3])][call]()


# ---- readback replies ----------------------------------------------------------------------------

@target("readback_replies", st.tuples(st.sampled_from(["Marrik", "Nimsow", "Quillet"]), sized_binary(56, 70, 72, 113),
                                      st.sampled_from(["bytes", "bytearray", "memoryview"])))
def _(case):
    board, reply, kind = case
    if board == "Marrik":
        from src.adc.marrik import Marrik
        Marrik(logger=quiet_logger()).parseReadBack(buffer_kinds(reply, kind))
    elif board == "Quillet":
        from src.awg.quillet import Quillet
        Quillet(logger=quiet_logger()).phasePulse(buffer_kinds(reply, kind))
    else:
        from src.adc.nimsow import Nimsow
        Nimsow(logger=quiet_logger()).parse_readback(buffer_kinds(reply, kind))


# ---- jump tables: files, words ---------------------------------------------------------------------

opcode = st.sampled_from([0x0F, 0x0D, 0x0B, 0x09, 0x08, 0x0A, 0x0C, 0x05, 0x03, 0x07, 0x02, 0x00, 0x01])
table_word = st.tuples(opcode, st.integers(0, 2**20 - 1)).map(lambda t: t[0] | t[1] << 4)
table_entry = st.tuples(st.integers(0, 2**24 - 1), st.integers(0, 2**24 - 1), table_word).map(
    lambda t: b"".join(v.to_bytes(3, "little") for v in t))
counters_head = st.lists(st.integers(0, 2**32 - 1), min_size=4, max_size=4).map(
    lambda c: b"".join(v.to_bytes(4, "little") for v in c))
# Nested backward jumps: each multiplies the 50 arrivals of the ones inside it.
jump_to_start = bytes(6) + (13).to_bytes(3, "little")
nested_jumps = st.tuples(counters_head, st.integers(1, 12), st.lists(table_entry, max_size=3)).map(
    lambda t: t[0] + jump_to_start * t[1] + b"".join(t[2]) + bytes(6) + (15).to_bytes(3, "little"))
table_file = st.one_of(
    st.binary(max_size=200),
    st.tuples(counters_head, st.lists(table_entry, max_size=70), st.binary(max_size=10)).map(
        lambda t: t[0] + b"".join(t[1]) + t[2]),
    nested_jumps)


@target("jump_table_file", st.tuples(table_file, st.sampled_from([255, 2047])))
def _(case):
    from src.infrastructure import config
    from src.skerra.skerra import Skerra

    content, largest = case
    path = os.path.join(scratch_dir(), "table.jt")
    with open(path, "wb") as f:
        f.write(content)
    config.configure(max_jt_index=largest)
    table = Skerra(logger=quiet_logger())
    table.parseSkerra(path)
    table.getSkerraContent()
    table.getSkerra()


@target("jump_table_words", st.one_of(
    st.lists(big_int, max_size=4),
    st.binary(max_size=4),
    st.lists(scalar, max_size=3)))
def _(word):
    from src.skerra.skerra import Skerra

    Skerra.decode(word)


# ---- SRAM files and the simulator ------------------------------------------------------------------

wave_record = st.fixed_dictionaries({
    "class": st.sampled_from(["Sevrin", "Fandrow", "Lorrim", "NumpyTxtWaver", "Unknown"]),
    "name": st.one_of(st.text(max_size=6), big_int),
    "addressStart": count, "addressEnd": count, "cycle": st.one_of(count, real),
}, optional={
    "data": st.lists(st.one_of(real, big_int), max_size=20), "amplitude": st.one_of(big_int, real),
    "offset": real, "phase": real, "freq": st.one_of(big_int, real), "samplerate": st.one_of(big_int, real),
    "bias": real, "datafile": st.sampled_from(["data.sram", "missing.npy", "/dev/zero", "."]),
})
sram_pair = st.fixed_dictionaries({
    "data": st.one_of(st.binary(max_size=64), st.lists(st.integers(-2**15, 2**15 - 1), max_size=64).map(
        lambda v: b"".join(x.to_bytes(2, "little", signed=True) for x in v))),
    "datafile": st.sampled_from(["data.sram", "missing.sram", "/dev/zero", ".", ""]),
    "md5": st.sampled_from(["right", "wrong", None]),
    "waves": st.lists(wave_record, max_size=4),
    "raw": st.one_of(st.none(), st.text(max_size=40)),
})


def write_sram_pair(case):
    folder = scratch_dir()
    with open(os.path.join(folder, "data.sram"), "wb") as f:
        f.write(case["data"])
    md5 = {"right": hashlib.md5(case["data"]).hexdigest(), "wrong": "0" * 32, None: None}[case["md5"]]
    document = {"datafile": case["datafile"], "md5": md5, "waves": case["waves"]}
    description = os.path.join(folder, "run.json")
    with open(description, "w") as f:
        f.write(case["raw"] if case["raw"] is not None else json.dumps(document))
    return description


@target("sram_file", sram_pair)
def _(case):
    from src.sram import Sram

    image = Sram(logger=quiet_logger())
    image.parseSram(write_sram_pair(case))
    image.getSramContent()


# A replay past this many samples, events or entries walked is refused (RuntimeError naming the
# bound): small here, so that runaway tables are refused quickly and often.
FUZZ_REPLAY_LIMIT = 100_000


def replay(description, table_path):
    from src.skerra import simulator

    simulator.REPLAY_LIMIT = FUZZ_REPLAY_LIMIT
    simulator.simulator(description, table_path).run()


@target("simulator_files", st.tuples(sram_pair, table_file))
def _(case):
    pair, table = case
    path = os.path.join(scratch_dir(), "sim.jt")
    with open(path, "wb") as f:
        f.write(table)
    replay(write_sram_pair(pair), path)


@target("sram_image", st.tuples(st.lists(st.lists(real, max_size=12), max_size=3), st.one_of(count, real)))
def _(case):
    import numpy as np
    from src.sram import Sram
    from src.wave import Sevrin

    waves, pkt_size = case
    image = Sram(logger=quiet_logger())
    for values in waves:
        image.addWave(Sevrin(np.array(values, dtype=float)), 1)
    image.getSramContent(pkt_size)


# ---- segment descriptions ---------------------------------------------------------------------------

segment_kind = st.sampled_from(["wave", "idle", "cycle", "check", "trig", "fiber", "jump", "nop", "end", "other"])
segment_names = ["A", "B", "C", "D", "nop", "end"]
segment = st.fixed_dictionaries({"type": segment_kind}, optional={
    "waveType": st.sampled_from(["w1", "w2", "missing"]), "count": count, "toSeg": st.sampled_from(segment_names),
    "fromSeg": st.sampled_from(segment_names), "marker": count, "n": count, "daisyChain": count,
    "feedback_ID": count, "index-fiber": count, "value": big_int, "dds": st.lists(big_int, max_size=3),
})
description = st.dictionaries(st.sampled_from(segment_names), segment, max_size=6)


EMPTY_SRAM = {"data": b"", "datafile": "data.sram", "md5": "right", "waves": [], "raw": None}


class Layout:
    def getSramAddressList(self):
        return {"w1": [64, 100], "w2": [120, 150]}


@target("segment_descriptions", st.tuples(description, st.sampled_from([255, 2047])))
def _(case):
    from src.infrastructure import config
    from src.skerra.compiler import Compiler

    segments, largest = case
    config.configure(max_jt_index=largest)
    table = Compiler(Layout()).compile(segments)
    table.getSkerraContent()
    # What compiled is replayed: loop counts up to 2^70 meet the replay's bound.
    path = os.path.join(scratch_dir(), "compiled.jt")
    table.writeSkerra(path)
    replay(write_sram_pair(EMPTY_SRAM), path)


# ---- VADE operation tables --------------------------------------------------------------------------

table_step = st.one_of(
    st.tuples(st.just("insertOpt"), st.one_of(count, big_int, scalar), st.one_of(big_int, scalar)),
    st.tuples(st.just("insertDelay"), st.one_of(big_int, real, scalar)),
    st.tuples(st.just("insertFinal")),
    st.tuples(st.just("opt_table_bytes"), st.binary(max_size=12)),
    st.tuples(st.just("opt_table"), st.lists(st.tuples(big_int, big_int), max_size=3)),
)


@target("vade_operation_tables", st.tuples(st.one_of(st.just(25_000_000), big_int, real), st.lists(table_step, max_size=6)))
def _(case):
    from src.vade.brassok import Brassok

    clock, steps = case
    table = Brassok(clock)
    for name, *args in steps:
        if name in ("opt_table_bytes", "opt_table"):
            setattr(table, name, args[0])
        else:
            getattr(table, name)(*args)
    table.getOptTableBytes()
    table.getOptTableDict()


# ---- encoder arguments ------------------------------------------------------------------------------

CONVERSIONS = ["uto2bLE", "uto2bBE", "ito2bLE", "ito2bBE", "ito3bLE", "uto3bBE", "uto3bLE", "uto4bLE", "uto4bBE",
               "ito4bLE", "uto8bLE"]


@target("transcoding", st.tuples(st.sampled_from(CONVERSIONS), scalar))
def _(case):
    from src.infrastructure import transcoding

    name, value = case
    getattr(transcoding, name)(value)


@target("generator_setters", st.tuples(
    count,
    st.lists(st.tuples(st.sampled_from(["setField", "setDoubleBytes", "setThreeBytes", "setWord", "setLongLong",
                                        "pkt_len"]),
                       st.one_of(count, big_int), st.one_of(scalar, st.text(max_size=20)),
                       st.sampled_from(["little", "big", None])), max_size=4)))
def _(case):
    from src.infrastructure.generator import Generator

    pkt_len, steps = case
    builder = Generator(pkt_len, logger=quiet_logger())
    for setter, key, value, byteorder in steps:
        if setter == "pkt_len":  # a script may change the length after the payload is made
            builder.pkt_len = key
        elif setter == "setField":
            builder.setField(key, value)
        else:
            getattr(builder, setter)(key, value, byteorder)
    builder.getPayload()


def _reply_seeds():
    import pickle

    import numpy as np

    read_only = np.arange(3.0)
    read_only.flags.writeable = False
    inner = []
    pair = (np.arange(2, dtype=">u2"), inner)  # a tuple its own list holds, with an array
    inner.append(pair)
    shared = (1, 2.5, None)
    metadata = {"unit": "V", 1: [0.5]}
    sharing = []
    for order in "<>":  # dtypes that share one metadata dict, as numpy's unpickler makes them
        dtype = np.dtype("f8", False, True)
        dtype.__setstate__((3, order, None, None, None, -1, -1, 0, metadata))
        sharing.append(np.zeros(2, dtype))
    values = [np.arange(6.0).reshape(2, 3), np.asfortranarray(np.ones((2, 2), ">i4")), np.array([1 + 2j], "c8"),
              np.float64(2.5), [1, (2, b"x", bytearray(b"y")), {"k": 1.5, "z": 3j}], read_only, pair,
              np.zeros(2, np.dtype("f8", metadata={"unit": "V", 3: [1]})),
              np.arange(8, dtype="i2").reshape(2, 2, 2).transpose(2, 0, 1), [shared, [shared, {shared: shared}]], sharing]
    nested = b"\x80\x02" + b"]" * 40 + b"a" * 39 + b"."
    return [pickle.dumps(v, protocol=p) for v in values for p in range(pickle.HIGHEST_PROTOCOL + 1)] + [nested]


REPLY_SEEDS = _reply_seeds()


class RunawayReply(Exception):
    """A reply made the client reserve far more memory than the reply's own size."""


class StrayReplyError(Exception):
    """A reply ended its decoding with another error than the decoder's own (a conversion's
    ValueError, a C++ exception's RuntimeError, EOFError, ...)."""


class DivergentReply(Exception):
    """A reply that both the client and pickle.loads read came back different from the two."""


FAULTS = FAULTS + (RunawayReply, StrayReplyError, DivergentReply)


def same_as_pickle_loads(value, stream):
    """Reads `stream`, which the client read as `value`, with pickle.loads too: the two must be the
    same in every way a script sees (pickled again, they give the same stream). The client read only
    the globals of its own list, so pickle.loads runs no other; what it refuses, or cannot pickle
    again, is its own affair."""
    import pickle
    import warnings

    try:
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            want = pickle.dumps(pickle.loads(stream), 5)
        have = pickle.dumps(value, 5)
    except Exception:  # pickle.loads's own refusal (numpy's checks are not ours), or a value too deep
        return
    if have != want:
        raise DivergentReply("a reply of %d bytes read otherwise than pickle.loads reads it" % len(stream))

# Opcodes that declare a size or a memo index, with the width of that field: spliced into a reply with
# a size it does not hold, they ask the reader for gigabytes.
SIZED_OPCODES = {b"r": 4, b"\x95": 8, b"\x8e": 8, b"\x8d": 8, b"\x96": 8, b"X": 4, b"B": 4, b"T": 4, b"\x8b": 4,
                 b"p": 0}
sized_opcode = st.tuples(st.sampled_from(sorted(SIZED_OPCODES)), st.sampled_from(
    [2**20, 2**26, 2**28, 2**30, 2**31, 2**32 - 1, 2**33, 2**40, 2**62, 2**64 - 1]))


def sized(opcode, size):
    width = SIZED_OPCODES[opcode]
    if width == 0:  # PUT: the index as a decimal line
        return opcode + b"%d\n" % size
    return opcode + (size % 2 ** (8 * width)).to_bytes(width, "little")


def within_memory(run, stream):
    """Runs `run()` allowed 32 MiB more address space than it started with, and 64 bytes per byte of
    the stream: a MemoryError then means the reply asked for far more than it carries."""
    import resource

    if "asan" in os.environ.get("LD_PRELOAD", ""):  # the sanitizer reports huge allocations itself
        return run()
    soft, hard = resource.getrlimit(resource.RLIMIT_AS)
    with open("/proc/self/statm") as f:
        used = int(f.read().split()[0]) * resource.getpagesize()
    cap = used + 32 * 2**20 + 64 * len(stream)
    resource.setrlimit(resource.RLIMIT_AS, (cap if hard == resource.RLIM_INFINITY else min(cap, hard), hard))
    try:
        return run()
    except MemoryError as error:
        raise RunawayReply("a reply of %d bytes asked for more memory than it carries" % len(stream)) from error
    finally:
        resource.setrlimit(resource.RLIMIT_AS, (soft, hard))


@target("remote_replies", st.one_of(
    st.tuples(st.sampled_from(REPLY_SEEDS), st.lists(st.tuples(st.integers(0, 10**4), st.integers(0, 255)), max_size=4),
              st.integers(1, 10**4)),
    st.tuples(st.sampled_from(REPLY_SEEDS), st.lists(st.tuples(st.integers(0, 10**4), sized_opcode), min_size=1,
                                                     max_size=3)),
    st.binary(max_size=96)))
def _(case):
    from src import sardiq

    if isinstance(case, tuple) and len(case) == 3:  # a valid reply with a few bytes changed, perhaps cut short
        seed, edits, keep = case
        stream = bytearray(seed)
        for position, value in edits:
            stream[position % len(stream)] = value
        case = bytes(stream[:keep])
    elif isinstance(case, tuple):  # a valid reply with opcodes of sizes it does not hold put in
        seed, splices = case
        stream = bytearray(seed)
        for position, (opcode, size) in splices:
            at = position % (len(stream) + 1)
            stream[at:at] = sized(opcode, size)
        case = bytes(stream)
    import pickle

    try:
        value = within_memory(lambda: sardiq._load_reply(case), case)
    except pickle.UnpicklingError as error:
        return error
    except FAULTS:
        raise
    except Exception as error:
        raise StrayReplyError("%s: %s" % (type(error).__name__, error)) from error
    within_memory(lambda: same_as_pickle_loads(value, case), case)
    return value
