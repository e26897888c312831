"""Replies that are dear in memory, and the measure of what decoding one needs, keeps and leaves
behind, per byte of the reply, in a fresh process: shared by the tests of the decoder's memory and by
bench/bench_remote.py."""
import json
import os
import pickle
import struct
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def get(index):
    return b"h" + bytes([index]) if index < 256 else b"j" + struct.pack("<I", index)


def put(index):
    return b"q" + bytes([index]) if index < 256 else b"r" + struct.pack("<I", index)


def small_int(value):
    if value < 256:
        return b"K" + bytes([value])
    return b"M" + struct.pack("<H", value) if value < 65536 else b"J" + struct.pack("<i", value)


# Protocol 4; what the replies below name again and again by memo index, stored there and taken off
# the stack: numpy.dtype (memo 0) and its arguments ("f8", False, True: memo 1), numpy's array
# reconstructor (memo 2) and its arguments (memo 3); and the head of a dtype state up to its metadata.
HEAD = b"\x80\x04"
DTYPE = b"\x8c\x05numpy\x8c\x05dtype\x93q\x000\x8c\x02f8\x89\x88\x87q\x010"
STATE_HEAD = b"(K\x04\x8c\x01<NNNJ\xff\xff\xff\xffJ\xff\xff\xff\xffK\x00"


def _reconstructor():
    import numpy as np

    module = (np._core if hasattr(np, "_core") else np.core).multiarray.__name__.encode()  # as this numpy names it
    return (b"\x8c" + bytes([len(module)]) + module + b"\x8c\x0c_reconstruct\x93q\x020"
            b"\x8c\x05numpy\x8c\x07ndarray\x93K\x00\x85C\x01b\x87q\x030")


RECONSTRUCT = _reconstructor()


def dict_of(entries):
    """A dict of `entries` int keys, each to None."""
    return b"}(" + b"".join(small_int(i) + b"N" for i in range(entries)) + b"u"


def dtypes_of_one_metadata(entries, dtypes):
    """One metadata dict of `entries` entries in one dtype state (memo 2), and `dtypes` dtypes made
    from it, 8 bytes each, in a list: a value of dtypes alone, which the client refuses."""
    return HEAD + DTYPE + STATE_HEAD + dict_of(entries) + b"tq\x020](" + b"h\x00h\x01Rh\x02b" * dtypes + b"e."


def empty_array_of(dtype):
    """An empty numpy array whose dtype is what `dtype` (opcodes) pushes, by the reconstructor of RECONSTRUCT."""
    return b"h\x02h\x03R(K\x01K\x00\x85" + dtype + b"\x89C\x00tb"


def arrays_of_one_metadata(entries, arrays):
    """The same with each dtype the dtype of an empty array: a value the client reads."""
    return (HEAD + DTYPE + RECONSTRUCT + STATE_HEAD + dict_of(entries) + b"tq\x040](" +
            empty_array_of(b"h\x00h\x01Rh\x04b") * arrays + b"e.")


def metadata_holding_its_dtypes(dtypes):
    """One dict in one dtype state; each dtype is put in the dict and then given that state, so the
    dict holds every dtype that holds it; the reply ends before its STOP."""
    out = HEAD + DTYPE + STATE_HEAD + b"}q\x02tq\x030("
    for i in range(dtypes):
        out += b"h\x00h\x01R" + put(4 + i) + b"h\x02" + small_int(i) + get(4 + i) + b"s0h\x03b"
    return out


def metadata_changed_after(arrays):
    """Arrays each of a dtype of its own, whose metadata dict gets the array once the dtype is made."""
    one = (b"h\x00h\x01R" + STATE_HEAD + b"}q\x04tbq\x050" + empty_array_of(b"h\x05") +
           b"q\x06h\x04K\x00h\x06s0")
    return HEAD + DTYPE + RECONSTRUCT + b"](" + one * arrays + b"e."


def arrays_in_their_own_metadata(arrays):
    """A list of arrays each in the metadata of its own dtype, as the pickler writes it."""
    import numpy as np

    made = []
    for _ in range(arrays):
        metadata = {}
        dtype = np.dtype("f8", False, True)
        dtype.__setstate__((3, "<", None, None, None, -1, -1, 0, metadata))
        made.append((np.zeros(2, dtype), metadata))
        metadata["array"] = made[-1][0]
    stream = pickle.dumps([array for array, _ in made], 4)
    for _, metadata in made:  # the cycles through the dtypes, which nothing else would free
        metadata.clear()
    return stream


def dropped_dicts(count, keys=8):
    """Dicts each of `keys` int keys of one hash (multiples of the hash's modulus, stored in the memo
    once), each dropped as soon as it is made, so the next one is made where it was."""
    modulus = 2 ** 61 - 1
    stored = b"".join(b"\x8a\x09" + (k * modulus).to_bytes(9, "little", signed=True) + put(k - 1) + b"0"
                      for k in range(1, keys + 1))
    one = b"}(" + b"".join(get(k) + b"N" for k in range(keys)) + b"u0"
    return HEAD + stored + one * count + b"N."


def dropped_dtypes(count, entries=20):
    """Dtypes each of a metadata dict of its own, each dropped as soon as it is made."""
    return HEAD + DTYPE + (b"h\x00h\x01R" + STATE_HEAD + dict_of(entries) + b"tb0") * count + b"N."


# The child measures one decode: the peak the decode adds over what the process held before it
# (/proc/self/clear_refs resets the peak), less the pages of mapped files it read back in (on a loaded
# machine the kernel may have reclaimed the code and unwinding tables it runs through), then, in a
# second decode of the same reply under tracemalloc, what the value holds and what is left once it is
# dropped and collected. A small decode and a refused one come first, so that neither numpy's
# reconstructors nor the pages of the unwinder's tables count; the second decode finds the allocator's
# free lists as the first one left them.
MEASURE = r"""
import gc, json, pickle, sys, tracemalloc
import numpy as np
from src import sardiq

with open(sys.argv[1], "rb") as f:
    stream = f.read()
decode = sardiq._load_reply if sys.argv[2] == "client" else pickle.loads

def status(key):
    with open("/proc/self/status") as f:
        return next(int(line.split()[1]) * 1024 for line in f if line.startswith(key))

def outcome():
    try:
        return decode(stream), "read"
    except Exception as error:
        return None, "%s: %s" % (type(error).__name__, error)

decode(pickle.dumps([np.zeros(2, np.dtype("f8", metadata={"a": [1]})), np.float64(1), {1.5: 2}]))
try:
    decode(b"\x80\x04N")
except Exception:
    pass
gc.collect()
with open("/proc/self/clear_refs", "w") as f:
    f.write("5")
before, files_before = status("VmRSS"), status("RssFile")
value, said = outcome()
peak = status("VmHWM") - before - max(0, status("RssFile") - files_before)
del value
gc.collect()
tracemalloc.start()
value, _ = outcome()
held = tracemalloc.get_traced_memory()[0]
del value
gc.collect()
left = tracemalloc.get_traced_memory()[0]
tracemalloc.stop()
print(json.dumps({"outcome": said, "peak": peak / len(stream), "held": held / len(stream), "left": left}))
"""


def measure(stream, decoder):
    """What decoding `stream` with `decoder` ("client" or "pickle") needs at its peak and what its value
    holds, in bytes per byte of the stream, the bytes it leaves behind, and what it made of the stream
    ("read" or the error's class and text); the child's standard error is there too, and nanobind
    lists there what is still alive at exit."""
    from tests.leakcheck import script_environment

    with tempfile.NamedTemporaryFile(suffix=".pickle") as file:
        file.write(stream)
        file.flush()
        done = subprocess.run([sys.executable, "-c", MEASURE, file.name, decoder], capture_output=True, text=True,
                              cwd=ROOT, timeout=300, env=script_environment())
    assert done.returncode == 0, done.stderr[-2000:]
    figures = json.loads(done.stdout)
    figures["stderr"] = done.stderr
    return figures
