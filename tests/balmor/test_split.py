"""Zero-run compression's cut of a waveform, against a plain reading of the scan rules."""
import numpy as np
import pytest


def reference_split(wave, window):
    """The scan rules read literally: every window and every extension tested on its own slice."""
    n = len(wave)
    step = 800 if n <= 400000 else 4000 if n <= 1000000 else 8000
    if n <= window:
        return [(1, (0, n))]

    def all_zero(a, b):
        return not np.any(wave[a:b] != 0)

    out, s, i = [], 0, 0
    while i < n - window:
        if all_zero(i, i + window):
            if i > 0 and s != i:
                out.append((1, (s, i)))
            j = i + step
            while j < n and all_zero(i, j + window):
                j += step
            e = j - step + window
            out.append((0, (i, e)))
            s = i = e
        else:
            i += step
    if s < n:
        out.append((1, (s, n)))
    return out


def random_wave(rng, n, window):
    """Bursts of samples between zero runs of every length around the window (a stray -0.0 and NaN too)."""
    wave = np.zeros(n)
    p = 0
    while p < n:
        p += int(rng.integers(0, 4 * window))
        burst = int(rng.integers(1, window + 1))
        wave[p:p + burst] = rng.uniform(-1, 1, len(wave[p:p + burst]))
        p += burst
    zeros = np.flatnonzero(wave == 0)
    if len(zeros):
        wave[rng.choice(zeros, size=min(3, len(zeros)))] = -0.0
        wave[rng.choice(zeros)] = np.nan
    return wave


@pytest.fixture
def b(facade):
    return facade()[0]


def test_worked_example(b):
    wave = np.zeros(8200)
    wave[:100] = 0.5
    wave[5100:5200] = -0.25
    assert b.continuous_zeros_pts == 2000
    assert b.split(wave) == [(1, (0, 800)), (0, (800, 4400)), (1, (4400, 5200)), (0, (5200, 9600))]


@pytest.mark.parametrize("seed,n,window", [
    (1, 30000, 2000),       # step 800, windows wider than the step
    (2, 30000, 300),        # step 800 wider than the window: zero runs back to back
    (3, 399999, 2000),
    (4, 600000, 2000),      # step 4000
    (5, 600000, 5000),
    (6, 1200000, 2000),     # step 8000
    (7, 1200000, 9000),
    (8, 5000, 1),
])
def test_random_waves_follow_the_rules(b, seed, n, window):
    rng = np.random.default_rng(seed)
    wave = random_wave(rng, n, window)
    b.continuous_zeros_pts = window
    assert b.split(wave) == reference_split(wave, window)


@pytest.mark.parametrize("n", [0, 1, 2000])
def test_short_waves_are_one_part(b, n):
    assert b.split(np.zeros(n)) == [(1, (0, n))]


def test_a_wave_just_over_the_window_is_scanned(b):
    assert b.split(np.zeros(2001)) == reference_split(np.zeros(2001), 2000) == [(0, (0, 3600))]


@pytest.mark.parametrize("n,step", [(400000, 800), (400001, 4000), (1000000, 4000), (1000001, 8000)])
def test_scan_step_by_length(b, n, step):
    # Zeros start at sample 800: only a step of 800 puts a scan position on them.
    wave = np.ones(n)
    wave[800:n - 10] = 0
    first = b.split(wave)[1]
    assert first[0] == 0 and first[1][0] == step


def test_zeros_off_the_grid_stay_in_the_kept_part(b):
    wave = np.ones(10000)
    wave[50:2550] = 0
    assert b.split(wave) == [(1, (0, 10000))]


@pytest.mark.parametrize("convert", [
    lambda w: w.astype(np.float32),
    lambda w: (w * 1000).astype(np.int16),
    lambda w: (w != 0),
    lambda w: w.astype(">f8"),                      # byte-swapped
    lambda w: w[::-1].copy()[::-1],                  # strided view
    lambda w: w * 1j,                                # complex
    lambda w: np.stack([w, w * 0], axis=1),          # a row counts as non-zero when any of its items is
    list,
])
def test_sample_kinds(b, convert):
    rng = np.random.default_rng(11)
    wave = np.round(random_wave(rng, 20000, 2000), 2)
    wave[np.isnan(wave)] = 0.5
    assert b.split(convert(wave)) == reference_split(wave, 2000)


def test_negative_zero_is_zero_and_nan_is_not(b):
    wave = np.full(6000, -0.0)
    assert b.split(wave) == [(0, (0, 7600))]
    wave[4000] = np.nan
    assert b.split(wave) == [(0, (0, 3600)), (1, (3600, 6000))]


@pytest.mark.parametrize("window", [0, -5, 2000.5, None])
def test_window_must_be_a_positive_count(b, window):
    b.continuous_zeros_pts = window
    with pytest.raises((ValueError, TypeError)):
        b.split(np.zeros(100))


def test_a_scalar_has_no_samples(b):
    with pytest.raises(TypeError):
        b.split(3.0)


@pytest.mark.parametrize("lie", [+64, -2500])
def test_samples_are_counted_in_the_array_read_not_by_its_len(b, monkeypatch, lie):
    # numpy is looked up when used: a script's own ascontiguousarray may hand back an array whose
    # len() says other than the samples it holds. The scan reads the samples the array holds.
    wave = np.zeros(3000)
    wave[2990:] = 0.5
    real = np.ascontiguousarray

    class Lying(np.ndarray):
        def __len__(self):
            return self.shape[0] + lie

    monkeypatch.setattr(np, "ascontiguousarray", lambda a, *args, **kwargs: real(a, *args, **kwargs).view(Lying))
    assert b.split(wave) == reference_split(wave, 2000) == [(0, (0, 2800)), (1, (2800, 3000))]
