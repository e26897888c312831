// src.vade.calvent: the 17-byte registry packet of a VADE board (one channel per packet).
#include "bind/common/toolkit.hpp"
#include "bind/common/generator.hpp"

#include <nanobind/nanobind.h>

namespace nb = nanobind;
using src::bind::Generator;

namespace {

constexpr int kChannelBase = 0;
constexpr int kModeBase = 1;
constexpr int kBias = 2;
constexpr int kTriggerTimes = 5;
constexpr int kLength = 17;

class Calvent : public Generator {
public:
    explicit Calvent(nb::dict options) : Generator(nb::int_(kLength), std::move(options)) {}

    void setChannel(nb::handle ch) { setField(nb::int_(kChannelBase), ch); }
    void setMode(nb::handle mode) { setField(nb::int_(kModeBase), mode); }
    void setTriggerTimes(nb::handle count) { setThreeBytes(nb::int_(kTriggerTimes), count, nb::str("little")); }
    // Takes the bias code, not a voltage.
    void setBias(nb::handle bias) { setThreeBytes(nb::int_(kBias), bias, nb::str("little")); }
};

}  // namespace

SRC_MODULE(calvent, m) {
    nb::module_::import_("src.infrastructure.generator");
    m.attr("CHANNELBASE") = kChannelBase;
    m.attr("MODEBASE") = kModeBase;
    m.attr("BIAS") = kBias;
    m.attr("TRIGGER_TIMES") = kTriggerTimes;
    m.attr("Generator") = nb::module_::import_("src.infrastructure.generator").attr("Generator");

    nb::class_<Calvent, Generator>(m, "Calvent", src::bind::builder_slots(), "Registry packet of one VADE channel: channel, mode, bias, trigger count.")
        .def(
            "__init__", [](Calvent* self, nb::kwargs options) { new (self) Calvent(options); }, nb::arg("kwargs"))
        .def("setChannel", &Calvent::setChannel, nb::arg("ch").none())
        .def("setMode", &Calvent::setMode, nb::arg("mode").none())
        .def("setTriggerTimes", &Calvent::setTriggerTimes, nb::arg("triggerTimes").none())
        .def("setBias", &Calvent::setBias, nb::arg("bias").none());
}
