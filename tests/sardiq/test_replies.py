"""Decoding the pickled replies of adcwrite: plain data and numeric numpy arrays only."""
import builtins
import codecs
import collections
import gc
import os
import pickle
import struct
import subprocess
import sys
import tracemalloc
import warnings

import numpy as np
import pytest

from src import sardiq

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


@pytest.fixture
def decode(client, service):
    """Sends `stream` as the service's reply to adcwrite and returns what the client makes of it."""
    def through_the_client(stream):
        service.reply("adcwrite", stream)
        return client.adcwrite("result")

    return through_the_client


def same_as_pickle(got, stream):
    """What the client made of `stream` is what pickle.loads makes of it: the same types, values, byte
    orders, dtype metadata, read-only flags and sharing (pickled again, they give the same stream)."""
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", DeprecationWarning)  # numpy 2 reading numpy 1's names
        want = pickle.loads(stream)
    assert pickle.dumps(got, 5) == pickle.dumps(want, 5)


def numpy1_names(stream):
    """The stream as numpy 1 writes it: the reconstructors under numpy.core, not numpy._core."""
    for new in (b"numpy.core.multiarray", b"numpy.core.numeric"):
        old = new.replace(b"numpy.", b"numpy._")
        stream = stream.replace(bytes([len(old)]) + old, bytes([len(new)]) + new)  # length-prefixed names
        stream = stream.replace(old + b"\n", new + b"\n")                          # line-ended names
    if stream[2:3] == b"\x95":  # one frame: its length changed
        stream = stream[:3] + struct.pack("<Q", len(stream) - 11) + stream[11:]
    return stream


class Reduce:
    """Pickles as `function(*arguments)`, with `state` applied after, whatever the function is."""

    def __init__(self, function, arguments, state=None):
        self.reduced = (function, arguments) if state is None else (function, arguments, state)

    def __reduce__(self):
        return self.reduced


_core = np._core if hasattr(np, "_core") else np.core  # where this numpy keeps its reconstructors
PROTOCOLS = range(pickle.HIGHEST_PROTOCOL + 1)
BINARY_PROTOCOLS = range(2, pickle.HIGHEST_PROTOCOL + 1)
shared = [1.5]
cyclic = [0]
cyclic.append(cyclic)

PLAIN = [
    None, True, -5, 2 ** 100, -2 ** 70, 1.25, float("inf"), 1 - 2.5j, "文本", "a\nb\\\x00\ud800", b"\x00\xff",
    bytearray(b"ab"), [1, (2, 3), {"a": [None, 1 + 1j]}], (), (1, 2, 3, 4), {}, {(1, "k"): b"v", 2: [[]]},
]


class TestPlainData:
    @pytest.mark.parametrize("protocol", PROTOCOLS)
    @pytest.mark.parametrize("value", PLAIN, ids=repr)
    def test_round_trip(self, decode, value, protocol):
        got = decode(pickle.dumps(value, protocol=protocol))
        assert got == value and type(got) is type(value)

    def test_shared_and_cyclic_references_kept(self, decode):
        got = decode(pickle.dumps([shared, shared, cyclic]))
        assert got[0] is got[1] and got[2][1] is got[2]


def arrays():
    return [
        np.arange(6.0).reshape(2, 3),
        np.asfortranarray(np.arange(12, dtype=">i4").reshape(3, 4)),
        np.array([True, False]),
        np.array([-1, 2], dtype=np.int8),
        np.array([1, 65535], dtype=np.uint16),
        np.array([0.5, -1], dtype=np.float16),
        np.array([1 + 2j, -3j], dtype=np.complex64),
        np.array(7.5),
        np.zeros((0, 3)),
        np.arange(24, dtype=np.complex128).reshape(2, 3, 4)[:, ::2],  # not contiguous when pickled
    ]


class TestNumpy:
    @pytest.mark.parametrize("names", [lambda s: s, numpy1_names], ids=["numpy-2-names", "numpy-1-names"])
    @pytest.mark.parametrize("protocol", PROTOCOLS)
    def test_arrays_round_trip(self, decode, protocol, names):
        sent = arrays()
        stream = names(pickle.dumps(sent, protocol=protocol))
        if names is numpy1_names:
            assert b"numpy._core" not in stream and b"numpy.core" in stream
        got = decode(stream)
        for want, have in zip(sent, got):
            assert type(have) is np.ndarray and have.dtype.kind == want.dtype.kind and have.shape == want.shape
            assert np.array_equal(have, want) and have.flags.writeable
        same_as_pickle(got, stream)

    @pytest.mark.parametrize("names", [lambda s: s, numpy1_names], ids=["numpy-2-names", "numpy-1-names"])
    def test_scalars_and_arrays_inside_containers(self, decode, names):
        row = np.array([1.0, 2.0])
        sent = {"count": np.int32(3), "flag": np.bool_(True), "iq": np.complex64(1 - 1j), "x": np.float64(0.5),
                "rows": [row, (row, 1)], "pair": (np.array([1, 2]),)}
        got = decode(names(pickle.dumps(sent)))
        assert got["count"] == 3 and type(got["count"]) is np.int32 and type(got["flag"]) is np.bool_
        assert got["iq"] == np.complex64(1 - 1j) and got["x"] == 0.5
        assert np.array_equal(got["rows"][0], row) and got["rows"][1][0] is got["rows"][0]
        assert np.array_equal(got["pair"][0], [1, 2])


def read_only(array):
    array.flags.writeable = False
    return array


def dtypes_sharing_metadata():
    """Arrays and a scalar of dtypes that share one metadata dict, as numpy's unpickler makes them:
    a pickler writes the dict once, and each dtype made of the stream holds that very dict."""
    metadata = {"unit": "V", "cal": [1.5, np.arange(2)]}
    values = []
    for code in ("<f8", ">f8", "<i2"):
        dtype = np.dtype(code[1:], False, True)
        dtype.__setstate__((3, code[0], None, None, None, -1, -1, 0, metadata))
        values.append(np.zeros(2, dtype))
    return values + [values[1][0], metadata]


def tuple_in_its_own_list():
    """(array, list) where the list holds the tuple itself: a pickler writes the tuple inside the list."""
    inner = []
    pair = (np.arange(3.0), inner)
    inner.append(pair)
    return pair


class TestAsPickleLoads:
    """What a script can see of a decoded value is what pickle.loads gives it."""

    @pytest.mark.parametrize("protocol", PROTOCOLS)
    @pytest.mark.parametrize("make", [
        lambda: np.arange(3, dtype=">u2"),                                  # native order below protocol 5
        lambda: read_only(np.arange(3.0)),                                  # read-only from protocol 5 on
        lambda: read_only(np.arange(2000.0)),
        lambda: np.zeros(2, np.dtype("f8", metadata={"unit": "V", "cal": [1.5, np.arange(2)]})),
        lambda: np.arange(24.0).reshape(2, 3, 4).transpose(1, 0, 2),        # protocol 5 names its axis order
        dtypes_sharing_metadata,
        tuple_in_its_own_list,
    ], ids=["big-endian", "read-only", "read-only-large", "dtype-metadata", "axis-order", "dtypes-sharing-metadata",
            "tuple-in-its-own-list"])
    def test_numpy_values(self, decode, make, protocol):
        stream = pickle.dumps(make(), protocol=protocol)
        same_as_pickle(decode(stream), stream)

    @pytest.mark.parametrize("stream", [
        # a tuple of scalars that a list names a million times, as a pickler writes it
        pickle.dumps([(0,) * 10 ** 6] * 10 ** 6, 4),
        # the same with a list at the tuple's end
        b"\x80\x04(" + b"K\x00" * 10 ** 6 + b"]t\x94(" + b"h\x00" * 10 ** 6 + b"l.",
    ], ids=["scalars", "scalars-and-a-list"])
    # The suite's hang guard, by a signal that the decode's own checkpoints let run: the decode holds
    # the GIL, so the guard's thread could not.
    @pytest.mark.timeout(120, method="signal")
    def test_one_value_named_many_times_is_read_once(self, decode, stream):
        same_as_pickle(decode(stream), stream)


def nest(kind, depth):
    """A reply of `depth` lists, tuples or dicts each in the one before, padded to the four bytes per
    object the scan allows."""
    if kind == "lists":
        return b"\x80\x02" + b"]N0N0" * depth + b"a" * (depth - 1) + b"."
    if kind == "tuples":
        return b"\x80\x02N" + b"\x85N0N0" * depth + b"."
    return b"\x80\x02" + b"}K\x00" * depth + b"}" + b"s" * depth + b"."


def shape_of(value):
    """(depth, innermost value) of a nest, without recursion."""
    depth = 0
    while isinstance(value, (list, tuple, dict)) and len(value) == 1:
        value = value[0]
        depth += 1
    return depth, value


NESTS = ["lists", "tuples", "dicts"]


class TestDepth:
    """A reply nests as deep as pickle.loads reads it: nothing is walked by recursion."""

    @pytest.mark.parametrize("kind", NESTS)
    def test_deeper_than_the_recursion_limit(self, decode, kind):
        stream = nest(kind, 100_000)
        assert shape_of(decode(stream)) == shape_of(pickle.loads(stream))

    def test_dtype_metadata_deeper_than_the_recursion_limit(self, decode):
        # The metadata a dtype takes is walked once, without recursion.
        from tests.sardiq.reply_memory import DTYPE, HEAD, RECONSTRUCT, STATE_HEAD, empty_array_of

        deep = nest("lists", 100_000)[2:-1]
        stream = (HEAD + DTYPE + RECONSTRUCT +
                  empty_array_of(b"h\x00h\x01R" + STATE_HEAD + b"}K\x00" + deep + b"stb") + b".")
        metadata = decode(stream).dtype.__reduce__()[2][8]
        assert shape_of(metadata[0]) == shape_of(pickle.loads(stream).dtype.__reduce__()[2][8][0])

    def test_under_a_raised_recursion_limit(self):
        # The walk's depth once followed the interpreter's limit alone: raised, it overran the stack.
        script = ("import pickle, sys; sys.setrecursionlimit(100_000)\n"
                  "from src import sardiq\n"
                  "from tests.sardiq.test_replies import nest, shape_of\n"
                  "for kind in ('lists', 'tuples', 'dicts'):\n"
                  "    stream = nest(kind, 60_000)\n"
                  "    assert shape_of(sardiq._load_reply(stream)) == shape_of(pickle.loads(stream))\n"
                  "print('read')\n")
        done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, cwd=ROOT, timeout=60)
        assert done.returncode == 0 and done.stdout == "read\n", done.stderr[-2000:]

    @pytest.mark.parametrize("kind", NESTS)
    def test_read_from_deep_in_the_script(self, kind):
        stream = nest(kind, 480)
        assert frames_down(600, lambda: shape_of(sardiq_load(stream))) == shape_of(pickle.loads(stream))

    def test_keys_compared_at_the_recursion_limit(self):
        # Two keys of one hash, 100 tuples deep: the dict compares them item by item, 100 calls deep.
        stream = pickle.dumps({nested_key(99, 0): 1, nested_key(99, P61): 2})
        at_limit = sys.getrecursionlimit() - frames_here() - 50
        try:
            frames_down(at_limit, lambda: pickle.loads(stream))
        except RecursionError:
            with pytest.raises(pickle.UnpicklingError, match="RecursionError") as refused:
                frames_down(at_limit, lambda: sardiq_load(stream))
            assert isinstance(refused.value.__cause__, RecursionError)
        else:  # the host counts C calls apart from the script's frames
            assert frames_down(at_limit, lambda: sardiq_load(stream)) == pickle.loads(stream)


def sardiq_load(stream):
    return sardiq._load_reply(stream)


def frames_here():
    frame, count = sys._getframe(), 0
    while frame is not None:
        frame, count = frame.f_back, count + 1
    return count


def frames_down(count, call):
    """call() run `count` Python frames below this one; what it returns."""
    return call() if count <= 0 else frames_down(count - 1, call)


class TestSizes:
    """A reply is refused when it would make the client hold far more than it carries."""

    @pytest.mark.parametrize("stream", [
        b"\x80\x04)r" + (2 ** 26).to_bytes(4, "little") + b".",     # nine bytes, a memo of 2^27 slots
        b"\x80\x02]r" + (2 ** 32 - 1).to_bytes(4, "little"),         # the same, cut short
        b"(lp1073741824\n.",                                           # a memo index of protocol 0
        b"\x80\x04\x95" + (2 ** 40).to_bytes(8, "little") + b"N.",  # a frame larger than the reply
        b"\x80\x04\x8e" + (2 ** 33).to_bytes(8, "little") + b"abc.",
        b"\x80\x04X" + (2 ** 31).to_bytes(4, "little") + b"abc.",
        b"\x80\x05\x96" + (2 ** 62).to_bytes(8, "little") + b".",
        b"\x80\x03B" + (2 ** 32 - 1).to_bytes(4, "little") + b".",
        b"\x80\x02\x8b" + (2 ** 31).to_bytes(4, "little") + b".",
        # read past the frame's end, the memo index would come from the bytes after it: 0x94740000
        b"\x80\x04\x95" + (4).to_bytes(8, "little") + b"Nr\x00\x00\x00\x00t\x94b.",
    ], ids=["memo-index", "memo-index-cut", "memo-line", "frame", "bytes8", "text", "bytearray8", "bytes",
            "long4", "across-frame-end"])
    def test_declared_sizes_beyond_the_reply(self, decode, stream):
        with pytest.raises(pickle.UnpicklingError, match="refused before it was read"):
            decode(stream)

    @pytest.mark.parametrize("protocol", BINARY_PROTOCOLS)
    @pytest.mark.parametrize("make", [
        lambda data: Reduce(_core.multiarray._reconstruct, (np.ndarray, (0,), b"b"),
                            (1, (len(data) // 8,), np.dtype("f8"), False, data)),
        lambda data: Reduce(builtins.bytearray, (data,)),
    ], ids=["array", "bytearray"])
    def test_one_byte_string_made_into_many_values(self, decode, make, protocol):
        data = bytes(2 ** 16)
        # the data once, then memo references to it
        stream = pickle.dumps([make(data) for _ in range(3000)], protocol=protocol)
        assert len(stream) < 2 ** 16 + 3000 * 50                 # against 3000 times 2^16 bytes made of it
        with pytest.raises(pickle.UnpicklingError, match="more than twice the reply's own size"):
            decode(stream)

    @pytest.mark.parametrize("protocol", PROTOCOLS)
    def test_large_arrays_still_decode(self, decode, protocol):
        sent = [np.zeros(2 ** 17), np.frombuffer(os.urandom(2 ** 20), np.uint8), np.arange(2 ** 16, dtype=np.int16)]
        got = decode(pickle.dumps(sent, protocol=protocol))
        assert all(np.array_equal(want, have) and want.dtype == have.dtype for want, have in zip(sent, got))


def other_class_instance():
    return collections.Counter("ab")


class TestRefused:
    def test_reduce_that_would_run_a_command(self, decode, tmp_path):
        marker = tmp_path / "ran"
        for function in (os.system, subprocess.call):
            with pytest.raises(pickle.UnpicklingError):
                decode(pickle.dumps(Reduce(function, ("touch %s" % marker,))))
        assert not marker.exists()

    @pytest.mark.parametrize("value", [
        Reduce(builtins.eval, ("__import__('os').getpid()",)),
        Reduce(builtins.exec, ("x = 1",)),
        Reduce(builtins.getattr, ("text", "format")),
        Reduce(builtins.__import__, ("os",)),
        np.array([1, "a"], dtype=object),
        np.zeros(2, dtype=[("a", "f8"), ("b", "i4")]),
        np.array(["text"]),
        np.array(["2024-01-01"], dtype="datetime64[D]"),
        np.ma.masked_array([1, 2], mask=[0, 1]),
        np.dtype("f8"),
        {1, 2},
        frozenset([1]),
        collections.OrderedDict(a=1),
        other_class_instance(),
        Reduce,
        [1, [2, (3, np.array([1], dtype=object))]],
    ], ids=lambda v: type(v).__name__)
    def test_other_classes(self, decode, value):
        with pytest.raises(pickle.UnpicklingError):
            decode(pickle.dumps(value))

    @pytest.mark.parametrize("crafted", [
        # a numeric array whose data does not fill its shape, or claims more than any memory
        Reduce(_core.multiarray._reconstruct, (np.ndarray, (0,), b"b"),
               (1, (10,), np.dtype("f8"), False, b"\0" * 8)),
        Reduce(_core.multiarray._reconstruct, (np.ndarray, (0,), b"b"),
               (1, (2 ** 40, 2 ** 40), np.dtype("f8"), False, b"")),
        # object items under a numeric dtype
        Reduce(_core.multiarray._reconstruct, (np.ndarray, (0,), b"b"),
               (1, (1,), np.dtype("f8"), False, [1.0])),
        # a dtype given fields by its state, an array of another class, a scalar of another size
        Reduce(np.dtype, ("f8", False, True), (3, "<", None, ("a",), {"a": (np.dtype("f8"), 0)}, 8, 1, 16)),
        Reduce(_core.multiarray._reconstruct, (np.ma.MaskedArray, (0,), b"b")),
        Reduce(_core.multiarray.scalar, (np.dtype("f8"), b"\0" * 4)),
        Reduce(_core.numeric._frombuffer, (b"\0" * 8, np.dtype("f8"), (2,), "C")),
        Reduce(_core.numeric._frombuffer, (b"\0" * 8, np.dtype("f8"), (1,), "K")),
        Reduce(_core.numeric._frombuffer, (b"\0" * 8, np.dtype("f8"), (1,), "K", [0])),
        # dtype metadata that holds a class, or is no dict; an array whose state never comes
        np.zeros(1, np.dtype("f8", metadata={"kind": np.ndarray})),
        Reduce(_core.multiarray._reconstruct, (np.ndarray, (0,), b"b"),
               (1, (1,), Reduce(np.dtype, ("f8", False, True), (3, "<", None, None, None, -1, -1, 0, [1])), False,
                b"\0" * 8)),
        [Reduce(_core.multiarray._reconstruct, (np.ndarray, (0,), b"b"))],
        # a dtype state that claims its items are references (flags 1), which numpy would believe, or
        # names a byte order numpy writes for items of one byte only
        Reduce(_core.multiarray._reconstruct, (np.ndarray, (0,), b"b"),
               (1, (1,), Reduce(np.dtype, ("c8", False, True), (3, "<", None, None, None, -1, -1, 1)), False,
                b"\0" * 8)),
        Reduce(_core.multiarray._reconstruct, (np.ndarray, (0,), b"b"),
               (1, (1,), Reduce(np.dtype, ("f8", False, True), (3, "|", None, None, None, -1, -1, 0)), False,
                b"\0" * 8)),
        # numpy's own dtype of the code, which its state would change for the whole process
        Reduce(_core.multiarray._reconstruct, (np.ndarray, (0,), b"b"),
               (1, (1,), Reduce(np.dtype, ("f8", False, False), (3, "<", None, None, None, -1, -1, 0, {"a": 1})),
                False, b"\0" * 8)),
    ], ids=["short-data", "huge-shape", "object-items", "dtype-fields", "masked-class", "scalar-size",
            "buffer-short", "buffer-order", "buffer-axis-order-list", "metadata-class", "metadata-list",
            "array-without-state", "dtype-flags", "dtype-order", "dtype-not-copied"])
    def test_crafted_numpy_streams(self, decode, crafted):
        with pytest.raises(pickle.UnpicklingError):
            decode(pickle.dumps(crafted))

    def test_out_of_band_buffers(self, decode):
        stream = pickle.dumps(np.arange(4.0), protocol=5, buffer_callback=lambda buffer: None)
        with pytest.raises(pickle.UnpicklingError):
            decode(stream)

    @pytest.mark.parametrize("reply, error, says", [
        ("not bytes", TypeError, "not str"),
        (12, TypeError, "not int"),
        (b"", pickle.UnpicklingError, "the reply is empty"),                     # EOFError from pickle.loads
        (b"\x80\x04N", pickle.UnpicklingError, "ends after byte 3 without its STOP"),  # EOFError too
        (b"\x80\x04garbage", pickle.UnpicklingError, "no valid pickle stream"),
    ], ids=["text", "int", "empty", "cut", "garbage"])
    def test_broken_replies(self, decode, reply, error, says):
        with pytest.raises(error, match=says):
            decode(reply)


def peak_of(call):
    """The peak of the interpreter's own allocations while call() runs, and what call() raised."""
    gc.collect()
    tracemalloc.start()
    try:
        call()
        raised = None
    except pickle.UnpicklingError as error:
        raised = error
    finally:
        peak = tracemalloc.get_traced_memory()[1]
        tracemalloc.stop()
    return peak, raised


class TestMemory:
    """One byte of reply may not hold much more than a few bytes of memory."""

    # Opcodes that build an object from a byte or two: a set (about 220 bytes), an empty dict or list
    # (about 70), a tuple of the tuple before it, a list or dict of nothing above a mark.
    @pytest.mark.parametrize("unit, says", [
        (b"\x8f", "EMPTY_SET at byte 2 makes a set"), (b"}", "EMPTY_DICT"), (b"]", "EMPTY_LIST"),
        (b"\x85", "TUPLE1"), (b"(l", "LIST"), (b"(d", "DICT"),
    ], ids=["sets", "dicts", "lists", "tuples", "lists-from-marks", "dicts-from-marks"])
    def test_replies_of_objects_from_one_byte_are_refused_before_they_are_read(self, decode, unit, says):
        stream = b"\x80\x04" + (b"N" if unit == b"\x85" else b"") + unit * (2 ** 18 // len(unit)) + b"."
        peak, raised = peak_of(lambda: decode(stream))
        assert raised is not None and "refused before it was read: " + says in str(raised)
        assert peak < 8 * len(stream)  # the reply itself on its way in; it was 30 to 230 times that

    @pytest.mark.parametrize("value", [
        [[] for _ in range(4000)],                          # two bytes each, within the fixed allowance
        [(i % 256, i % 7) for i in range(30000)],           # six bytes each
        [[i % 256] for i in range(30000)],
        {"ch%d" % i: {"gain": i, "on": True} for i in range(5000)},
        [complex(i, -i) for i in range(20000)],
    ], ids=["empty-lists", "pairs", "one-item-lists", "dicts-of-dicts", "complex-numbers"])
    def test_dense_replies_of_plain_data_still_decode(self, decode, value):
        for protocol in (0, 2, 4):
            assert decode(pickle.dumps(value, protocol=protocol)) == value


P61 = 2 ** 61 - 1  # integers hash as their value modulo P61


def nested_key(depth, innermost=0):
    key = innermost
    for _ in range(depth):
        key = (key,)
    return key


def one_key_many_dicts(key, count):
    return [{key: i} for i in range(count)]


def shared_tuples(levels, width):
    """A tuple of `width` references to a tuple of `width` references ... `levels` deep: a few bytes
    pickled, width**levels items to hash."""
    key = (1,) * width
    for _ in range(levels - 1):
        key = (key,) * width
    return key


class TestDictKeys:
    """Keys whose hash the reply chooses (numbers, tuples of them) cannot make a dict's build slow."""

    @pytest.mark.parametrize("make, says", [
        (lambda: {k * P61: None for k in range(1, 2000)}, "keys of one hash"),
        (lambda: {complex(k * 1000003, -k): None for k in range(2, 2000)}, "keys of one hash"),
        (lambda: {(k * P61, "x"): None for k in range(1, 2000)}, "keys of one hash"),
        (lambda: {nested_key(150): None}, "nested more than 100 deep"),
        (lambda: {shared_tuples(4, 40): None}, "hashing and comparing its dict keys"),
        (lambda: one_key_many_dicts(tuple(range(2000)), 500), "hashing and comparing its dict keys"),
    ], ids=["ints", "complex-numbers", "tuples", "deep-tuple", "shared-tuples", "one-tuple-many-dicts",
            ])
    def test_keys_chosen_to_be_slow_are_refused(self, decode, make, says):
        with pytest.raises(pickle.UnpicklingError, match=says):
            decode(pickle.dumps(make()))

    def test_a_long_int_stored_once_is_the_key_of_many_dicts(self, decode):
        # A pickler writes an int anew each time; the reply keeps one in its memo and names it again.
        stream = (b"\x80\x04\x8b" + struct.pack("<i", 10000) + b"\x01" * 10000 + b"\x940](" +
                  b"}h\x00Ns" * 20000 + b"e.")
        with pytest.raises(pickle.UnpicklingError, match="hashing and comparing its dict keys"):
            decode(stream)

    @pytest.mark.parametrize("value", [
        {i: i for i in range(50000)},
        {(i, "x"): i for i in range(20000)},
        {i / 3: i for i in range(20000)},
        {complex(i, 1): i for i in range(20000)},
        [{(1, 2, 3): i, -1: i, -2: i} for i in range(5000)],  # -1 and -2 share a hash
        {nested_key(100): 1},
    ], ids=["ints", "tuples", "floats", "complex-numbers", "many-dicts-same-keys", "key-100-deep"])
    def test_number_keys_of_real_replies_still_decode(self, decode, value):
        assert decode(pickle.dumps(value)) == value


def numpy_scalars(count):
    """A reply of `count` float64 numpy scalars that share one dtype, as numpy writes them (by hand,
    since the pickler takes longer to write them than the client to read them): a few µs each."""
    dtype = (b"cnumpy\ndtype\nX\x02\x00\x00\x00f8\x89\x88\x87R(K\x03X\x01\x00\x00\x00<NNN"
             b"J\xff\xff\xff\xffJ\xff\xff\xff\xffK\x00tb")
    scalar = b"h\x00h\x01C\x08" + struct.pack("<d", 1.5) + b"\x86R"
    return b"\x80\x03cnumpy.core.multiarray\nscalar\nq\x00" + dtype + b"q\x010](" + scalar * count + b"e."


def test_ctrl_c_ends_a_long_decode(client, service):
    from tests.interrupting import assert_interrupted

    service.reply("adcwrite", numpy_scalars(3))
    assert client.adcwrite("result") == [1.5] * 3
    service.reply("adcwrite", numpy_scalars(200_000))
    assert_interrupted(lambda: client.adcwrite("result"))
    service.reply("adcwrite", pickle.dumps([np.float64(1.5)]))
    assert client.adcwrite("result") == [1.5]


def reduce_stream(function, arguments, state=None):
    return pickle.dumps(Reduce(function, arguments, state))


def dtype_state(version):
    return Reduce(np.dtype, ("f8", False, True), (version, "<", None, None, None, -1, -1, 0))


def array_state(version=1, shape=(1,), dtype=np.dtype("f8"), data=b"\0" * 8):
    return Reduce(_core.multiarray._reconstruct, (np.ndarray, (0,), b"b"), (version, shape, dtype, False, data))


def frombuffer(shape, code="f8"):
    return Reduce(_core.numeric._frombuffer, (b"\0" * 8, Reduce(np.dtype, (code, False, True),
                                                                      (3, "<", None, None, None, -1, -1, 0)), shape, "C"))


class TestConversions:
    """Every value the decoder converts ends in its own error, naming what was wrong."""

    @pytest.mark.parametrize("stream, says", [
        (pickle.dumps(dtype_state(2 ** 100)), "numpy dtype state of unknown version"),
        (pickle.dumps(dtype_state("3")), "numpy dtype state of unknown version"),
        (pickle.dumps(array_state(version=2 ** 100)), "numpy array state of unknown version"),
        (pickle.dumps(array_state(shape=(2 ** 70,))), "array extent out of range"),
        (pickle.dumps(array_state(shape=(1.0,))), "array extent of type float"),
        (pickle.dumps(frombuffer((1,) * 100)), "array shape of 100 dimensions"),
        (pickle.dumps(frombuffer((1,), "f3")), "numpy dtype numpy does not make"),
        (pickle.dumps(Reduce(complex, ("1+2j",))), "complex number made of a value of type str"),
        (pickle.dumps(Reduce(complex, (2 ** 5000,))), "complex number of an int too large"),
        (pickle.dumps(Reduce(codecs.encode, ("\u20ac", "latin1"))), "byte string written as text beyond latin1"),
        (b"\x80\x04\x8c\x03\xed\xa0\x80\x8c\x01a\x93.", "global named by text with lone surrogates"),
        (b"\x80\x04\x8c\x05numpy\x8c\x05dtype\x93\x8c\x03\xed\xa0\x80\x85R.", "dtype named by text with lone surrogates"),
        (b"I12x\n.", "an integer '12x'"),
        (b"I" + b"9" * 5000 + b"\n.", "an integer of 5000 digits"),
        (b"F1e999\n.", "FLOAT at byte 0"),
        (b"S'\xe9'\n.", "a string that is not ASCII"),
        (b"\x80\x04X\x01\x00\x00\x00\xff.", "text that is not UTF-8"),
        (b"\x80\x04}]N" + b"s.", "a dict key of type list, which has no hash"),
        (b"\x80\x04}]\x85N" + b"s.", "a dict key of type tuple, which has no hash"),
        (b"\x80\x04K\x01N" + b"b.", "BUILD on a value of type int"),
    ], ids=["dtype-version", "dtype-version-text", "array-version", "array-extent", "array-extent-float",
            "array-dimensions", "dtype-code", "complex-of-text", "complex-of-huge-int", "bytes-beyond-latin1",
            "surrogate-global", "surrogate-dtype", "int-line", "int-line-long", "float-line", "string-not-ascii",
            "text-not-utf8", "unhashable-key", "unhashable-tuple-key", "build-on-int"])
    def test_conversions_end_in_the_decoders_error(self, decode, stream, says):
        with pytest.raises(pickle.UnpicklingError, match=says):
            decode(stream)
