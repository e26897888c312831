// src.vade.yarrel: the 86-byte registry packet of VADE boards of hardware 1.0 (all eight channels,
// readback, memory address, delay and reset in one packet).
#include "bind/common/toolkit.hpp"
#include "bind/common/generator.hpp"

#include <nanobind/nanobind.h>

namespace nb = nanobind;
using src::bind::Generator;
using src::bind::checked;

namespace {

constexpr int kModeBase = 0;
constexpr int kReadback = 8;
constexpr int kAdrMem = 9;
constexpr int kDelay = 10;
constexpr int kBiasBase = 11;
constexpr int kCycles = 35;
constexpr int kReset = 37;
constexpr int kLength = 86;

class Yarrel : public Generator {
public:
    explicit Yarrel(nb::dict options) : Generator(nb::int_(kLength), std::move(options)) {}

    // `ch` is the channel index 0 to 7.
    void setMode(nb::handle ch, nb::handle mode) {
        nb::object base = nb::int_(kModeBase);
        setField(checked(PyNumber_Add(base.ptr(), ch.ptr())), mode);
    }
    // The bias code of channel index `ch`, at BIASBASE + int(3 * ch).
    void setBias(nb::handle ch, nb::handle bias) {
        nb::object three = nb::int_(3), base = nb::int_(kBiasBase);
        nb::object offset = checked(PyNumber_Long(checked(PyNumber_Multiply(three.ptr(), ch.ptr())).ptr()));
        setThreeBytes(checked(PyNumber_Add(base.ptr(), offset.ptr())), bias, nb::str("little"));
    }
    nb::bytes readback() {
        setField(kReadback, 1);
        return getPayload();
    }
    nb::bytes reset() {
        setField(kReset, 1);
        return getPayload();
    }
};

}  // namespace

SRC_MODULE(yarrel, m) {
    nb::module_::import_("src.infrastructure.generator");
    m.attr("MODEBASE") = kModeBase;
    m.attr("READBACK") = kReadback;
    m.attr("ADRMEM") = kAdrMem;
    m.attr("DELAY") = kDelay;
    m.attr("BIASBASE") = kBiasBase;
    m.attr("CYCLES") = kCycles;
    m.attr("RESET") = kReset;
    m.attr("Generator") = nb::module_::import_("src.infrastructure.generator").attr("Generator");

    nb::class_<Yarrel, Generator>(m, "Yarrel", src::bind::builder_slots(), "Registry packet of a VADE board of hardware 1.0.")
        .def(
            "__init__", [](Yarrel* self, nb::kwargs options) { new (self) Yarrel(options); }, nb::arg("kwargs"))
        .def("setMode", &Yarrel::setMode, nb::arg("ch").none(), nb::arg("mode").none())
        .def("setBias", &Yarrel::setBias, nb::arg("ch").none(), nb::arg("bias").none())
        .def("Readback", &Yarrel::readback)
        .def("reset", &Yarrel::reset);
}
