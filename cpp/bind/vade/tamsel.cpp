// src.vade.tamsel: the 7-byte reset/readback packet of a VADE board.
#include "bind/common/toolkit.hpp"
#include "bind/shared/infrastructure/builder.hpp"

#include <nanobind/nanobind.h>

namespace src::bind::vade {

namespace {

using infrastructure::Generator;
using infrastructure::Width;

// Builds a seven-byte packet for Python scripts by writing single fields into the payload that the
// base Generator holds. The constants are byte offsets into that payload: the setters pass them to
// put with a field width, and the module publishes the same values by name. The setters write
// separate bytes, so their order does not matter. Fields collect until getPayload hands out the
// packet and zeroes it, so they have to be set again for the next one.
constexpr std::int64_t k_reset = 0;
// Start of a two-byte field in bytes 1 and 2, which is why the next offset is 3.
constexpr std::int64_t k_num_of_cycles = 1;
constexpr std::int64_t k_readback = 3;
constexpr std::int64_t k_length = 7;

class Tamsel : public Generator {
public:
    // The length is passed apart from the options, so a script cannot choose another one.
    explicit Tamsel(nb::handle options) : Generator(nb::int_(k_length), options) {}

    void setReset() { put(k_reset, Width::field, nb::int_(1)); }
    // The mode is handed on unchanged; the range and type checks happen below put.
    void setReadback(nb::handle mode) { put(k_readback, Width::field, mode); }
    // The field is two bytes wide, low byte first: 300 is 0x012C, so byte 1 gets 0x2C and byte 2
    // gets 0x01.
    void setNumofcycles(nb::handle cycles) { put(k_num_of_cycles, Width::double_bytes, cycles); }
};

}  // namespace

SRC_MODULE(tamsel, m) {
    m.doc() =
        "Reset and readback packet of a current DC-bias (VADE) board: 7 bytes.\n\n"
        "Byte 0 reset flag (RESET), 1-2 readback cycles (NUMOFCYCLES, 16-bit little-endian), 3 readback mode "
        "(READBACK: 0 no reply, 1 reply at once, 2 reply after the counted triggers), 4-6 zero. getPayload() "
        "returns the packet and zeroes it.";
    // These are the setters' own constants, so a moved field changes for setters and scripts
    // together.
    add_constants(m, {{"RESET", k_reset}, {"NUMOFCYCLES", k_num_of_cycles}, {"READBACK", k_readback}});
    m.attr("Generator") = module_attr("src.infrastructure.generator", "Generator");
    infrastructure::bind_builder<Tamsel>(
        m, "Tamsel",
        "Reset and readback request of a VADE board.\n\n"
        "Every setter takes a plain int, a bytes object of the field's width or hex "
        "text of that width, and leaves the packet as it was when it refuses a value.",
        "Creates the builder: a 7-byte payload of zeros.\n\n"
        "Args:\n"
        "    **kwargs: options, handed to Generator: logger, the builder's logger (when absent, one "
        "from the logger factory), and the factory's own options.\n"
        "Raises:\n"
        "    TypeError: a pkt_len among the options (the length is fixed).\n"
        "    ValueError: the factory made no new logger and the one it gave has no handlers "
        "(\"Problem creating logger for registry\").")
        .def("setReset", &Tamsel::setReset, nb::sig("def setReset(self) -> None"), "Sets the reset flag (1).")
        .def("setReadback", &Tamsel::setReadback, nb::arg("readback_mode").none(),
             nb::sig("def setReadback(self, readback_mode: int | bytes | str) -> None"),
             "Writes the readback mode byte.\n\n"
             "Args:\n"
             "    readback_mode: 0 no reply, 1 reply at once, 2 reply after the readback cycles (0 to 255).\n"
             "Raises:\n"
             "    AssertionError: outside 0 to 255 (\"值超出范围(0~255)\") or of another width.\n"
             "    TypeError: not a plain int, bytes or text (a bool or float).")
        .def("setNumofcycles", &Tamsel::setNumofcycles, nb::arg("numofcycles").none(),
             nb::sig("def setNumofcycles(self, numofcycles: int | bytes | str) -> None"),
             "Writes the readback cycles, 16-bit little-endian.\n\n"
             "Args:\n"
             "    numofcycles: triggers the board counts before it replies in readback mode 2, 0 to 65535 "
             "(-32768 to -1 as two's complement).\n"
             "Raises:\n"
             "    ValueError: an int outside -32768 to 65535 (\"值超出范围(0~65535)\").\n"
             "    AssertionError: bytes or text of another width than 2 bytes.\n"
             "    TypeError: not a plain int, bytes or text (a bool or float).");
}

}  // namespace src::bind::vade
