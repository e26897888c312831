import struct

import numpy as np
import pytest

from src.infrastructure import transcoding as t

WIDTH = {
    "uto2bLE": 2, "uto2bBE": 2, "ito2bLE": 2, "ito2bBE": 2, "ito3bLE": 3, "uto3bBE": 3,
    "uto3bLE": 3, "uto4bLE": 4, "uto4bBE": 4, "ito4bLE": 4, "uto8bLE": 8,
}


@pytest.mark.parametrize("name,value,expected", [
    ("uto2bLE", 258, "0201"), ("uto2bBE", 258, "0102"),
    ("ito2bLE", -2, "feff"), ("ito2bBE", -2, "fffe"),
    ("ito3bLE", -1, "ffffff"), ("ito3bLE", 2**23, "000080"), ("ito3bLE", -2**23, "000080"),
    ("ito3bLE", -2**23 - 1, "ffff7f"), ("ito3bLE", 2**24, "000000"),
    ("uto3bLE", 2**24 + 5, "050000"), ("uto3bBE", 2**24 + 5, "000005"),
    ("uto4bLE", 258, "02010000"), ("uto4bBE", 258, "00000102"), ("ito4bLE", -2, "feffffff"),
    ("uto8bLE", 1, "0100000000000000"), ("uto8bLE", 2**64 - 1, "ff" * 8),
    ("uto2bLE", True, "0100"), ("uto4bLE", np.uint32(7), "07000000"), ("ito2bLE", np.int8(-1), "ffff"),
])
def test_values(name, value, expected):
    out = getattr(t, name)(value)
    assert type(out) is bytes and out == bytes.fromhex(expected)


@pytest.mark.parametrize("name,value", [
    ("ito2bLE", 2**15), ("uto2bLE", 2**16), ("uto2bLE", -1), ("ito3bLE", 2**31),
    ("uto3bLE", -1), ("uto3bLE", 2**32), ("ito4bLE", 2**31), ("uto8bLE", -1), ("uto8bLE", 2**64),
    ("uto2bLE", 1.0), ("uto4bLE", "1"), ("ito3bLE", None), ("uto8bLE", 2**200),
])
def test_packing_error(name, value):
    with pytest.raises(struct.error):
        getattr(t, name)(value)


@pytest.mark.parametrize("name", sorted(WIDTH))
def test_width_and_calling_convention(name):
    f = getattr(t, name)
    assert len(f(value=1)) == WIDTH[name]
    for bad in [lambda: f(), lambda: f(1, 2), lambda: f(number=1)]:
        with pytest.raises(TypeError):
            bad()


def test_matches_struct_over_the_range():
    rng = np.random.default_rng(1)
    for v in rng.integers(-2**31, 2**31, 200).tolist():
        assert t.ito4bLE(v) == struct.pack("<i", v)
        assert t.ito3bLE(v) == struct.pack("<i", v)[:3]
    for v in rng.integers(0, 2**32, 200).tolist():
        assert t.uto3bBE(v) == struct.pack(">I", v)[1:]
        assert t.uto4bBE(v) == struct.pack(">I", v)
