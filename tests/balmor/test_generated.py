"""Generated waveforms: an enveloped sine and the samples a script text leaves behind."""
import numpy as np
import pytest

from src import balmor
from tests.balmor.conftest import image_of
from src.wave import Sevrin


@pytest.fixture
def recorded(facade):
    """A facade whose run records its arguments instead of playing."""
    calls = []

    class Recording(balmor.Balmor):
        def run(self, *args, **kwargs):
            calls.append((args, kwargs))
            return "dropped"

    return facade(cls=Recording)[0], calls


@pytest.mark.parametrize("envelope,duration,phase,freq,check", [
    (1, 1e-6, 0, 1e9, lambda w: len(w) == 2000 and np.allclose(w, 0, atol=1e-6)),
    (1, 1e-6, np.pi / 2, 1e9, lambda w: np.allclose(w[:4], [1, -1, 1, -1])),
    (0.5, 1e-6, 0, 1e8, lambda w: len(w) == 2000 and np.isclose(w.max(), 0.5)),
    (np.arange(10), 5e-9, 0, 1e8, lambda w: len(w) == 10 and w[0] == 0),
    (1, 1e-10, 0, 1e9, lambda w: len(w) == 0),
])
def test_envelope_samples(recorded, envelope, duration, phase, freq, check):
    b, calls = recorded
    assert b.set_envelope(envelope, duration, phase, freq, channel=1) is None
    (args, kwargs), = calls
    assert args == () and kwargs["channel"] == 1 and check(kwargs["wave"])


def test_envelope_time_grid(recorded):
    b, calls = recorded
    b.set_envelope(1, 5e-9, 0.3, 2e8)
    t = np.arange(10) * 5e-9 / 10
    assert np.allclose(calls[0][1]["wave"], np.sin(2 * np.pi * 2e8 * t + 0.3))


@pytest.mark.parametrize("call,error", [
    (lambda b: b.set_envelope(1, -1e-6), ValueError),
    (lambda b: b.set_envelope(np.ones(7), 5e-9), ValueError),
    (lambda b: b.set_envelope(1, 5e-9, 0, 1e9, "fifth"), TypeError),
    (lambda b: b.set_envelope(1, 5e-9, wave=None), TypeError),
    (lambda b: b.waveform(b"wave = 1"), TypeError),
    (lambda b: b.waveform("wave = 1", 5), TypeError),
    (lambda b: b.waveform("wave = 1/0"), ZeroDivisionError),
    (lambda b: b.waveform("wave = (", ), SyntaxError),
])
def test_refused(facade, call, error):
    b, peer = facade()
    with pytest.raises(error):
        call(b)
    assert peer.settle(b.handle) == []


def test_envelope_plays_through_run(facade):
    b, peer = facade()
    b.set_envelope(0.5, 5e-8, 0, 1e8, channel=1, amplitude=0.5)
    peer.settle(b.handle)
    assert {r["channel"] for r in peer.board.records("run")} == {1} and b.amplitudes[1] == 0.5
    t = np.arange(100) * 5e-8 / 100
    expected = 0.5 * np.sin(2 * np.pi * 1e8 * t)
    assert peer.board.sram(1) == image_of(b, [Sevrin(expected, name="wave1")])[0]


def test_waveform_runs_the_script_in_the_module_namespace(facade):
    b, peer = facade()
    assert b.waveform("wave = np.ones(64)\nhelper = 3", channel=0) is None
    assert balmor.helper == 3 and np.array_equal(balmor.wave, np.ones(64))
    b.waveform("pulse = np.linspace(0, 1, 48) * helper / 3", key="pulse", channel=1)
    b.waveform("unrelated = 1", channel=2)  # plays what an earlier script left under "wave"
    peer.settle(b.handle)
    assert peer.board.sram(0) == peer.board.sram(2) == image_of(b, [Sevrin(np.ones(64), name="wave1")])[0]
    assert peer.board.sram(1) == image_of(b, [Sevrin(np.linspace(0, 1, 48), name="wave1")])[0]
    for name in ("wave", "helper", "pulse", "unrelated"):
        delattr(balmor, name)


def test_waveform_without_samples_plays_zeros(recorded):
    b, calls = recorded
    b.waveform("nothing = 0", key="never_bound")
    assert calls[0][1]["wave"] is None
    del balmor.nothing


def test_waveform_drops_the_readback(facade):
    b, peer = facade()
    assert b.waveform("x_rb = 0", readback=True) is None
    assert peer.board.kinds() == ["readback"]
    del balmor.x_rb
