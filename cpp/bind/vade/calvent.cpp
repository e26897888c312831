// src.vade.calvent: the 17-byte registry packet of a VADE board (one channel per packet).
#include "bind/common/toolkit.hpp"
#include "bind/shared/infrastructure/builder.hpp"

#include <nanobind/nanobind.h>

namespace src::bind::vade {

namespace {

using infrastructure::Generator;
using infrastructure::Width;

constexpr std::int64_t k_channel_base = 0;
constexpr std::int64_t k_mode_base = 1;
constexpr std::int64_t k_bias = 2;
constexpr std::int64_t k_trigger_times = 5;
constexpr std::int64_t k_length = 17;

class Calvent : public Generator {
public:
    explicit Calvent(nb::handle options) : Generator(nb::int_(k_length), options) {}

    void setChannel(nb::handle ch) { put(k_channel_base, Width::field, ch); }
    void setMode(nb::handle mode) { put(k_mode_base, Width::field, mode); }
    void setTriggerTimes(nb::handle count) { put(k_trigger_times, Width::three_bytes, count); }
    // Takes the bias code, not a voltage.
    void setBias(nb::handle bias) { put(k_bias, Width::three_bytes, bias); }
};

}  // namespace

SRC_MODULE(calvent, m) {
    add_constants(m, {{"CHANNELBASE", k_channel_base}, {"MODEBASE", k_mode_base}, {"BIAS", k_bias},
                      {"TRIGGER_TIMES", k_trigger_times}});
    m.attr("Generator") = module_attr("src.infrastructure.generator", "Generator");
    infrastructure::bind_builder<Calvent>(m, "Calvent", "Registry packet of one VADE channel: channel, mode, bias, trigger count.")
        .def("setChannel", &Calvent::setChannel, nb::arg("ch").none())
        .def("setMode", &Calvent::setMode, nb::arg("mode").none())
        .def("setTriggerTimes", &Calvent::setTriggerTimes, nb::arg("triggerTimes").none())
        .def("setBias", &Calvent::setBias, nb::arg("bias").none());
}

}  // namespace src::bind::vade
