// src.adc.kivel: the demodulation window table, 8-byte records of (delay, length) in clock cycles.
#include "bind/common/toolkit.hpp"
#include "bind/shared/infrastructure/builder.hpp"

#include <nanobind/nanobind.h>

#include <vector>

namespace src::bind::adc {

namespace {

using infrastructure::Generator;
using infrastructure::PayloadGuard;
using infrastructure::Width;

constexpr std::int64_t k_dmo_window_setting_len = 8, k_dmo_rlength_base = 4, k_dmo_rdelay_base = 0;

// ceil(ns / period) with the host's arithmetic: a window is never shortened or moved earlier.
nb::object cycles(nb::handle ceil, nb::handle ns, nb::handle period) { return ceil(ns / period); }

class Kivel : public Generator {
public:
    Kivel(nb::handle pkt_len, nb::handle options) : Generator(pkt_len, options) {}

    void set_dmo_settings(nb::handle settings, nb::handle period, nb::handle max_windows) {
        PayloadGuard guard(*this);
        nb::object ceil = module_attr("math", "ceil");
        nb::object windows = checked(PyObject_GetIter(settings.ptr()));
        for (std::int64_t k = 0;; ++k) {
            // Settings past the limit are neither read nor checked.
            if (compare(nb::int_(k), max_windows, Py_GE)) break;
            nb::object window = nb::steal(PyIter_Next(windows.ptr()));
            if (!window.is_valid()) {
                throw_if_error_set();
                break;
            }
            // A window setting is a (delay, length) pair or it is malformed: ValueError either way.
            const std::vector<nb::object> pair = unpack(window, 2, PyExc_ValueError);
            const std::int64_t record = k * k_dmo_window_setting_len;
            put(record + k_dmo_rdelay_base, Width::word, cycles(ceil, pair[0], period), false);
            put(record + k_dmo_rlength_base, Width::double_bytes, cycles(ceil, pair[1], period), false);
        }
        guard.commit();
    }
};

}  // namespace

SRC_MODULE(kivel, m) {
    add_constants(m, {{"DMO_WINDOW_SETTING_LEN", k_dmo_window_setting_len},
                      {"DMO_RLENGTH_BASE", k_dmo_rlength_base},
                      {"DMO_RDELAY_BASE", k_dmo_rdelay_base}});
    infrastructure::builder_class<Kivel>(m, "Kivel", "The demodulation window table: one (delay, length) record per readout window.")
        .def(
            "__init__",
            [](nb::pointer_and_handle<Kivel> self, nb::handle pkt_len, nb::kwargs options) {
                infrastructure::construct_builder(self, pkt_len, options);
            },
            nb::arg("pkt_len").none() = nb::int_(800), nb::arg("kwargs"))
        .def("set_dmo_settings", &Kivel::set_dmo_settings, nb::arg("dmo_settings").none(),
             nb::arg("period").none() = nb::int_(4), nb::arg("max_windows").none() = nb::int_(100));
}

}  // namespace src::bind::adc
