// src.filter.gaskor: offline design of the AWG's IIR and FIR correction filters from a measured
// step response. The maths is in core/filter; the fit and the ordinary filter run through scipy.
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
using Array = nb::ndarray<double, nb::c_contig, nb::device::cpu>;

nb::module_ numpy() { return nb::module_::import_("numpy"); }

// A C-contiguous float64 numpy array of `values`, of their shape (the same object when it
// already is one; a number gives a 0-d array).
nb::object float_array(nb::handle values) {
    return numpy().attr("asarray")(values, "dtype"_a = "float64", "order"_a = "C");
}

// Samples of a one-dimensional record, converted once.
nb::object record(nb::handle values, const char* what) {
    nb::object array = float_array(values);
    if (nb::cast<int>(array.attr("ndim")) != 1)
        raise_value_error(std::string(what) + "需为一维数组");
    return array;
}

nb::object empty_like(nb::handle array) { return numpy().attr("empty_like")(array); }

struct Gaskor {};

// (A + B·e^(−x/tao))·step(x): a float for a number, an array of x's shape for an array.
nb::object func_exp(nb::handle, nb::handle x, double A, double B, double tao) {
    nb::object xs = float_array(x);
    if (nb::cast<int>(xs.attr("ndim")) == 0)
        return nb::float_(filter::step_model(nb::cast<double>(xs.attr("item")()), A, B, tao));
    nb::object out = empty_like(xs);
    const auto in = nb::cast<ConstArray>(xs);
    auto result = nb::cast<Array>(out);
    {
        nb::gil_scoped_release unlocked;
        filter::step_model(in.data(), result.data(), in.size(), A, B, tao);
    }
    return out;
}

// Fits the model, through the instance's own func_exp, to data[start:stop] against tlist[start:stop].
nb::tuple exp_fit(nb::handle self, nb::handle data, nb::handle tlist, nb::handle start_index, nb::handle stop_index) {
    nb::object window = checked(PySlice_New(start_index.ptr(), stop_index.ptr(), nullptr));
    nb::object data_fit = data[window];
    nb::object tlist_fit = tlist[window];

    const auto values = nb::cast<ConstArray>(float_array(data_fit));
    if (values.size() == 0) raise_value_error("拟合窗口为空：start_index与stop_index之间没有数据");
    double low = values.data()[0], high = values.data()[0];
    for (std::size_t i = 1; i < values.size(); ++i) {
        low = std::min(low, values.data()[i]);
        high = std::max(high, values.data()[i]);
    }
    const auto times = nb::cast<ConstArray>(float_array(tlist_fit));
    const std::size_t guess = filter::initial_time_index(times.size());
    if (guess >= times.size()) raise(PyExc_IndexError, "tlist的拟合窗口为空");

    nb::list p0;
    p0.append(low);
    p0.append(high - low);
    p0.append(times.data()[guess]);
    nb::object curve_fit = nb::module_::import_("scipy.optimize").attr("curve_fit");
    nb::object fitted = curve_fit(nb::getattr(self, "func_exp"), tlist_fit, data_fit, p0);
    nb::object popt = fitted[0];
    const double A = nb::cast<double>(popt[0]), B = nb::cast<double>(popt[1]), tao = nb::cast<double>(popt[2]);
    filter::require_valid_fit(A, B, tao);
    return nb::make_tuple(A, B, tao);
}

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
    denominator.append(-a1);
    return nb::module_::import_("scipy.signal").attr("lfilter")(numerator, denominator, data);
}

nb::object iir_hard(nb::handle, double b0, double b1, double a1, nb::handle data) {
    nb::object xs = record(data, "data");
    nb::object out = empty_like(xs);
    const auto in = nb::cast<ConstArray>(xs);
    auto result = nb::cast<Array>(out);
    {
        nb::gil_scoped_release unlocked;
        filter::iir_hardware_filter({b0, b1, a1}, in.data(), result.data(), in.size());
    }
    return out;
}

nb::object fir_coe_cal(nb::handle, nb::handle step_response_data, double alpha, nb::handle ideal_impulse_position) {
    nb::object xs = record(step_response_data, "step_response_data");
    const auto position = index_value(ideal_impulse_position);
    if (!position) raise(PyExc_IndexError, "ideal_impulse_position超出范围");
    const auto in = nb::cast<ConstArray>(xs);
    std::vector<double> taps;
    {
        nb::gil_scoped_release unlocked;
        taps = filter::fir_correction(in.data(), in.size(), alpha, *position);
    }
    nb::object out = numpy().attr("empty")(taps.size(), "dtype"_a = "float64");
    auto result = nb::cast<Array>(out);
    std::copy(taps.begin(), taps.end(), result.data());
    return out;
}

}  // namespace

SRC_MODULE(gaskor, m) {
    nb::class_<Gaskor>(m, "Gaskor", nb::dynamic_attr(), "提供软件滤波和仿真的某些计算函数")
        .def(nb::init<>())
        .def("func_exp", &func_exp, nb::arg("x"), nb::arg("A"), nb::arg("B"), nb::arg("tao"),
             "定义一阶指数函数(x单位为ns，A,B单位为mV，tao单位为ns)")
        .def("exp_fit", &exp_fit, nb::arg("data"), nb::arg("tlist"), nb::arg("start_index").none(),
             nb::arg("stop_index").none(), "1次指数拟合")
        .def("iir_coe_cal", &iir_coe_cal, nb::arg("A"), nb::arg("B"), nb::arg("tao"), nb::arg("Ts"),
             "由指数函数的参数求取一阶IIR滤波器的系数")
        .def("first_order_IIR_filter_soft", &iir_soft, nb::arg("b0"), nb::arg("b1"), nb::arg("a1"), nb::arg("data"),
             "软件一阶IIR滤波")
        .def("first_order_IIR_filter_hard_simulation", &iir_hard, nb::arg("b0"), nb::arg("b1"), nb::arg("a1"),
             nb::arg("data"), "用于模拟硬件IIR滤波计算")
        .def("fir_coe_cal", &fir_coe_cal, nb::arg("step_response_data"), nb::arg("alpha"),
             nb::arg("ideal_impulse_position"), "FIR参数计算");
}

}  // namespace src::bind::filter
