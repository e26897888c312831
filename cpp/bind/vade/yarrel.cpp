// src.vade.yarrel: the 86-byte registry packet of VADE boards of hardware 1.0 (all eight channels,
// readback, memory address, delay and reset in one packet).
#include "bind/common/toolkit.hpp"
#include "bind/shared/infrastructure/builder.hpp"

#include <nanobind/nanobind.h>

namespace src::bind::vade {

namespace {

using infrastructure::Generator;
using infrastructure::Width;

constexpr std::int64_t k_mode_base = 0;
constexpr std::int64_t k_readback = 8;
constexpr std::int64_t k_adr_mem = 9;
constexpr std::int64_t k_delay = 10;
constexpr std::int64_t k_bias_base = 11;
constexpr std::int64_t k_cycles = 35;
constexpr std::int64_t k_reset = 37;
constexpr std::int64_t k_length = 86;

class Yarrel : public Generator {
public:
    explicit Yarrel(nb::handle options) : Generator(nb::int_(k_length), options) {}

    // `ch` is the channel index 0 to 7.
    void setMode(nb::handle ch, nb::handle mode) { setField(nb::int_(k_mode_base) + ch, mode); }
    // The bias code of channel index `ch`, at BIASBASE + int(3 * ch).
    void setBias(nb::handle ch, nb::handle bias) {
        nb::object offset = checked(PyNumber_Long((nb::int_(3) * ch).ptr()));
        setThreeBytes(nb::int_(k_bias_base) + offset, bias, nb::str("little"));
    }
    nb::bytes readback() {
        put(k_readback, Width::field, 1);
        return getPayload();
    }
    nb::bytes reset() {
        put(k_reset, Width::field, 1);
        return getPayload();
    }
};

}  // namespace

SRC_MODULE(yarrel, m) {
    add_constants(m, {{"MODEBASE", k_mode_base}, {"READBACK", k_readback}, {"ADRMEM", k_adr_mem}, {"DELAY", k_delay},
                      {"BIASBASE", k_bias_base}, {"CYCLES", k_cycles}, {"RESET", k_reset}});
    m.attr("Generator") = module_attr("src.infrastructure.generator", "Generator");
    infrastructure::bind_builder<Yarrel>(m, "Yarrel", "Registry packet of a VADE board of hardware 1.0.")
        .def("setMode", &Yarrel::setMode, nb::arg("ch").none(), nb::arg("mode").none())
        .def("setBias", &Yarrel::setBias, nb::arg("ch").none(), nb::arg("bias").none())
        .def("Readback", &Yarrel::readback)
        .def("reset", &Yarrel::reset);
}

}  // namespace src::bind::vade
