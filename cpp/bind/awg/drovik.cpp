// src.awg.drovik: the FIR coefficient command builder (294 bytes, up to 73 taps).
#include "bind/awg/fields.hpp"
#include "bind/common/toolkit.hpp"
#include "bind/common/generator.hpp"
#include "core/awg/fir_payload.hpp"

#include <nanobind/nanobind.h>

#include <cmath>
#include <optional>

namespace nb = nanobind;
namespace fp = src::awg::fir_payload;
using namespace src::awg::bind;
using src::bind::Generator;
using src::bind::PayloadGuard;

namespace {

class Drovik : public Generator {
public:
    explicit Drovik(nb::dict options) : Generator(nb::int_(fp::k_command_length), std::move(options)) {}

    void set_param(nb::handle channel) { put_byte(*this, fp::SET_PARAM, channel); }

    void set_coe(nb::handle coe_array) {
        // A refused tap leaves the payload as it was before the call.
        PayloadGuard guard(*this);
        const std::int64_t count = static_cast<std::int64_t>(nb::len(coe_array));
        nb::object round = nb::module_::import_("builtins").attr("round");
        nb::object scale = nb::int_(fp::k_scale);
        for (std::int64_t i = 0; i < count; ++i) {
            const std::int64_t value = quantised(item_at(coe_array, i), round, scale);
            setThreeBytes(fp::COE_ARRAY + fp::k_slot_stride * i, value);
        }
        guard.commit();
    }

private:
    // round(coefficient * 2^20) (ties to even), checked against the 32-bit word the board's
    // format names and then against the 24-bit field that holds it. Floats are scaled here; any
    // other kind of number goes through the host's own multiplication and round().
    static std::int64_t quantised(nb::handle coefficient, nb::handle round, nb::handle scale) {
        if (PyFloat_Check(coefficient.ptr())) return checked(fp::quantise(PyFloat_AS_DOUBLE(coefficient.ptr())));
        nb::object rounded = round(coefficient * scale);
        return checked(src::bind::exact_int_value(src::bind::checked(PyNumber_Long(rounded.ptr()))));
    }

    // A float's tap, failing where the host's round() and the range checks fail.
    static std::int64_t checked(double rounded) {
        if (std::isnan(rounded)) src::bind::raise_value_error("cannot convert float NaN to integer");
        if (std::isinf(rounded)) src::bind::raise(PyExc_OverflowError, "cannot convert float infinity to integer");
        if (rounded < static_cast<double>(fp::k_word_min) || rounded > static_cast<double>(fp::k_word_max))
            src::bind::raise_value_error(fp::k_word_range_message);
        return checked(std::optional<std::int64_t>(static_cast<std::int64_t>(rounded)));
    }

    static std::int64_t checked(std::optional<std::int64_t> value) {
        if (!value || !fp::fits_word(*value)) src::bind::raise_value_error(fp::k_word_range_message);
        if (!fp::fits_field(*value)) src::bind::raise_value_error(fp::k_field_range_message);
        return *value;
    }
};

}  // namespace

SRC_MODULE(drovik, m) {
    nb::module_::import_("src.infrastructure.generator");
    src::bind::add_constants(m, {{"SET_PARAM", fp::SET_PARAM}, {"COE_ARRAY", fp::COE_ARRAY}});

    nb::class_<Drovik, Generator>(m, "Drovik", src::bind::builder_slots(), "FIR coefficient command (294 bytes): channel, then 73 tap slots.")
        .def(
            "__init__", [](Drovik* self, nb::kwargs options) { new (self) Drovik(options); }, nb::arg("kwargs"))
        .def("set_param", &Drovik::set_param, nb::arg("channel").none())
        .def("set_coe", &Drovik::set_coe, nb::arg("coe_array").none());
}
