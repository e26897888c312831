import numpy as np
import pytest

from src.wave import Sevrin, SevrinFormular


def reference(wave, cycle=1, amplitude=32767, offset=0, rfsoc=0, marker=None):
    """The samples as numpy computes them: tile, cut, scale, offset, clip, int16, shift, marker."""
    wave = np.asarray(wave, dtype=np.float64)
    ticks = int(cycle * len(wave))
    copies = int(cycle // 1) + (1 if cycle % 1 else 0)
    values = np.tile(wave, copies)[:ticks] * amplitude + offset
    values = np.nan_to_num(values, nan=0.0, posinf=np.inf, neginf=-np.inf)
    samples = np.clip(values, -32768, 32767).astype(np.int16)
    if rfsoc:
        samples = samples >> 2
    if marker is not None:
        bits = np.zeros(len(samples), np.int16)
        m = np.asarray(marker)[: len(samples)] != 0
        bits[: len(m)] = m
        samples = (samples & np.int16(-2)) | bits
    return samples


@pytest.mark.parametrize(
    "kwargs, cycle, expected",
    [
        ({}, 1, "ff3f01c0ff7f0180"),
        ({"rfsoc_flag": 1}, 1, "ff0f00f0ff1f00e0"),
        ({"rfsoc_flag": True}, 1.0, "ff0f00f0ff1f00e0"),
        ({"amplitude": 40000}, 1, "204ee0b1ff7f0080"),
        ({}, 0, ""),
        ({"marker": np.array([1, 1, 0, 0])}, 0, ""),
    ],
)
def test_content_bytes(kwargs, cycle, expected):
    w = Sevrin(np.array([0.5, -0.5, 1.0, -1.0]), **kwargs)
    assert w.getContent(cycle).hex() == expected


def test_array_cycles_and_truncation():
    w = Sevrin(np.array([0.5, -0.5, 1.0, -1.0]))
    assert w.getArray().dtype == np.int16
    assert w.getArray().tolist() == [16383, -16383, 32767, -32767]
    assert w.getArray(2.5).tolist() == [16383, -16383, 32767, -32767, 16383, -16383, 32767, -32767, 16383, -16383]
    assert w.getTicks(2.5) == 10 and w.getArray(3.0).tolist() == [16383, -16383, 32767, -32767] * 3
    assert Sevrin(np.zeros(100)).getTicks(2.3) == 229 and len(Sevrin(np.zeros(100)).getArray(2.3)) == 229
    for offset in (0.4, -0.6):
        assert Sevrin(np.zeros(1), offset=offset).getArray().tolist() == [0]
    assert Sevrin(np.array([-0.5]), amplitude=1, offset=-16383.0).getArray().tolist() == [-16383]
    assert Sevrin(np.ones(3)).getArray(-0.5).tolist() == []
    with pytest.raises(ValueError):
        Sevrin(np.ones(3)).getArray(-1)


def test_nan_and_infinity():
    w = Sevrin(np.array([np.nan, np.inf, -np.inf, 0.25]))
    assert w.getArray().tolist() == [0, 32767, -32768, 8191]


def test_markers():
    w = Sevrin(np.array([0, 1, -2, -1]) / 32767, marker=np.array([1, 1, 0, 0]))
    assert w.getContent().hex() == "01000100fefffeff"
    base = np.array([0.5, -0.5, 1.0, -1.0])
    short = Sevrin(base, marker=np.array([1, 1]))
    assert np.frombuffer(short.getContent(), "<i2").tolist() == [16383, -16383, 32766, -32768]
    long = Sevrin(base, marker=np.array([0, 1, 1, 1, 1, 1]))
    assert np.frombuffer(long.getContent(), "<i2").tolist() == [16382, -16383, 32767, -32767]
    # One period of marker with two periods: the second period has bit 0 cleared.
    two = np.frombuffer(Sevrin(base, marker=np.ones(4, np.int8)).getContent(2), "<i2")
    assert two.tolist() == [16383, -16383, 32767, -32767, 16382, -16384, 32766, -32768]
    # Values other than 0 and 1 set bit 0 only and never the other bits.
    wide = Sevrin(np.zeros(3), marker=np.array([2, 255, -1]))
    assert np.frombuffer(wide.getContent(), "<i2").tolist() == [1, 1, 1]
    with pytest.raises(TypeError):
        Sevrin(base, marker=np.array([1.0, 0.0, 1.0, 0.0])).getContent()
    with pytest.raises(TypeError):
        Sevrin(base, marker=5).getContent()


@pytest.mark.parametrize("seed", range(4))
def test_content_matches_reference(seed):
    rng = np.random.default_rng(seed)
    n = int(rng.integers(1, 3000))
    wave = rng.uniform(-1.3, 1.3, n)
    wave[rng.integers(0, n, 5)] = rng.choice([0.5, -0.5, 1.0, -1.0, 1 / 32767, 16383.5 / 32767], 5)
    amplitude = float(rng.choice([32767, 16000.5, 40000, 1]))
    offset = float(rng.choice([0, 0.4, -0.6, 1000.25]))
    rfsoc = int(rng.integers(0, 2))
    cycle = float(rng.choice([1, 2.5, 0.3, 3]))
    marker = rng.integers(0, 2, int(rng.integers(0, 2 * n)))
    w = Sevrin(wave, amplitude=amplitude, offset=offset, rfsoc_flag=rfsoc, marker=marker)
    expected = reference(wave, cycle, amplitude, offset, rfsoc, marker)
    assert w.getContent(cycle) == expected.astype("<i2").tobytes()
    assert np.array_equal(w.getArray(cycle), reference(wave, cycle, amplitude, offset, rfsoc))


def test_non_float_arrays_and_views():
    assert Sevrin(np.array([1, 0, -1], np.int32)).getArray().tolist() == [32767, 0, -32767]
    assert Sevrin(np.array([True, False])).getArray().tolist() == [32767, 0]
    strided = np.array([0.5, 9.0, -0.5, 9.0])[::2]
    assert Sevrin(strided).getArray().tolist() == [16383, -16383]
    assert Sevrin(np.array([0.5], np.float32), marker=np.array([True])).getContent().hex() == "ff3f"


def test_attributes_and_setters():
    wave = np.array([0.1, 0.2])
    w = Sevrin(wave)
    assert (w.name, w.cls, w.amplitude, w.offset, w.phase, w.len, w.rfsoc_flag, w.cnt, w.marker) == (
        "array_waver", "Sevrin", 32767, 0, 0, 2, 0, 1, None)
    assert w.getWave() is wave and w.getName() == "array_waver"
    w.setWave(np.zeros(5))
    assert w.len == 5 and w.getTicks(1) == 5
    w.setAmplitude(2)
    w.setOffset(np.int64(3))
    w.setPhase(0.5)
    assert (w.amplitude, w.offset, w.phase) == (2.0, 3.0, 0.5) and type(w.amplitude) is float
    with pytest.raises(TypeError):
        w.setAmplitude("x")
    assert w.amplitude == 2.0
    w.cnt = 2
    w.setCount(3)
    assert w.cnt == 6
    for bad in (True, np.int64(2), 2.0):
        with pytest.raises(TypeError):
            w.setCount(bad)
    assert w.cnt == 6
    with pytest.raises(TypeError):
        Sevrin(5)
    with pytest.raises(TypeError):
        w.setWave(None)
    assert w.wave is None and w.len == 5
    with pytest.raises(TypeError):
        w.getArray()
    assert repr(w).startswith("Sevrin") and repr(w)[6:].isdigit() and repr(w) != repr(Sevrin(wave))


def test_subclass_overrides_reach_the_samples():
    class Doubled(Sevrin):
        def getTicks(self, cycle):
            return 2 * super().getTicks(cycle)

    class Shifted(Sevrin):
        def getArray(self, cycle=1):
            return super().getArray(cycle) + 2

    d = Doubled(np.array([0.5, -0.5, 1.0, -1.0]))
    assert d.getArray(1.5).tolist() == [16383, -16383, 32767, -32767] * 2
    s = Shifted(np.array([0.0, 0.5]), marker=np.array([1, 0]))
    assert np.frombuffer(s.getContent(), "<i2").tolist() == [3, 16384]


def test_addition_builds_formulas():
    a, b, c = (Sevrin(np.zeros(1), name=n) for n in "abc")
    ab = a + b
    assert isinstance(ab, SevrinFormular) and ab._formular == [a, "+", b] and ab.cnt == 1
    assert (a + 5) is None
    with pytest.raises(TypeError):
        5 + a
    # A waveform plus a formula puts the formula's items first.
    assert (c + ab)._formular == [a, "+", b, "+", c]
    abc = ab + c
    assert abc._formular == [a, "+", b, "+", c] and ab._formular == [a, "+", b]
    assert repr(ab) == f"{a!r} + {b!r}"


def test_formula_operations():
    assert repr(SevrinFormular([])) == "" and SevrinFormular([]).cnt == 1
    assert repr(SevrinFormular(["x", "+", "y"])) == "x + y"
    w1, w2, w3 = (Sevrin(np.zeros(1)) for _ in range(3))
    left, right = SevrinFormular([w1]), SevrinFormular([w2, "+", w3])
    left.cnt = 3
    total = left + right
    assert total._formular == [w1, "+", w2, "+", w3] and total.cnt == 1
    assert left._formular == [w1] and right._formular == [w2, "+", w3]
    with pytest.raises(TypeError, match="类型错误"):
        left + 5
    f = SevrinFormular([w1])
    f.cnt = 2
    assert (f * 3) is f and f.cnt == 6
    assert (3 * f) is f and f.cnt == 18
    assert (f * 2.5) is None and f.cnt == 18
    f * 0
    assert f.cnt == 0
    for bad in ((w1,), None):
        with pytest.raises(TypeError):
            SevrinFormular(bad)


@pytest.mark.parametrize(
    "n, cycle, kwargs",
    [
        (1000, 1, {}),
        (999, 2.5, {"rfsoc_flag": 1, "offset": -0.6}),
        (300_001, 3.3, {"amplitude": 40000.0, "offset": 0.4}),
        (5, 1, {"marker": np.ones(3, np.uint16)}),
        (300_000, 1.5, {"marker": np.arange(300_000) % 3 == 0}),
    ],
)
def test_large_and_unmarked_content_matches_reference(n, cycle, kwargs):
    rng = np.random.default_rng(n)
    wave = rng.uniform(-1.5, 1.5, n)
    wave[::97] = np.nan
    wave[1::89] = np.inf
    wave[2::83] = -np.inf
    w = Sevrin(wave, **kwargs)
    expected = reference(wave, cycle, kwargs.get("amplitude", 32767), kwargs.get("offset", 0),
                         kwargs.get("rfsoc_flag", 0), kwargs.get("marker"))
    assert w.getContent(cycle) == expected.astype("<i2").tobytes()


class Resizing:
    """A number or a flag whose use by the renderer tries to grow the buffers it was given."""

    def __init__(self, value, *buffers):
        self.value, self.buffers, self.refused = value, buffers, 0

    def _grow(self):
        for b in self.buffers:
            try:
                b.extend(b[:1] * 100000)  # would move the buffer the renderer reads
            except BufferError:
                self.refused += 1

    def __float__(self):
        self._grow()
        return float(self.value)

    def __eq__(self, other):
        self._grow()
        return self.value == other

    __hash__ = None


@pytest.mark.parametrize("slot", ["amplitude", "offset", "rfsoc_flag"])
def test_buffers_are_held_while_python_code_runs(slot):
    import array

    values, marker = array.array("d", [0.5, -0.25, 1.0, 0.0] * 64), array.array("b", [1, 0] * 128)
    plain = dict(amplitude=1000, offset=0, rfsoc_flag=0)
    expected = Sevrin(np.array(values), marker=np.array(marker), **plain).getContent(2.5)
    resizing = Resizing(plain[slot], values)
    wave = Sevrin(values, marker=marker, **dict(plain, **{slot: resizing}))
    assert wave.getContent(2.5) == expected
    assert resizing.refused > 0 and len(values) == 256
    values.extend([0.0])  # released again afterwards


@pytest.mark.parametrize("dtype", [">i2", ">u4", ">i8", "<u2", "i1", "?"])
def test_integer_markers_in_any_byte_order(dtype):
    base = np.array([0.5, -0.5, 1.0, -1.0])
    expected = Sevrin(base, marker=np.array([1, 0, 1, 0], np.int64)).getContent()
    assert Sevrin(base, marker=np.array([1, 0, 1, 0]).astype(dtype)).getContent() == expected


@pytest.mark.parametrize("dtype", [">f8", "<f4", "U1"])
def test_non_integer_markers_are_refused(dtype):
    with pytest.raises(TypeError, match="marker的值必须是整数或布尔值"):
        Sevrin(np.zeros(4), marker=np.array([1, 0, 1, 0]).astype(dtype)).getContent()
