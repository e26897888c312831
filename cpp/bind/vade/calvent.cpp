// src.vade.calvent: the 17-byte registry packet of a VADE board (one channel per packet).
#include "bind/common/toolkit.hpp"
#include "bind/shared/infrastructure/builder.hpp"

#include <nanobind/nanobind.h>

namespace src::bind::vade {

namespace {

using infrastructure::Generator;
using infrastructure::Width;

// Offsets into the 17-byte payload. A one-byte field takes its own offset and a three-byte field
// takes two more, so channel is byte 0, mode byte 1, bias bytes 2 to 4 and trigger count bytes 5
// to 7. Widening or moving a field means shifting those after it.
constexpr std::int64_t k_channel_base = 0;
constexpr std::int64_t k_mode_base = 1;
// The lowest bias code, -524288, is 0xF80000 in 24-bit two's complement and is stored from here as
// 00 00 F8.
constexpr std::int64_t k_bias = 2;
constexpr std::int64_t k_trigger_times = 5;
// No setter here reaches bytes 8 to 16, but they count towards the length and go out as zeros.
constexpr std::int64_t k_length = 17;

// Keeps no data of its own: the setters are one-line calls of put, which pairs an offset with a
// field width and writes into the payload held by Generator. A trigger count of 1000 (0x3E8) lands
// in bytes 5 to 7 as E8 03 00.
class Calvent : public Generator {
public:
    // The length is passed separately from the options, which is why a pkt_len among them is
    // refused as a second value for the same argument.
    explicit Calvent(nb::handle options) : Generator(nb::int_(k_length), options) {}

    // The number is written as given, so channel 1 is byte value 1 and no index shift applies. The
    // width limits it to 0 to 255; keeping it within 1 to 8 is up to the caller.
    void setChannel(nb::handle ch) { put(k_channel_base, Width::field, ch); }
    void setMode(nb::handle mode) { put(k_mode_base, Width::field, mode); }
    void setTriggerTimes(nb::handle count) { put(k_trigger_times, Width::three_bytes, count); }
    // Takes the bias code, not a voltage.
    void setBias(nb::handle bias) { put(k_bias, Width::three_bytes, bias); }
};

}  // namespace

SRC_MODULE(calvent, m) {
    m.doc() =
        "Registry packet of a current DC-bias (VADE) board: 17 bytes for one channel.\n\n"
        "Byte 0 channel (1 to 8, CHANNELBASE), 1 run mode (MODEBASE), 2-4 bias code (BIAS, 24-bit "
        "little-endian, two's complement), 5-7 trigger count (TRIGGER_TIMES, 0 for no limit), 8-16 zero. "
        "getPayload() returns the packet and zeroes it, so each packet carries only the fields written since "
        "the last one.";
    // Exports the same constants the setters write through, so a script that addresses fields by
    // offset follows when the layout changes.
    add_constants(m, {{"CHANNELBASE", k_channel_base}, {"MODEBASE", k_mode_base}, {"BIAS", k_bias},
                      {"TRIGGER_TIMES", k_trigger_times}});
    // Done before the class is bound: nanobind needs a base type to be registered before a derived
    // class can name it.
    m.attr("Generator") = module_attr("src.infrastructure.generator", "Generator");
    // The setters are added to the class that bind_builder returns. Fields may be written in any
    // order, but getPayload ends the packet: after it the channel has to be set again too, or the
    // next packet goes out with channel 0. The Python keyword is triggerTimes although the C++
    // parameter is called count, so keyword callers depend on the nb::arg text.
    infrastructure::bind_builder<Calvent>(
        m, "Calvent",
        "Registry packet of one VADE channel: channel, mode, bias code, trigger count.\n\n"
        "Every setter takes a plain int, a bytes object of the field's width or hex "
        "text of that width, and leaves the packet as it was when it refuses a value.",
        "Creates the builder: a 17-byte payload of zeros.\n\n"
        "Args:\n"
        "    **kwargs: options, handed to Generator: logger, the builder's logger (when absent, one "
        "from the logger factory), and the factory's own options.\n"
        "Raises:\n"
        "    TypeError: a pkt_len among the options (the length is fixed).\n"
        "    ValueError: the factory made no new logger and the one it gave has no handlers "
        "(\"Problem creating logger for registry\").")
        .def("setChannel", &Calvent::setChannel, nb::arg("ch").none(),
             nb::sig("def setChannel(self, ch: int | bytes | str) -> None"),
             "Writes the channel byte.\n\n"
             "Args:\n"
             "    ch: channel number 1 to 8 (any byte 0 to 255 is written).\n"
             "Raises:\n"
             "    AssertionError: ch outside 0 to 255 (\"值超出范围(0~255)\") or of another width.\n"
             "    TypeError: ch is not a plain int, bytes or text (\"值类型异常，仅支持int或者bytes\").")
        .def("setMode", &Calvent::setMode, nb::arg("mode").none(),
             nb::sig("def setMode(self, mode: int | bytes | str) -> None"),
             "Writes the run-mode byte.\n\n"
             "Args:\n"
             "    mode: 0 disabled, 1 trigger mode, 2 continuous mode (any byte 0 to 255 is written).\n"
             "Raises:\n"
             "    AssertionError: mode outside 0 to 255 (\"值超出范围(0~255)\") or of another width.\n"
             "    TypeError: mode is not a plain int, bytes or text (a bool or float).")
        .def("setTriggerTimes", &Calvent::setTriggerTimes, nb::arg("triggerTimes").none(),
             nb::sig("def setTriggerTimes(self, triggerTimes: int | bytes | str) -> None"),
             "Writes the trigger count, 24-bit little-endian.\n\n"
             "Args:\n"
             "    triggerTimes: triggers to play in trigger mode, 0 for no limit, up to 16777215.\n"
             "Raises:\n"
             "    ValueError: an int outside -16777215 to 16777215 (\"值超出范围\").\n"
             "    AssertionError: bytes or text of another width than 3 bytes.\n"
             "    TypeError: not a plain int, bytes or text (a bool or float).")
        .def("setBias", &Calvent::setBias, nb::arg("bias").none(),
             nb::sig("def setBias(self, bias: int | bytes | str) -> None"),
             "Writes the bias code, 24-bit little-endian (a negative code as its two's complement).\n\n"
             "It takes the code, not a voltage: see biasEncode of src.vade.fennix.\n\n"
             "Args:\n"
             "    bias: signed 20-bit DAC code, -524288 to 524287 for -5 V to 5 V.\n"
             "Raises:\n"
             "    ValueError: an int outside -16777215 to 16777215 (\"值超出范围\").\n"
             "    AssertionError: bytes or text of another width than 3 bytes.\n"
             "    TypeError: not a plain int, bytes or text (a voltage given as a float).");
}

}  // namespace src::bind::vade
