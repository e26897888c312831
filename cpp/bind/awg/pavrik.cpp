// src.awg.pavrik: the IIR coefficient command builder (14 bytes, one first-order section).
#include "bind/awg/fields.hpp"
#include "bind/common/toolkit.hpp"
#include "bind/common/generator.hpp"
#include "core/awg/iir_payload.hpp"

#include <nanobind/nanobind.h>

namespace nb = nanobind;
namespace ip = src::awg::iir_payload;
using namespace src::awg::bind;
using src::bind::Generator;
using src::bind::PayloadGuard;

namespace {

class Pavrik : public Generator {
public:
    explicit Pavrik(nb::dict options) : Generator(nb::int_(ip::k_command_length), std::move(options)) {}

    // channel | filter_num << 2, with the host's operators (so non-integers fail as the host fails).
    void set_param(nb::handle channel, nb::handle filter_num) {
        nb::object combined = channel | (filter_num << nb::int_(2));
        const auto number = src::bind::index_value(channel);
        if (!number || !ip::channel_fits(*number)) src::bind::raise_value_error(ip::k_channel_message);
        put_byte(*this, ip::SET_PARAM, combined);
    }

    void set_coe(nb::handle coe_b0_real, nb::handle coe_b1_real, nb::handle coe_a1_real) {
        // A refused coefficient leaves the payload as it was before the call.
        PayloadGuard guard(*this);
        put_word(*this, ip::B0_QUAN, coe_b0_real);
        put_word(*this, ip::B1_QUAN, coe_b1_real);
        put_word(*this, ip::A1_QUAN, coe_a1_real);
        guard.commit();
    }
};

}  // namespace

SRC_MODULE(pavrik, m) {
    nb::module_::import_("src.infrastructure.generator");
    src::bind::add_constants(m, {{"SET_PARAM", ip::SET_PARAM},
                      {"B0_QUAN", ip::B0_QUAN},
                      {"B1_QUAN", ip::B1_QUAN},
                      {"A1_QUAN", ip::A1_QUAN}});

    nb::class_<Pavrik, Generator>(m, "Pavrik", src::bind::builder_slots(), "IIR coefficient command (14 bytes): channel/filter byte, b0, b1, a1.")
        .def(
            "__init__", [](Pavrik* self, nb::kwargs options) { new (self) Pavrik(options); }, nb::arg("kwargs"))
        .def("set_param", &Pavrik::set_param, nb::arg("channel").none(), nb::arg("filter_num").none())
        .def("set_coe", &Pavrik::set_coe, nb::arg("coe_b0_real").none(), nb::arg("coe_b1_real").none(),
             nb::arg("coe_a1_real").none());
}
