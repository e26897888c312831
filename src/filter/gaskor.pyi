"""
Offline design of the AWG's correction filters from a measured step response.

Fit a first-order exponential step model to the measured response (Gaskor.exp_fit), turn it
into a first-order IIR correction section (iir_coe_cal), run that section over samples as the
ordinary recurrence or as the hardware computes it, and design FIR correction taps
(fir_coe_cal). Nothing here talks to a board; the results go to Tessik.iir_filter_coe_load and
Tessik.fir_filter_coe_load (or the facade's filter settings).

Units: times in ns (the model's x and tao; Ts in the unit of tao), levels A and B in mV. A
section is the triple (b0, b1, a1) with y[n] = b0*x[n] + b1*x[n-1] + a1*y[n-1].
"""

import numpy
import numpy.typing


class Gaskor:
    """
    提供软件滤波和仿真的某些计算函数

    Filter-design operations: step-response fit, IIR and FIR correction design, IIR filtering.
    No state: every operation reads its arguments only (exp_fit fits through the instance's own
    func_exp, so a subclass may replace the model).
    """

    def __init__(self) -> None:
        """Makes the (stateless) filter-design object."""

    def func_exp(self, x: float | numpy.ndarray, A: float, B: float, tao: float) -> float | numpy.ndarray:
        """
        The step model (A + B * exp(-x / tao)) * step(x), step(0) being 1.

        Args:
            x: time in ns, a number or an array.
            A: settled level in mV.
            B: amplitude of the decaying part in mV (the value at x = 0 is A + B).
            tao: time constant in ns.
        Returns:
            float | numpy.ndarray: a float for a number, a float64 array of x's shape for an array
            (0 where x < 0).

        定义一阶指数函数(x单位为ns，A,B单位为mV，tao单位为ns)
        """

    def exp_fit(self, data: numpy.typing.ArrayLike, tlist: numpy.typing.ArrayLike, start_index: int | None, stop_index: int | None) -> tuple[float, float, float]:
        """
        Fits the step model to data[start_index:stop_index] against tlist[start_index:stop_index].

        Least-squares fit (scipy.optimize.curve_fit, its defaults) through the instance's func_exp,
        started from A = min of the window, B = max - min, tao = the window's time at index
        round(m / 2) (m its length). The window's times are used as they are.

        Args:
            data: measured values in mV, a 1-D array or sequence.
            tlist: their times in ns, same length.
            start_index: first index of the window (slice rules: negative counts from the end).
            stop_index: index one past the window's last.
        Returns:
            tuple[float, float, float]: (A, B, tao), in mV, mV and ns.
        Raises:
            ValueError: an empty window; a fit whose A or B is not finite, or whose tao is not positive.
            IndexError: a time window that is empty while the data window is not.
            RuntimeError: a fit that does not converge (scipy's error).

        1次指数拟合
        """

    def iir_coe_cal(self, A: float, B: float, tao: float, Ts: float) -> tuple[float, float, float]:
        """
        The first-order IIR correction section that undoes the step model A, B, tao.

        With lamda = 2*A*tao + 2*B*tao + A*Ts: a1 = (2*A*tao + 2*B*tao - A*Ts) / lamda,
        b0 = (2*A*tao + A*Ts) / lamda, b1 = (-2*A*tao + A*Ts) / lamda. The gain at zero frequency
        is 1: b0 + b1 = 1 - a1.

        Args:
            A: settled level (mV).
            B: amplitude of the decaying part (mV).
            tao: time constant (ns).
            Ts: the sample period, in the unit of tao (0.5 ns at 2 GS/s).
        Returns:
            tuple[float, float, float]: (b0, b1, a1).
        Raises:
            ValueError: tao not a positive finite number; lamda 0; a result that is not finite.

        由指数函数的参数求取一阶IIR滤波器的系数
        """

    def first_order_IIR_filter_soft(self, b0: float, b1: float, a1: float, data: numpy.typing.ArrayLike) -> numpy.ndarray:
        """
        The section's ordinary one-sample recurrence from a zero state.

        y[n] = b0*x[n] + b1*x[n-1] + a1*y[n-1] (scipy.signal.lfilter([b0, b1], [1, -a1], data)).

        Args:
            b0: feed-forward coefficient of x[n].
            b1: feed-forward coefficient of x[n-1].
            a1: feedback coefficient (with a plus sign).
            data: the samples, a 1-D array or sequence of numbers.
        Returns:
            numpy.ndarray: float64 array of the length of data.

        软件一阶IIR滤波
        """

    def first_order_IIR_filter_hard_simulation(self, b0: float, b1: float, a1: float, data: numpy.typing.ArrayLike) -> numpy.ndarray:
        """
        The section as the hardware computes it: both delays are 8 samples long.

        y[i] = b0*x[i] + b1*x[i-8] + a1*y[i-8], with x and y taken as 0 before index 0: eight
        interleaved first-order recursions, one per value of i mod 8.

        Args:
            b0: feed-forward coefficient of x[i].
            b1: feed-forward coefficient of x[i-8].
            a1: feedback coefficient (with a plus sign).
            data: the samples, a 1-D array or sequence of numbers.
        Returns:
            numpy.ndarray: float64 array of the length of data.
        Raises:
            ValueError: data that is not one-dimensional.

        用于模拟硬件IIR滤波计算
        """

    def fir_coe_cal(self, step_response_data: numpy.typing.ArrayLike, alpha: float, ideal_impulse_position: int) -> numpy.ndarray:
        """
        FIR correction taps from a measured step response.

        The N taps h minimise |H h - y|**2 + alpha * |D h|**2, where H convolves with the measured
        impulse response (the first differences of the step, scaled to sum 1), y is a unit impulse at
        ideal_impulse_position and D takes differences of neighbouring taps; the taps are then
        scaled to sum 1. Tap k weighs the input delayed by k samples (tap 0 first).

        Args:
            step_response_data: the measured step response, 1-D, sampled at 2 GS/s; at most the filter
                order + 2 samples (the hardware FIR has at most 72 taps beyond the first).
            alpha: weight of the smoothness penalty, 0 or more (typically about 2).
            ideal_impulse_position: sample index of the wanted impulse, 0 to N - 1 (typically about 40;
                a negative index counts from the end).
        Returns:
            numpy.ndarray: float64 array of N taps that sum to 1.
        Raises:
            ValueError: an empty or non-1-D record, a record that does not change, non-finite values,
                a negative alpha, a singular system (alpha 0 with the first two samples equal).
            IndexError: an ideal_impulse_position outside -N to N - 1.

        FIR参数计算
        """
