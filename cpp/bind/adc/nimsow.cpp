// src.adc.nimsow: the ADC board's 56-byte readback, readdata and reset commands.
#include "bind/common/toolkit.hpp"
#include "bind/shared/infrastructure/builder.hpp"

#include <nanobind/nanobind.h>

namespace src::bind::adc {

namespace {

using infrastructure::Generator;
using infrastructure::Width;

constexpr std::int64_t k_readback_send = 56, k_readback_recv = 70, k_readback_recv_udp = 72;
constexpr std::int64_t k_reset = 0, k_read = 1, k_readback = 0, k_readdata = 1;

class Nimsow : public Generator {
public:
    explicit Nimsow(nb::handle options) : Generator(nb::int_(k_readback_send), options) {}

    // Each command is one byte in an otherwise zero packet, handed out (and cleared) at once.
    nb::bytes command(std::int64_t offset, std::int64_t value) {
        put(offset, Width::field, value);
        return getPayload();
    }
};

// {"build": byte 0 of the reply}, 0 for an empty reply.
nb::dict parse_build(nb::handle reply) {
    BufferExport view;
    view.require(reply, "readback reply");
    nb::dict out;
    out["build"] = view.size() > 0 ? view.data()[0] : 0;
    return out;
}

}  // namespace

SRC_MODULE(nimsow, m) {
    add_constants(m, {{"READBACK_SEND", k_readback_send}, {"READBACK_RECV", k_readback_recv},
                      {"READBACK_RECV_UDP", k_readback_recv_udp}, {"RESET", k_reset}, {"READ", k_read},
                      {"READBACK", k_readback}, {"READDATA", k_readdata}});
    infrastructure::bind_builder<Nimsow>(m, "Nimsow", "The ADC readback, readdata and reset commands.")
        .def("readback", [](Nimsow& self) { return self.command(k_read, k_readback); })
        .def("readdata", [](Nimsow& self) { return self.command(k_read, k_readdata); })
        .def("reset", [](Nimsow& self) { return self.command(k_reset, 1); })
        .def("parse_readback", [](Nimsow&, nb::handle payload) { return parse_build(payload); },
             nb::arg("payload").none());
}

}  // namespace src::bind::adc
