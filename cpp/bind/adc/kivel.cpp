// src.adc.kivel: the demodulation window table, 8-byte records of (delay, length) in clock cycles.
#include "bind/adc/builder.hpp"
#include "bind/common/toolkit.hpp"

#include <nanobind/nanobind.h>

namespace nb = nanobind;
using src::bind::Generator;
using src::bind::PayloadGuard;
using src::bind::checked;

namespace {

constexpr std::int64_t DMO_WINDOW_SETTING_LEN = 8, DMO_RLENGTH_BASE = 4, DMO_RDELAY_BASE = 0;

// ceil(ns / period) with the host's arithmetic: a window is never shortened or moved earlier.
nb::object cycles(nb::handle ceil, nb::handle ns, nb::handle period) {
    return ceil(ns / period);
}

class Kivel : public Generator {
public:
    Kivel(nb::handle pkt_len, nb::dict options) : Generator(pkt_len, std::move(options)) {}

    void set_dmo_settings(nb::handle settings, nb::handle period, nb::handle max_windows) {
        PayloadGuard guard(*this);
        src::bind::adc::BigEndianFields f{*this};
        nb::object ceil = nb::module_::import_("math").attr("ceil");
        nb::object windows = checked(PyObject_GetIter(settings.ptr()));
        for (std::int64_t k = 0;; ++k) {
            // Settings past the limit are neither read nor checked.
            if (src::bind::compare(nb::int_(k), max_windows, Py_GE)) break;
            nb::object window = nb::steal(PyIter_Next(windows.ptr()));
            if (!window.is_valid()) {
                src::bind::throw_if_error_set();
                break;
            }
            auto [delay, length] = src::bind::adc::unpack_pair(window);
            f.four(k * DMO_WINDOW_SETTING_LEN + DMO_RDELAY_BASE, cycles(ceil, delay, period));
            f.two(k * DMO_WINDOW_SETTING_LEN + DMO_RLENGTH_BASE, cycles(ceil, length, period));
        }
        guard.commit();
    }
};

}  // namespace

SRC_MODULE(kivel, m) {
    nb::module_::import_("src.infrastructure.generator");
    m.attr("DMO_WINDOW_SETTING_LEN") = DMO_WINDOW_SETTING_LEN;
    m.attr("DMO_RLENGTH_BASE") = DMO_RLENGTH_BASE;
    m.attr("DMO_RDELAY_BASE") = DMO_RDELAY_BASE;
    nb::class_<Kivel, Generator>(m, "Kivel", src::bind::builder_slots(), nb::dynamic_attr(),
                                 "The demodulation window table: one (delay, length) record per readout window.")
        .def(
            "__init__", [](Kivel* self, nb::handle pkt_len, nb::kwargs options) { new (self) Kivel(pkt_len, options); },
            nb::arg("pkt_len").none() = nb::int_(800), nb::arg("kwargs"))
        .def("set_dmo_settings", &Kivel::set_dmo_settings, nb::arg("dmo_settings").none(),
             nb::arg("period").none() = nb::int_(4), nb::arg("max_windows").none() = nb::int_(100));
}
