import math

import numpy as np
import pytest
import scipy.optimize

from src.filter.gaskor import Gaskor
from tests.support.short_results import ShortResults

A, B, TAO, TS = 100.0, 20.0, 30.0, 0.5   # mV, mV, ns, ns


@pytest.fixture
def g():
    return Gaskor()


def measured_step(ts=TS, length=1200, baseline=0, noise=0.0, seed=7):
    """A step response of the model with known parameters, sampled every `ts` ns; `baseline`
    samples before the step (at negative times, value 0)."""
    t = (np.arange(length) - baseline) * ts
    y = np.where(t < 0, 0.0, A + B * np.exp(-np.maximum(t, 0) / TAO))
    if noise:
        y = y + np.random.default_rng(seed).normal(0.0, noise, length)
    return t, y


# --- model -------------------------------------------------------------------------------------

def test_model_values(g):
    assert g.func_exp(0, A, B, TAO) == A + B
    assert g.func_exp(TAO, A, B, TAO) == pytest.approx(A + B / math.e)
    assert g.func_exp(-1e-9, A, B, TAO) == 0.0
    assert g.func_exp(-1000.0, 1.0, 1.0, 1.0) == 0.0     # e^1000 overflows; still 0 before the step
    x = np.array([[-1.0, 0.0], [TAO, 2 * TAO]])
    got = g.func_exp(x, A, B, TAO)
    assert got.shape == (2, 2) and np.allclose(got, [[0, A + B], [A + B / math.e, A + B / math.e**2]])
    assert np.allclose(g.func_exp([0, 1], 1, 1, 1), [2, 1 + 1 / math.e])


# --- fit ---------------------------------------------------------------------------------------

@pytest.mark.parametrize("noise,baseline,start,stop", [
    (0.0, 0, 0, 1200),
    (0.2, 0, 0, 1200),
    (0.2, 100, 0, None),      # the window reaches back before the step: the model predicts 0 there
    (0.0, 100, 100, -1),
])
def test_fit_recovers_parameters(g, noise, baseline, start, stop):
    t, y = measured_step(noise=noise, baseline=baseline)
    fitted = g.exp_fit(list(y) if noise == 0 else y, t, start, stop)
    assert all(isinstance(v, float) for v in fitted)
    assert fitted == pytest.approx((A, B, TAO), rel=0.02 if noise else 1e-6)


@pytest.mark.parametrize("m,index", [(1, 0), (2, 1), (3, 2), (4, 2), (5, 2), (7, 4)])
def test_fit_initial_guess(g, monkeypatch, m, index):
    seen = []

    def fake_fit(f, xdata, ydata, p0):
        seen.append(p0)
        return np.array([1.0, 2.0, 3.0]), None
    monkeypatch.setattr(scipy.optimize, "curve_fit", fake_fit)
    data = [5.0, 9.0, 7.0, 6.0, 5.5, 5.2, 5.1, 5.05]
    times = [10.0 * i for i in range(8)]
    assert g.exp_fit(data, times, 1, 1 + m) == (1.0, 2.0, 3.0)
    window = data[1:1 + m]
    assert seen == [[min(window), max(window) - min(window), times[1 + index]]]


@pytest.mark.parametrize("fitted", [(1.0, 2.0, 0.0), (1.0, 2.0, -5.0), (float("nan"), 2.0, 3.0), (1.0, 2.0, float("nan"))])
def test_fit_without_a_decay_is_refused(g, monkeypatch, fitted):
    monkeypatch.setattr(scipy.optimize, "curve_fit", lambda f, x, y, p0: (np.array(fitted), None))
    with pytest.raises(ValueError):
        g.exp_fit([1.0, 2.0, 3.0], [0.0, 1.0, 2.0], 0, 3)


def test_fit_errors(g):
    with pytest.raises(ValueError):
        g.exp_fit([1.0, 2.0], [0.0, 1.0], 5, 9)       # empty window
    with pytest.raises(TypeError):
        g.exp_fit([1.0, 2.0], [0.0, 1.0], 0)


def test_fit_uses_the_instance_model(g):
    # A model the step model cannot mimic, with one exact fit (every solver version finds it).
    class Quadratic(Gaskor):
        def func_exp(self, x, A, B, tao):
            return A + B * x + tao * x * x
    t, _ = measured_step(length=50)
    a, b, tao = Quadratic().exp_fit(1.0 + 2.0 * t + 3.0 * t * t, t, 0, 50)
    assert (a, b, tao) == pytest.approx((1.0, 2.0, 3.0))


# --- IIR design and filters --------------------------------------------------------------------

@pytest.mark.parametrize("a,b,tao,ts", [(A, B, TAO, TS), (1, 0, 10, 1), (3, -1, 10, 1), (1e-3, 5.0, 2.0, 0.5), (2, 2, 2, 2)])
def test_section_has_unit_gain(g, a, b, tao, ts):
    b0, b1, a1 = g.iir_coe_cal(a, b, tao, ts)
    assert all(isinstance(v, float) for v in (b0, b1, a1))
    assert b0 + b1 == pytest.approx(1 - a1, abs=1e-12)


def test_section_without_decay_passes_input(g):
    b0, b1, a1 = g.iir_coe_cal(2.0, 0.0, 10.0, 1.0)
    assert (b0, a1, b1) == pytest.approx((1.0, 19 / 21, -19 / 21))
    x = np.random.default_rng(3).normal(size=40)
    assert np.allclose(g.first_order_IIR_filter_soft(b0, b1, a1, x), x)
    assert np.allclose(g.first_order_IIR_filter_hard_simulation(b0, b1, a1, x), x)


@pytest.mark.parametrize("args", [(A, B, 0.0, TS), (A, B, -TAO, TS), (A, B, float("nan"), TS), (0.0, 0.0, TAO, TS),
                                  (float("nan"), B, TAO, TS), (A, -A, TAO, 0.0)])
def test_design_refused(g, args):
    with pytest.raises(ValueError):
        g.iir_coe_cal(*args)


def test_corrected_step_is_flat(g):
    """The fitted section, run at the record's sample period, turns the measured step into a flat
    one at the settled level: within 0.2 % of A for Ts/tao = 1/60 (the bilinear mapping's error)."""
    t, y = measured_step()
    fitted = g.exp_fit(y, t, 0, len(y))
    b0, b1, a1 = g.iir_coe_cal(*fitted, TS)
    corrected = g.first_order_IIR_filter_soft(b0, b1, a1, y)
    assert corrected.dtype == np.float64 and corrected.shape == y.shape
    assert np.max(np.abs(corrected - A)) < 0.002 * A
    assert np.max(np.abs(y - A)) > 0.15 * A          # and it was not flat before


def test_impulse_responses(g):
    b0, b1, a1 = 0.5, 0.2, 0.9
    soft = g.first_order_IIR_filter_soft(b0, b1, a1, [1, 0, 0, 0])
    assert np.allclose(soft, [b0, b1 + a1 * b0, a1 * (b1 + a1 * b0), a1**2 * (b1 + a1 * b0)])
    impulse = np.zeros(24)
    impulse[0] = 1
    hard = g.first_order_IIR_filter_hard_simulation(b0, b1, a1, impulse)
    expected = np.zeros(24)
    expected[[0, 8, 16]] = [b0, b1 + a1 * b0, a1 * (b1 + a1 * b0)]
    assert np.allclose(hard, expected)


def test_hardware_form_is_eight_interleaved_sections(g):
    x = np.random.default_rng(5).normal(size=203)
    b0, b1, a1 = g.iir_coe_cal(A, B, TAO, 8 * TS)
    hard = g.first_order_IIR_filter_hard_simulation(b0, b1, a1, list(x))
    for phase in range(8):
        assert np.allclose(hard[phase::8], g.first_order_IIR_filter_soft(b0, b1, a1, x[phase::8]))
    short = np.arange(1.0, 9.0)
    assert np.array_equal(g.first_order_IIR_filter_hard_simulation(b0, b1, a1, short), b0 * short)
    assert g.first_order_IIR_filter_hard_simulation(b0, b1, a1, []).shape == (0,)
    with pytest.raises(ValueError):
        g.first_order_IIR_filter_hard_simulation(b0, b1, a1, np.ones((2, 8)))


# --- FIR design --------------------------------------------------------------------------------

@pytest.mark.parametrize("step,alpha,position,taps", [
    ([0, 1, 1], 0, 1, [0, 1, 0]),
    ([0, 1, 1], 1, 1, [0.25, 0.5, 0.25]),
    ([0, 1, 1], 1, 0, [0.625, 0.25, 0.125]),
    ([0, 1, 1], 1, -2, [0.25, 0.5, 0.25]),            # a negative position counts from the end
    ([0, 1, 1, 1], 1, 1, [5 / 21, 10 / 21, 4 / 21, 2 / 21]),
    ([0, 2, 2, 2], 1, 1, [5 / 21, 10 / 21, 4 / 21, 2 / 21]),
    ([5, 4, 4], 1, 1, [0.25, 0.5, 0.25]),
    ([0, 0.5, 1, 1], 0, 1, [0, 1, -1, 1]),
    ([0, 0, 1, 1], 1, 2, [0.2, 0.4, 0.2, 0.2]),
])
def test_fir_design_cases(g, step, alpha, position, taps):
    got = g.fir_coe_cal(np.array(step, dtype=float), alpha, position)
    assert got.dtype == np.float64 and np.allclose(got, taps, atol=1e-12)


def test_fir_design_equalises_a_measured_step(g):
    """72 samples of a slow step: the taps sum to 1 and, applied after the measured response,
    give (nearly) a unit impulse at the chosen delay."""
    t = np.arange(72) * 0.5
    step = np.where(t < 5, 0.0, 1 - 0.3 * np.exp(-(t - 5) / 4.0) - 0.7 * np.exp(-(t - 5) / 0.6))
    taps = g.fir_coe_cal(step, 1e-6, 40)
    assert len(taps) == 72 and taps.sum() == pytest.approx(1.0)
    impulse = np.append(np.diff(step), 0.0)
    impulse /= impulse.sum()
    response = np.convolve(impulse, taps)[:72] * taps.sum()
    assert np.argmax(response) == 40 and response[40] > 0.9


@pytest.mark.parametrize("step,alpha,position,error", [
    ([], 1, 0, ValueError),
    ([1.0], 1, 0, ValueError),                  # a single sample has no change
    ([3, 1, 3], 1, 0, ValueError),              # flat: first and last sample equal
    ([0, 0, 1, 1], 0, 2, ValueError),           # no regularisation and a zero first difference
    ([0, 1, 2], 0, 1, ValueError),              # raw taps that sum to zero
    ([0, 1, 1], -1, 1, ValueError),
    ([0, 1, 1], float("inf"), 1, ValueError),
    ([0, float("nan"), 1], 1, 1, ValueError),
    ([0, 1, 1], 1, 3, IndexError),
    ([0, 1, 1], 1, -4, IndexError),
    ([0, 1, 1], 1, 1.0, TypeError),
])
def test_fir_design_refused(g, step, alpha, position, error):
    with pytest.raises(error):
        g.fir_coe_cal(np.array(step, dtype=float), alpha, position)


def test_operations_are_documented(g):
    assert Gaskor.__doc__.startswith("提供软件滤波和仿真的某些计算函数")
    assert "FIR参数计算" in Gaskor.fir_coe_cal.__doc__
    with pytest.raises(TypeError):
        g.iir_coe_cal(A, B, TAO)
    assert g.iir_coe_cal(A=A, B=B, tao=TAO, Ts=TS) == g.iir_coe_cal(A, B, TAO, TS)


# --- results that numpy hands back ---------------------------------------------------------------

@pytest.mark.parametrize("maker,operation", [
    ("empty_like", lambda g: g.func_exp(np.linspace(0.0, 50.0, 100), A, B, TAO)),
    ("empty_like", lambda g: g.first_order_IIR_filter_hard_simulation(0.5, 0.25, 0.125, np.ones(100))),
    ("empty", lambda g: g.fir_coe_cal(measured_step(length=100)[1], 1, 40)),
], ids=["func_exp", "hardware IIR", "FIR design"])
def test_a_replaced_numpy_result_maker_that_hands_out_too_few_values_is_refused(g, monkeypatch, maker, operation):
    # The count written is the operation's own: the array numpy hands back is checked to hold it.
    short = ShortResults()
    monkeypatch.setattr(np, maker, short)
    with pytest.raises(ValueError, match="holds 1 values, not the"):
        operation(g)
    assert short.calls == 1 and short.guard_intact()


# --- Ctrl-C ----------------------------------------------------------------------------------------

def test_ctrl_c_ends_a_long_fir_design(g):
    """A 4000-sample record takes about half a minute to design for: Ctrl-C ends it at once."""
    from tests.interrupting import assert_interrupted

    step = measured_step(length=4000)[1]
    assert_interrupted(lambda: g.fir_coe_cal(step, 2, 40))


def test_a_signal_at_any_point_of_the_fir_design_ends_it(g):
    """The design looks for signals from its first step to its last: a handler that raises at the
    first, the middle or the last look ends it, and the next design gives the taps as before."""
    from tests.interrupting import handler_at_look, looks_in

    step = measured_step(length=300)[1]
    taps = g.fir_coe_cal(step, 2, 40)
    looks = looks_in(lambda: g.fir_coe_cal(step, 2, 40))
    assert looks >= len(step) ** 2  # about once per row of every pass over the system, n operations apart

    def interrupt():
        raise KeyboardInterrupt

    for at in (1, looks // 2, looks):
        with pytest.raises(KeyboardInterrupt), handler_at_look(at, interrupt):
            g.fir_coe_cal(step, 2, 40)
    assert np.array_equal(g.fir_coe_cal(step, 2, 40), taps)
