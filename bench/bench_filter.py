"""Filter design: the FIR correction for a 72-sample step against the same computation written with
numpy, and the hardware-form IIR simulation of a 2e5-sample record (y[i] = b0 x[i] + b1 x[i-8] +
a1 y[i-8]) against scipy.signal.lfilter of the same difference equation, which must agree to 1e-9;
the per-sample Python loop is kept as an extra."""
import numpy as np
from scipy.signal import lfilter

from common import best_time, report
from src.filter.gaskor import Gaskor

G = Gaskor()
T = np.arange(72) * 0.5
STEP = np.where(T < 5, 0.0, 1 - 0.3 * np.exp(-(T - 5) / 4.0) - 0.7 * np.exp(-(T - 5) / 0.6))
RECORD = np.random.default_rng(1).normal(size=200_000)
B0, B1, A1 = G.iir_coe_cal(100.0, 20.0, 30.0, 4.0)


def fir_numpy(step, alpha, position):
    n = len(step)
    impulse = np.zeros(n)
    impulse[:-1] = np.diff(step)
    impulse /= impulse.sum()
    h = np.zeros((n, n))
    for i in range(n):
        h[i, :i + 1] = impulse[i::-1]
    d = np.zeros((n - 1, n))
    d[np.arange(n - 1), np.arange(n - 1)] = 1
    d[np.arange(n - 1), np.arange(1, n)] = -1
    a = np.vstack([h, d * np.sqrt(alpha)])
    b = np.zeros(2 * n - 1)
    b[position] = 1
    taps = np.linalg.inv(a.T @ a) @ a.T @ b
    return taps / taps.sum()


def hard_python(b0, b1, a1, data):
    out = np.zeros(len(data))
    for i in range(len(data)):
        xn1, yn1 = (data[i - 8], out[i - 8]) if i >= 8 else (0.0, 0.0)
        out[i] = (b0 * data[i] + b1 * xn1) + a1 * yn1
    return out


def hard_lfilter(b0, b1, a1, data):
    b = np.zeros(9)
    a = np.zeros(9)
    b[0], b[8], a[0], a[8] = b0, b1, 1.0, -a1
    return lfilter(b, a, data)


def fir_ours():
    return [G.fir_coe_cal(STEP, 2.0, 40) for _ in range(50)]


def fir_theirs():
    return [fir_numpy(STEP, 2.0, 40) for _ in range(50)]


if __name__ == "__main__":
    assert np.allclose(fir_ours()[0], fir_theirs()[0], atol=1e-9)
    ours = G.first_order_IIR_filter_hard_simulation(B0, B1, A1, RECORD)
    assert np.allclose(ours, hard_lfilter(B0, B1, A1, RECORD), rtol=0, atol=1e-9)
    assert np.allclose(ours[:5000], hard_python(B0, B1, A1, RECORD[:5000]), rtol=0, atol=1e-9)
    report("FIR design (50 x 72 taps)", best_time(fir_ours, 3), best_time(fir_theirs, 3), "numpy in Python")
    iir = best_time(lambda: G.first_order_IIR_filter_hard_simulation(B0, B1, A1, RECORD), 5)
    report("hardware IIR simulation (2e5 samples)", iir, best_time(lambda: hard_lfilter(B0, B1, A1, RECORD), 5),
           "scipy.signal.lfilter")
    report("hardware IIR simulation (2e5 samples)", iir, best_time(lambda: hard_python(B0, B1, A1, RECORD), 1),
           "per-sample Python loop (extra)")
