// src.filter.gaskor: offline design of the AWG's IIR and FIR correction filters from a measured
// step response. The maths is in core/filter; the fit and the ordinary filter run through scipy.
#include "bind/common/arrays.hpp"
#include "bind/common/interrupt.hpp"
#include "bind/common/toolkit.hpp"
#include "core/filter/correction.hpp"

#include <nanobind/nanobind.h>
#include <nanobind/ndarray.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace src::bind::filter {

namespace filter = src::filter;
using namespace nb::literals;

namespace {

using ConstArray = nb::ndarray<const double, nb::c_contig, nb::device::cpu>;

// Imported at each use: after the first import Python returns the module it already holds, and no
// static here keeps a Python object beyond the interpreter's life.
nb::module_ numpy() { return nb::module_::import_("numpy"); }

// A C-contiguous float64 numpy array of `values`, of their shape (the same object when it
// already is one; a number gives a 0-d array).
nb::object float_array(nb::handle values) {
    // The ConstArray casts below accept only contiguous float64 memory, so lists, integer arrays,
    // strided slices and Fortran-ordered arrays are copied into that form here. An array that
    // already fits is returned itself and still belongs to the caller, so the result must only be
    // read.
    return numpy().attr("asarray")(values, "dtype"_a = "float64", "order"_a = "C");
}

// Samples of a one-dimensional record, converted once.
nb::object record(nb::handle values, const char* what) {
    // Used where the filters index samples by position. what names the argument in the error text.
    nb::object array = float_array(values);
    // A plain number has become a 0-d array by now and is refused here, as a matrix is.
    if (nb::cast<int>(array.attr("ndim")) != 1)
        raise_value_error(std::string(what) + "需为一维数组");
    return array;
}

// The new array has the shape and type of the given one but holds arbitrary values, so its user
// has to write each element before handing it out.
nb::object empty_like(nb::handle array) { return numpy().attr("empty_like")(array); }

// Empty because the operations keep nothing between calls. The instance matters only to exp_fit,
// which reads func_exp from it; the other functions leave their self argument unnamed.
struct Gaskor {};

// (A + B·e^(−x/tao))·step(x): a float for a number, an array of x's shape for an array.
nb::object func_exp(nb::handle, nb::handle x, double A, double B, double tao) {
    // Example with A = 10, B = 2, tao = 100: x = -1 gives 0, x = 0 gives 12, and x = 100 gives 10
    // + 2/e, about 10.74.
    nb::object xs = float_array(x);
    // A 0-d array means that a number was passed, so a Python float goes back instead of an array.
    if (nb::cast<int>(xs.attr("ndim")) == 0)
        return nb::float_(filter::step_model(nb::cast<double>(xs.attr("item")()), A, B, tao));
    nb::object out = empty_like(xs);
    const auto in = nb::cast<ConstArray>(xs);
    // The output pointer is fetched while the interpreter is still held, because reaching into a
    // numpy array needs it.
    double* result = values_to_fill<double>(out, in.size());
    {
        // Other Python threads run during the loop. Inside this block only raw pointers and
        // doubles may be used; xs and out, held by this frame, keep the memory behind them alive.
        src::bind::ScriptWait unlocked;
        filter::step_model(in.data(), result, in.size(), A, B, tao);
    }
    return out;
}

// Fits the model, through the instance's own func_exp, to data[start:stop] against tlist[start:stop].
nb::tuple exp_fit(nb::handle self, nb::handle data, nb::handle tlist, nb::handle start_index, nb::handle stop_index) {
    // Builds an ordinary Python slice, so None is a valid bound: start 20 with stop None runs to
    // the end, and start -200 takes the last 200 samples. data and tlist are cut by the same
    // slice, which pairs values with times only if both have the same length.
    const nb::slice window(start_index, stop_index, nb::none());
    nb::object data_fit = data[window];
    nb::object tlist_fit = tlist[window];

    // Each view goes before the next call that can run script code (a conversion, the fit).
    double low = 0.0, high = 0.0;
    {
        const auto values = nb::cast<ConstArray>(float_array(data_fit));
        // This check has to come before the next line, which reads element 0.
        if (values.size() == 0) raise_value_error("拟合窗口为空：start_index与stop_index之间没有数据");
        low = high = values.data()[0];
        // A NaN after the first element changes neither bound, because comparisons with it are
        // false; a NaN in the first place stays in both.
        for (std::size_t i = 1; i < values.size(); ++i) {
            low = std::min(low, values.data()[i]);
            high = std::max(high, values.data()[i]);
        }
    }
    double time_guess = 0.0;
    {
        const auto times = nb::cast<ConstArray>(float_array(tlist_fit));
        // A window of 100 times starts the fit from the time at index 50. The check below covers a
        // time window that came out empty although the data window did not.
        const std::size_t guess = filter::initial_time_index(times.size());
        if (guess >= times.size()) raise(PyExc_IndexError, "tlist的拟合窗口为空");
        time_guess = times.data()[guess];
    }

    // The order is that of func_exp's parameters after x, because curve_fit passes them by
    // position. A window that falls from 12 mV to 10 mV starts the fit at A = 10 and B = 2, whose
    // sum is the model's value at x = 0.
    nb::list p0;
    p0.append(low);
    p0.append(high - low);
    p0.append(time_guess);
    nb::object curve_fit = nb::module_::import_("scipy.optimize").attr("curve_fit");
    // func_exp is looked up on the instance, so an override in a subclass or on the object is what
    // gets fitted. Passing p0 also fixes the number of parameters, which curve_fit would otherwise
    // read from the function's signature.
    nb::object fitted = curve_fit(nb::getattr(self, "func_exp"), tlist_fit, data_fit, p0);
    // curve_fit returns the parameters and their covariance; only the parameters are used.
    nb::object popt = fitted[0];
    const double A = nb::cast<double>(popt[0]), B = nb::cast<double>(popt[1]), tao = nb::cast<double>(popt[2]);
    // A fit can converge on values that describe no decaying step, so the triple is checked before
    // it can reach iir_coe_cal.
    filter::require_valid_fit(A, B, tao);
    return nb::make_tuple(A, B, tao);
}

// Example with A = 10, B = 2, tao = 100, Ts = 0.5: lamda is 2000 + 400 + 5 = 2405, so b0 =
// 2005/2405 = 0.8337, b1 = -1995/2405 = -0.8295 and a1 = 2395/2405 = 0.9958. The triple comes back
// in the order in which both filter functions take it.
nb::tuple iir_coe_cal(nb::handle, double A, double B, double tao, double Ts) {
    const filter::IirSection s = filter::iir_correction(A, B, tao, Ts);
    return nb::make_tuple(s.b0, s.b1, s.a1);
}

// The one-sample recurrence from a zero state: lfilter([b0, b1], [1, -a1], data). The
// coefficients are taken as floats, so a record of integers is filtered as floats too.
nb::object iir_soft(nb::handle, double b0, double b1, double a1, nb::handle data) {
    nb::list numerator, denominator;
    numerator.append(b0);
    numerator.append(b1);
    denominator.append(1.0);
    // lfilter subtracts the feedback terms of its denominator, while a1 here is added, so the sign
    // has to be turned. Without the minus the feedback would work in the opposite direction.
    denominator.append(-a1);
    // data is passed on as it is, without the one-dimensional check of iir_hard; lfilter works
    // along the last axis. With the coefficients 0.8337, -0.8295 and 0.9958 a unit step gives
    // about 0.8337 and then 0.8344, and goes on rising slowly towards 1.
    return nb::module_::import_("scipy.signal").attr("lfilter")(numerator, denominator, data);
}

// Example: b0 = 0.5, b1 = 0, a1 = 0.5 and a single 1 at index 0 give 0.5 at index 0, 0.25 at index
// 8 and 0.125 at index 16, with zeros between them, where iir_soft would place the same values at
// indices 0, 1 and 2.
nb::object iir_hard(nb::handle, double b0, double b1, double a1, nb::handle data) {
    nb::object xs = record(data, "data");
    nb::object out = empty_like(xs);
    const auto in = nb::cast<ConstArray>(xs);
    // Input and output are separate arrays, so the samples 8 places back are still the caller's
    // values when the filter reads them.
    double* result = values_to_fill<double>(out, in.size());
    {
        src::bind::ScriptWait unlocked;
        filter::iir_hardware_filter({b0, b1, a1}, in.data(), result, in.size());
    }
    return out;
}

// The record is converted and the index read while the interpreter is held; the design then runs
// on plain memory, and its result is copied into a new numpy array.
nb::object fir_coe_cal(nb::handle, nb::handle step_response_data, double alpha, nb::handle ideal_impulse_position) {
    nb::object xs = record(step_response_data, "step_response_data");
    // An empty result means that no usable index could be taken from the argument, and it is
    // reported in the same way as one out of range.
    const auto position = index_value(ideal_impulse_position);
    if (!position) raise(PyExc_IndexError, "ideal_impulse_position超出范围");
    const auto in = nb::cast<ConstArray>(xs);
    // Ctrl-C ends a long design (the work grows with the cube of the record's length).
    cancel::Checkpoint checkpoint = src::bind::signal_checkpoint();
    // The taps go into a C++ vector because no numpy array may be made while the interpreter is
    // released. The lambda captures by reference, which holds because the call ends before this
    // frame does.
    const std::vector<double> taps = src::bind::without_gil(
        [&] { return filter::fir_correction(in.data(), in.size(), alpha, *position, checkpoint); });
    // The array starts with arbitrary contents; the copy on the next line fills it completely, as
    // both sizes come from taps.
    nb::object out = numpy().attr("empty")(taps.size(), "dtype"_a = "float64");
    std::copy(taps.begin(), taps.end(), values_to_fill<double>(out, taps.size()));
    return out;
}

constexpr const char* k_module_doc = R"doc(Offline design of the AWG's correction filters from a measured step response.

Fit a first-order exponential step model to the measured response (Gaskor.exp_fit), turn it
into a first-order IIR correction section (iir_coe_cal), run that section over samples as the
ordinary recurrence or as the hardware computes it, and design FIR correction taps
(fir_coe_cal). Nothing here talks to a board; the results go to Tessik.iir_filter_coe_load and
Tessik.fir_filter_coe_load (or the facade's filter settings).

Units: times in ns (the model's x and tao; Ts in the unit of tao), levels A and B in mV. A
section is the triple (b0, b1, a1) with y[n] = b0*x[n] + b1*x[n-1] + a1*y[n-1].)doc";

// The class's help text opens with the system's own words, as scripts have always seen it.
constexpr const char* k_class_doc = R"doc(提供软件滤波和仿真的某些计算函数

Filter-design operations: step-response fit, IIR and FIR correction design, IIR filtering.
No state: every operation reads its arguments only (exp_fit fits through the instance's own
func_exp, so a subclass may replace the model).)doc";

constexpr const char* k_func_exp_doc = R"doc(The step model (A + B * exp(-x / tao)) * step(x), step(0) being 1.

Args:
    x: time in ns, a number or an array.
    A: settled level in mV.
    B: amplitude of the decaying part in mV (the value at x = 0 is A + B).
    tao: time constant in ns.
Returns:
    float | numpy.ndarray: a float for a number, a float64 array of x's shape for an array
    (0 where x < 0).

定义一阶指数函数(x单位为ns，A,B单位为mV，tao单位为ns))doc";

constexpr const char* k_exp_fit_doc = R"doc(Fits the step model to data[start_index:stop_index] against tlist[start_index:stop_index].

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

1次指数拟合)doc";

// These are the coefficients the bilinear transform gives for the inverse of the model's transfer
// function (A + (A + B)*tao*s) / (1 + tao*s), scaled by A. With B = 0 they become b0 = 1 and b1 =
// -a1, a section that passes its input unchanged.
constexpr const char* k_iir_coe_cal_doc = R"doc(The first-order IIR correction section that undoes the step model A, B, tao.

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

由指数函数的参数求取一阶IIR滤波器的系数)doc";

constexpr const char* k_iir_soft_doc = R"doc(The section's ordinary one-sample recurrence from a zero state.

y[n] = b0*x[n] + b1*x[n-1] + a1*y[n-1] (scipy.signal.lfilter([b0, b1], [1, -a1], data)).

Args:
    b0: feed-forward coefficient of x[n].
    b1: feed-forward coefficient of x[n-1].
    a1: feedback coefficient (with a plus sign).
    data: the samples, a 1-D array or sequence of numbers.
Returns:
    numpy.ndarray: float64 array of the length of data.

软件一阶IIR滤波)doc";

constexpr const char* k_iir_hard_doc = R"doc(The section as the hardware computes it: both delays are 8 samples long.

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

用于模拟硬件IIR滤波计算)doc";

// The differences make the taps one fewer than the samples: with an order of 72, a record of 74
// samples gives 73 differences and so 73 taps, the first and 72 beyond it.
constexpr const char* k_fir_coe_cal_doc = R"doc(FIR correction taps from a measured step response.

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

FIR参数计算)doc";

}  // namespace

SRC_MODULE(gaskor, m) {
    m.doc() = k_module_doc;
    // dynamic_attr allows a script to assign its own func_exp to one object, which exp_fit then
    // fits through.
    nb::class_<Gaskor>(m, "Gaskor", nb::dynamic_attr(), k_class_doc)
        .def(nb::init<>(), "Makes the (stateless) filter-design object.")
        .def("func_exp", &func_exp, nb::arg("x"), nb::arg("A"), nb::arg("B"), nb::arg("tao"),
             nb::sig("def func_exp(self, x: float | numpy.ndarray, A: float, B: float, tao: float) "
                     "-> float | numpy.ndarray"),
             k_func_exp_doc)
        .def("exp_fit", &exp_fit, nb::arg("data"), nb::arg("tlist"), nb::arg("start_index").none(),
             nb::arg("stop_index").none(),
             nb::sig("def exp_fit(self, data: numpy.typing.ArrayLike, tlist: numpy.typing.ArrayLike, "
                     "start_index: int | None, stop_index: int | None) -> tuple[float, float, float]"),
             k_exp_fit_doc)
        .def("iir_coe_cal", &iir_coe_cal, nb::arg("A"), nb::arg("B"), nb::arg("tao"), nb::arg("Ts"),
             nb::sig("def iir_coe_cal(self, A: float, B: float, tao: float, Ts: float) -> tuple[float, float, float]"),
             k_iir_coe_cal_doc)
        .def("first_order_IIR_filter_soft", &iir_soft, nb::arg("b0"), nb::arg("b1"), nb::arg("a1"), nb::arg("data"),
             nb::sig("def first_order_IIR_filter_soft(self, b0: float, b1: float, a1: float, "
                     "data: numpy.typing.ArrayLike) -> numpy.ndarray"),
             k_iir_soft_doc)
        .def("first_order_IIR_filter_hard_simulation", &iir_hard, nb::arg("b0"), nb::arg("b1"), nb::arg("a1"),
             nb::arg("data"),
             nb::sig("def first_order_IIR_filter_hard_simulation(self, b0: float, b1: float, a1: float, "
                     "data: numpy.typing.ArrayLike) -> numpy.ndarray"),
             k_iir_hard_doc)
        .def("fir_coe_cal", &fir_coe_cal, nb::arg("step_response_data"), nb::arg("alpha"),
             nb::arg("ideal_impulse_position"),
             nb::sig("def fir_coe_cal(self, step_response_data: numpy.typing.ArrayLike, alpha: float, "
                     "ideal_impulse_position: int) -> numpy.ndarray"),
             k_fir_coe_cal_doc);
}

}  // namespace src::bind::filter
