"""Decoding the pickled replies of adcwrite: plain data and numeric numpy arrays only."""
import builtins
import collections
import os
import pickle
import struct
import subprocess

import numpy as np
import pytest


@pytest.fixture
def decode(client, service):
    """Sends `stream` as the service's reply to adcwrite and returns what the client makes of it."""
    def through_the_client(stream):
        service.reply("adcwrite", stream)
        return client.adcwrite("result")

    return through_the_client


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
PROTOCOLS = range(2, pickle.HIGHEST_PROTOCOL + 1)
shared = [1.5]
cyclic = [0]
cyclic.append(cyclic)

PLAIN = [
    None, True, -5, 2 ** 100, 1.25, 1 - 2.5j, "文本", b"\x00\xff", bytearray(b"ab"),
    [1, (2, 3), {"a": [None, 1 + 1j]}], (), {}, {(1, "k"): b"v", 2: [[]]},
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
            assert type(have) is np.ndarray and have.dtype == want.dtype and have.shape == want.shape
            assert np.array_equal(have, want) and have.flags.writeable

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

    @pytest.mark.parametrize("protocol", PROTOCOLS)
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
    ], ids=["short-data", "huge-shape", "object-items", "dtype-fields", "masked-class", "scalar-size",
            "buffer-short", "buffer-order"])
    def test_crafted_numpy_streams(self, decode, crafted):
        with pytest.raises(pickle.UnpicklingError):
            decode(pickle.dumps(crafted))

    def test_out_of_band_buffers(self, decode):
        stream = pickle.dumps(np.arange(4.0), protocol=5, buffer_callback=lambda buffer: None)
        with pytest.raises(pickle.UnpicklingError):
            decode(stream)

    def test_nesting_deeper_than_the_host_allows(self, decode):
        depth = 100_000
        stream = b"\x80\x02" + b"]" * depth + b"a" * (depth - 1) + b"."
        with pytest.raises(RecursionError):
            decode(stream)

    @pytest.mark.parametrize("reply, error", [
        ("not bytes", TypeError),
        (12, TypeError),
        (b"", EOFError),
        (b"\x80\x04garbage", pickle.UnpicklingError),
    ])
    def test_broken_replies(self, decode, reply, error):
        with pytest.raises(error):
            decode(reply)
