// src.awg.pavrik: the IIR coefficient command builder (14 bytes, one first-order section).
#include "bind/common/toolkit.hpp"
#include "bind/shared/infrastructure/builder.hpp"
#include "core/awg/iir_payload.hpp"

#include <nanobind/nanobind.h>

namespace src::bind::awg {

namespace {

namespace nb = nanobind;
namespace ip = src::awg::iir_payload;
using infrastructure::Generator;
using infrastructure::PayloadGuard;
using infrastructure::Width;

class Pavrik : public Generator {
public:
    explicit Pavrik(nb::handle options) : Generator(nb::int_(ip::k_command_length), options) {}

    // channel | filter_num << 2, with the host's operators (so non-integers fail as the host fails).
    void set_param(nb::handle channel, nb::handle filter_num) {
        nb::object combined = channel | (filter_num << nb::int_(2));
        const auto number = index_value(channel);
        if (!number || !ip::channel_fits(*number)) raise_value_error(ip::k_channel_message);
        put(ip::k_set_param, Width::field, combined);
    }

    void set_coe(nb::handle coe_b0_real, nb::handle coe_b1_real, nb::handle coe_a1_real) {
        // A refused coefficient leaves the payload as it was before the call.
        PayloadGuard guard(*this);
        put(ip::k_b0_quan, Width::word, coe_b0_real);
        put(ip::k_b1_quan, Width::word, coe_b1_real);
        put(ip::k_a1_quan, Width::word, coe_a1_real);
        guard.commit();
    }
};

}  // namespace

SRC_MODULE(pavrik, m) {
    add_constants(m, {{"SET_PARAM", ip::k_set_param},
                      {"B0_QUAN", ip::k_b0_quan},
                      {"B1_QUAN", ip::k_b1_quan},
                      {"A1_QUAN", ip::k_a1_quan}});
    infrastructure::bind_builder<Pavrik>(m, "Pavrik", "IIR coefficient command (14 bytes): channel/filter byte, b0, b1, a1.")
        .def("set_param", &Pavrik::set_param, nb::arg("channel").none(), nb::arg("filter_num").none())
        .def("set_coe", &Pavrik::set_coe, nb::arg("coe_b0_real").none(), nb::arg("coe_b1_real").none(),
             nb::arg("coe_a1_real").none());
}

}  // namespace src::bind::awg
