// src.awg.drovik: the FIR coefficient command builder (294 bytes, up to 73 taps).
#include "bind/common/toolkit.hpp"
#include "bind/shared/infrastructure/builder.hpp"
#include "core/awg/fir_payload.hpp"

#include <nanobind/nanobind.h>

#include <cmath>
#include <optional>

namespace src::bind::awg {

namespace {

namespace nb = nanobind;
namespace fp = src::awg::fir_payload;
using infrastructure::Generator;
using infrastructure::PayloadGuard;
using infrastructure::Width;

// A tap that passed the 32-bit word of the board's format and the 24-bit field that holds it.
std::int64_t checked_tap(std::optional<std::int64_t> value) {
    if (!value || !fp::fits_word(*value)) raise_value_error(fp::k_word_range_message);
    if (!fp::fits_field(*value)) raise_value_error(fp::k_field_range_message);
    return *value;
}

// A float's tap, failing where the host's round() and the range tests fail.
std::int64_t checked_tap(double rounded) {
    if (std::isnan(rounded)) raise_value_error("cannot convert float NaN to integer");
    if (std::isinf(rounded)) raise(PyExc_OverflowError, "cannot convert float infinity to integer");
    if (rounded < static_cast<double>(fp::k_word_min) || rounded > static_cast<double>(fp::k_word_max))
        raise_value_error(fp::k_word_range_message);
    return checked_tap(std::optional<std::int64_t>(static_cast<std::int64_t>(rounded)));
}

// round(coefficient * 2^20) (ties to even). Floats are scaled here; any other kind of number goes
// through the host's own multiplication and round().
std::int64_t quantised(nb::handle coefficient, nb::handle round, nb::handle scale) {
    if (PyFloat_Check(coefficient.ptr())) return checked_tap(fp::quantise(PyFloat_AS_DOUBLE(coefficient.ptr())));
    nb::object rounded = round(coefficient * scale);
    return checked_tap(exact_int_value(checked(PyNumber_Long(rounded.ptr()))));
}

class Drovik : public Generator {
public:
    explicit Drovik(nb::handle options) : Generator(nb::int_(fp::k_command_length), options) {}

    void set_param(nb::handle channel) { put(fp::k_set_param, Width::field, channel); }

    void set_coe(nb::handle coe_array) {
        // A refused tap leaves the payload as it was before the call.
        PayloadGuard guard(*this);
        const std::size_t count = nb::len(coe_array);
        nb::object round = module_attr("builtins", "round");
        nb::object scale = nb::int_(fp::k_scale);
        for (std::size_t i = 0; i < count; ++i) {
            const std::int64_t tap = quantised(coe_array[nb::int_(i)], round, scale);
            put(fp::k_coe_array + fp::k_slot_stride * static_cast<std::int64_t>(i), Width::three_bytes, tap);
        }
        guard.commit();
    }
};

}  // namespace

SRC_MODULE(drovik, m) {
    add_constants(m, {{"SET_PARAM", fp::k_set_param}, {"COE_ARRAY", fp::k_coe_array}});
    infrastructure::bind_builder<Drovik>(m, "Drovik", "FIR coefficient command (294 bytes): channel, then 73 tap slots.")
        .def("set_param", &Drovik::set_param, nb::arg("channel").none())
        .def("set_coe", &Drovik::set_coe, nb::arg("coe_array").none());
}

}  // namespace src::bind::awg
