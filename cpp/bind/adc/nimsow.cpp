// src.adc.nimsow: the ADC board's 56-byte readback, readdata and reset commands.
#include "bind/adc/builder.hpp"
#include "bind/common/toolkit.hpp"

#include <nanobind/nanobind.h>

namespace nb = nanobind;
using src::bind::Generator;

namespace {

constexpr std::int64_t READBACK_SEND = 56, READBACK_RECV = 70, READBACK_RECV_UDP = 72;
constexpr std::int64_t RESET = 0, READ = 1, READBACK = 0, READDATA = 1;

class Nimsow : public Generator {
public:
    explicit Nimsow(nb::dict options) : Generator(nb::int_(READBACK_SEND), std::move(options)) {}

    // Each command is one byte in an otherwise zero packet, handed out (and cleared) at once.
    nb::bytes command(std::int64_t offset, std::int64_t value) {
        setField(offset, value);
        return getPayload();
    }
};

// {"build": byte 0 of the reply}, 0 for an empty reply.
nb::dict parse_build(nb::handle reply) {
    const src::bind::adc::ReplyBytes view(reply);
    const int build = view.size() > 0 ? view.data()[0] : 0;
    nb::dict out;
    out["build"] = build;
    return out;
}

}  // namespace

SRC_MODULE(nimsow, m) {
    m.attr("READBACK_SEND") = READBACK_SEND;
    m.attr("READBACK_RECV") = READBACK_RECV;
    m.attr("READBACK_RECV_UDP") = READBACK_RECV_UDP;
    m.attr("RESET") = RESET;
    m.attr("READ") = READ;
    m.attr("READBACK") = READBACK;
    m.attr("READDATA") = READDATA;
    src::bind::adc::bind_fixed_builder<Nimsow>(m, "Nimsow", "The ADC readback, readdata and reset commands.")
        .def("readback", [](Nimsow& self) { return self.command(READ, READBACK); })
        .def("readdata", [](Nimsow& self) { return self.command(READ, READDATA); })
        .def("reset", [](Nimsow& self) { return self.command(RESET, 1); })
        .def("parse_readback", [](Nimsow&, nb::handle payload) { return parse_build(payload); },
             nb::arg("payload").none());
}
