// src.adc.nimsow: the ADC board's 56-byte readback, readdata and reset commands.
#include "bind/common/toolkit.hpp"
#include "bind/shared/infrastructure/builder.hpp"

#include <nanobind/nanobind.h>

namespace src::bind::adc {

namespace {

using infrastructure::Generator;
using infrastructure::Width;

constexpr std::int64_t k_readback_send = 56, k_readback_recv = 70, k_readback_recv_udp = 72;
// k_reset and k_read are byte offsets in the packet, while k_readback and k_readdata are the
// values stored at offset k_read. As k_readback is 0, the same as a cleared byte, a readback
// packet is all zeros.
constexpr std::int64_t k_reset = 0, k_read = 1, k_readback = 0, k_readdata = 1;

// The length goes to the base constructor as a fixed argument, so every instance builds packets of
// the same size. The class adds no state of its own: a command lives in the base's payload only
// between put and getPayload.
class Nimsow : public Generator {
public:
    explicit Nimsow(nb::handle options) : Generator(nb::int_(k_readback_send), options) {}

    // Each command is one byte in an otherwise zero packet, handed out (and cleared) at once.
    nb::bytes command(std::int64_t offset, std::int64_t value) {
        // The write relies on the payload being zero on entry, which the clearing in getPayload
        // ensures. Without it, a reset followed by a readdata would send byte 0 = 1 together with
        // byte 1 = 1.
        put(offset, Width::field, value);
        return getPayload();
    }
};

// {"build": byte 0 of the reply}, 0 for an empty reply.
nb::dict parse_build(nb::handle reply) {
    BufferExport view;
    view.require(reply, "readback reply");
    nb::dict out;
    // The size is tested before the first byte is read, so an empty reply never touches data(). A
    // reply that starts with a zero byte and an empty one both give 0, so a caller that must tell
    // them apart has to look at the length.
    out["build"] = view.size() > 0 ? view.data()[0] : 0;
    return out;
}

}  // namespace

constexpr const char* k_module_doc = R"doc(The ADC board's readback, readdata and reset commands.

Nimsow builds the one 56-byte command packet (READBACK_SEND) in its three forms: byte 0 (RESET)
is the reset flag, byte 1 (READ) the read selector, READBACK 0 or READDATA 1; every other byte is
zero. READBACK_RECV (70) and READBACK_RECV_UDP (72) are the lengths of the board's readback reply
on the frame transports and on the UDP transport.)doc";

SRC_MODULE(nimsow, m) {
    m.doc() = k_module_doc;
    // These are the same constants the builder writes with, so scripts that compare packets stay
    // in step with command(). The prennik module takes its two READBACK_RECV lengths from here.
    add_constants(m, {{"READBACK_SEND", k_readback_send}, {"READBACK_RECV", k_readback_recv},
                      {"READBACK_RECV_UDP", k_readback_recv_udp}, {"RESET", k_reset}, {"READ", k_read},
                      {"READBACK", k_readback}, {"READDATA", k_readdata}});
    infrastructure::bind_builder<Nimsow>(m, "Nimsow", R"doc(Builder of the ADC readback, readdata and reset commands.

Each command operation returns its 56-byte packet itself and leaves the payload cleared.)doc",
        R"doc(A builder with a payload of 56 zero bytes.

Args:
    **kwargs: builder options, handed to Generator; `logger` becomes the builder's logger.
Raises:
    TypeError: a positional argument or a `pkt_len` option (the length is fixed).)doc")
        .def("readback", [](Nimsow& self) { return self.command(k_read, k_readback); },
             nb::sig("def readback(self) -> bytes"), "The readback (status) request: 56 zero bytes.")
        .def("readdata", [](Nimsow& self) { return self.command(k_read, k_readdata); },
             nb::sig("def readdata(self) -> bytes"), "The readdata request: 56 bytes, byte 1 (READ) = 1.")
        .def("reset", [](Nimsow& self) { return self.command(k_reset, 1); }, nb::sig("def reset(self) -> bytes"),
             "The reset command: 56 bytes, byte 0 (RESET) = 1.")
        .def("parse_readback", [](Nimsow&, nb::handle payload) { return parse_build(payload); },
             nb::arg("payload").none(), nb::sig("def parse_readback(self, payload: bytes) -> dict[str, int]"),
             R"doc(Decodes one field of a readback reply.

Args:
    payload: the reply, bytes-like.
Returns:
    dict: {"build": byte 0 of the reply, unsigned}; 0 for an empty reply.
Raises:
    TypeError: payload is not bytes-like.)doc");
}

}  // namespace src::bind::adc
