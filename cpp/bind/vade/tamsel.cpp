// src.vade.tamsel: the 7-byte reset/readback packet of a VADE board.
#include "bind/common/toolkit.hpp"
#include "bind/shared/infrastructure/builder.hpp"

#include <nanobind/nanobind.h>

namespace src::bind::vade {

namespace {

using infrastructure::Generator;
using infrastructure::Width;

constexpr std::int64_t k_reset = 0;
constexpr std::int64_t k_num_of_cycles = 1;
constexpr std::int64_t k_readback = 3;
constexpr std::int64_t k_length = 7;

class Tamsel : public Generator {
public:
    explicit Tamsel(nb::handle options) : Generator(nb::int_(k_length), options) {}

    void setReset() { put(k_reset, Width::field, nb::int_(1)); }
    void setReadback(nb::handle mode) { put(k_readback, Width::field, mode); }
    void setNumofcycles(nb::handle cycles) { put(k_num_of_cycles, Width::double_bytes, cycles); }
};

}  // namespace

SRC_MODULE(tamsel, m) {
    add_constants(m, {{"RESET", k_reset}, {"NUMOFCYCLES", k_num_of_cycles}, {"READBACK", k_readback}});
    m.attr("Generator") = module_attr("src.infrastructure.generator", "Generator");
    infrastructure::bind_builder<Tamsel>(m, "Tamsel", "Reset and readback request of a VADE board.")
        .def("setReset", &Tamsel::setReset)
        .def("setReadback", &Tamsel::setReadback, nb::arg("readback_mode").none())
        .def("setNumofcycles", &Tamsel::setNumofcycles, nb::arg("numofcycles").none());
}

}  // namespace src::bind::vade
