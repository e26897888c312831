// src.vade.yarrel: the 86-byte registry packet of VADE boards of hardware 1.0 (all eight channels,
// readback, memory address, delay and reset in one packet).
#include "bind/common/toolkit.hpp"
#include "bind/shared/infrastructure/builder.hpp"

#include <nanobind/nanobind.h>

namespace src::bind::vade {

namespace {

using infrastructure::Generator;
using infrastructure::Width;

// Builds an 86-byte packet in which eight channels have a slot each for run mode and bias code,
// and exposes the builder to Python. The setters turn a channel index into a byte offset and write
// into the payload held by the base Generator. Readback and reset set their flag and then take the
// packet, so modes and biases must be written before either call. Taking the packet zeroes the
// payload, so nothing carries over into the next one.
constexpr std::int64_t k_mode_base = 0;
constexpr std::int64_t k_readback = 8;
constexpr std::int64_t k_adr_mem = 9;
constexpr std::int64_t k_delay = 10;
// Eight slots of three bytes: 11 + 3 * 8 = 35, exactly where the cycles field starts. Widening a
// slot would move the fields after it.
constexpr std::int64_t k_bias_base = 11;
// Two bytes, 35 and 36, so the reset flag follows at 37. The class has no setter of its own for
// this field, the memory address or the delay; their offsets are published for scripts.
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
        // Python arithmetic on the script's own object, then int(), which cuts a fractional
        // product toward zero. Index 2 gives 6 and so offset 17; index 7 gives 21 and so bytes 32
        // to 34, the last slot.
        nb::object offset = nb::int_(nb::int_(3) * ch);
        // The low byte goes first: code 0x012345 is stored as 0x45, 0x23, 0x01.
        setThreeBytes(nb::int_(k_bias_base) + offset, bias, nb::str("little"));
    }
    // The flag has to be written before getPayload, which returns the bytes and clears them.
    // Settings made since the last packet travel in the same one.
    nb::bytes readback() {
        put(k_readback, Width::field, 1);
        return getPayload();
    }
    // Works like readback with the other flag. Called straight after it, reset returns a packet
    // holding just the reset flag, because the payload was zeroed in between.
    nb::bytes reset() {
        put(k_reset, Width::field, 1);
        return getPayload();
    }
};

}  // namespace

SRC_MODULE(yarrel, m) {
    m.doc() =
        "Registry packet of a DC-bias (VADE) board of hardware 1.0: 86 bytes for all eight channels.\n\n"
        "Bytes 0-7 run mode of channel index 0 to 7 (MODEBASE + i), 8 readback mode (READBACK), 9 memory "
        "address (ADRMEM), 10 delay in clock cycles after each trigger (DELAY), 11-34 bias codes (BIASBASE + "
        "3 i, 24-bit little-endian), 35-36 readback cycles (CYCLES), 37 reset flag (RESET), 38-85 zero. "
        "Channel number n is index n - 1. getPayload() returns the packet and zeroes it.";
    add_constants(m, {{"MODEBASE", k_mode_base}, {"READBACK", k_readback}, {"ADRMEM", k_adr_mem}, {"DELAY", k_delay},
                      {"BIASBASE", k_bias_base}, {"CYCLES", k_cycles}, {"RESET", k_reset}});
    m.attr("Generator") = module_attr("src.infrastructure.generator", "Generator");
    // The Python names are Readback with a capital and reset without; scripts depend on that
    // spelling, which differs from the C++ name of the first.
    infrastructure::bind_builder<Yarrel>(
        m, "Yarrel",
        "Registry packet of a VADE board of hardware 1.0.\n\n"
        "Field values are a plain int, a bytes object of the field's width or hex "
        "text of that width; a refused value leaves the packet as it was.",
        "Creates the builder: an 86-byte payload of zeros.\n\n"
        "Args:\n"
        "    **kwargs: options, handed to Generator: logger, the builder's logger (when absent, one "
        "from the logger factory), and the factory's own options.\n"
        "Raises:\n"
        "    TypeError: a pkt_len among the options (the length is fixed).\n"
        "    ValueError: the factory made no new logger and the one it gave has no handlers "
        "(\"Problem creating logger for registry\").")
        .def("setMode", &Yarrel::setMode, nb::arg("ch").none(), nb::arg("mode").none(),
             nb::sig("def setMode(self, ch: int, mode: int | bytes | str) -> None"),
             "Writes the run mode of one channel.\n\n"
             "Args:\n"
             "    ch: channel index 0 to 7 (channel number - 1).\n"
             "    mode: 0 disabled, 1 trigger mode, 2 continuous mode (any byte 0 to 255 is written).\n"
             "Raises:\n"
             "    AssertionError: an offset outside the packet (\"字段超出范围\") or a mode outside 0 to 255 "
             "(\"值超出范围(0~255)\").\n"
             "    TypeError: mode is not a plain int, bytes or text (a bool or float).")
        .def("setBias", &Yarrel::setBias, nb::arg("ch").none(), nb::arg("bias").none(),
             nb::sig("def setBias(self, ch: int, bias: int | bytes | str) -> None"),
             "Writes the bias code of one channel at BIASBASE + int(3 * ch), 24-bit little-endian.\n\n"
             "It takes the code, not a voltage: see biasEncode of src.vade.fennaro.\n\n"
             "Args:\n"
             "    ch: channel index 0 to 7 (channel number - 1).\n"
             "    bias: signed 20-bit DAC code, -524288 to 524287 for -5 V to 5 V.\n"
             "Raises:\n"
             "    ValueError: an int outside -16777215 to 16777215 (\"值超出范围\").\n"
             "    AssertionError: an offset outside the packet (\"字段超出范围\") or bytes of another width.\n"
             "    TypeError: bias is not a plain int, bytes or text (a voltage given as a float).")
        .def("Readback", &Yarrel::readback, nb::sig("def Readback(self) -> bytes"),
             "Sets readback mode 1 and takes the packet.\n\n"
             "Returns:\n"
             "    The 86-byte packet with every field written since the last one; the builder is zero again.")
        .def("reset", &Yarrel::reset, nb::sig("def reset(self) -> bytes"),
             "Sets the reset flag and takes the packet.\n\n"
             "Returns:\n"
             "    The 86-byte packet with every field written since the last one; the builder is zero again.");
}

}  // namespace src::bind::vade
