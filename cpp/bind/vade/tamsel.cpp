// src.vade.tamsel: the 7-byte reset/readback packet of a VADE board.
#include "bind/common/toolkit.hpp"
#include "bind/common/generator.hpp"

#include <nanobind/nanobind.h>

namespace nb = nanobind;
using src::bind::Generator;

namespace {

constexpr int kReset = 0;
constexpr int kNumOfCycles = 1;
constexpr int kReadback = 3;
constexpr int kLength = 7;

class Tamsel : public Generator {
public:
    explicit Tamsel(nb::dict options) : Generator(nb::int_(kLength), std::move(options)) {}

    void setReset() { setField(nb::int_(kReset), nb::int_(1)); }
    void setReadback(nb::handle mode) { setField(nb::int_(kReadback), mode); }
    void setNumofcycles(nb::handle cycles) { setDoubleBytes(nb::int_(kNumOfCycles), cycles, nb::str("little")); }
};

}  // namespace

SRC_MODULE(tamsel, m) {
    nb::module_::import_("src.infrastructure.generator");
    m.attr("RESET") = kReset;
    m.attr("NUMOFCYCLES") = kNumOfCycles;
    m.attr("READBACK") = kReadback;
    m.attr("Generator") = nb::module_::import_("src.infrastructure.generator").attr("Generator");

    nb::class_<Tamsel, Generator>(m, "Tamsel", src::bind::builder_slots(), "Reset and readback request of a VADE board.")
        .def(
            "__init__", [](Tamsel* self, nb::kwargs options) { new (self) Tamsel(options); }, nb::arg("kwargs"))
        .def("setReset", &Tamsel::setReset)
        .def("setReadback", &Tamsel::setReadback, nb::arg("readback_mode").none())
        .def("setNumofcycles", &Tamsel::setNumofcycles, nb::arg("numofcycles").none());
}
