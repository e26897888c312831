// src.vade.grenlow: Grenlow, one VADE board of hardware 1.0. The setters only record in the board's
// editor (Fennaro); play, reg, reset and readback send the one 86-byte registry packet, which also
// carries the delay, the readback request and the reset flag.
#include "bind/common/toolkit.hpp"
#include "bind/shared/vade/board.hpp"

#include <nanobind/nanobind.h>

namespace nb = nanobind;
using namespace src::bind;
using src::bind::vade::VadeBoard;

namespace {

constexpr const char* k_editor_module = "src.vade.fennaro";
constexpr const char* k_editor = "Fennaro";

class Grenlow : public VadeBoard {
public:
    Grenlow(nb::handle host_in, nb::dict options) : VadeBoard(host_in, options, k_editor_module, k_editor) {}

    void memory() { send_memory(false); }

    void reg(nb::handle delay, nb::handle readback_mode, nb::handle readback_cycles) {
        editor.attr("reg")(delay, readback_mode, readback_cycles);
        send_registry();
    }

    void reset() {
        editor.attr("reg_without_compile")(nb::arg("reset") = 1);
        send_registry();
    }

    nb::object readback(nb::handle readback_mode, nb::handle readback_cycles) {
        editor.attr("reg_without_compile")(nb::arg("readback_mode") = readback_mode,
                                           nb::arg("readback_cycles") = readback_cycles);
        nb::object reply;
        if (combined_road()) {
            reply = request_reply(editor.attr("getRegistryContent")());
        } else {
            expect_reply(src::vade::k_readback_reply, nb::int_(1));
            send_registry();
            reply = recv(nb::int_(src::vade::k_readback_reply), nb::int_(3));
        }
        if (reply.is_none()) return nb::none();
        // {"version": byte 0 as a number, "count": bytes 1-4 as received}
        const auto parsed = parse_reply(reply);
        nb::dict result;
        result["version"] = nb::int_(parsed.version);
        result["count"] = nb::bytes(parsed.count_bytes.data(), parsed.count_bytes.size());
        return result;
    }

    void play(nb::handle delay, nb::handle readback_mode, nb::handle readback_cycles) {
        compile_and_send_memory(false);
        reg(delay, readback_mode, readback_cycles);
    }

    void resetVADE() { editor.attr("reset")(); }

private:
    void send_registry() { send(editor.attr("getRegistryContent")()); }
};

}  // namespace

SRC_MODULE(grenlow, m) {
    using namespace nb::literals;
    vade::bind_board<Grenlow>(m, "Grenlow", k_editor_module, k_editor,
                              "One VADE board of hardware 1.0: setters record, play sends.")
        .def("memory", &Grenlow::memory, "Sends the memory packets of the last compile.")
        .def("reg", &Grenlow::reg, "delay"_a.none(), "readback_mode"_a.none(), "readback_cycles"_a.none(),
             "Sends the registry packet of every channel's settings.")
        .def("reset", &Grenlow::reset, "Sends the registry packet with the reset flag only.")
        .def("readback", &Grenlow::readback, "readback_mode"_a.none() = 1, "readback_cycles"_a.none() = 0,
             "The board's version and count bytes, or None when it does not answer within 3 s.")
        .def("play", &Grenlow::play, "delay"_a.none() = 0, "readback_mode"_a.none() = 0,
             "readback_cycles"_a.none() = 0, "Compiles, sends the memory packets (if any) and the registry packet.")
        .def("resetVADE", &Grenlow::resetVADE, "Returns the editor's settings to their initial values; sends nothing.")
        .def(
            "setOutput", [](Grenlow& b, nb::handle ch, nb::handle output) { b.editor.attr("setOutput")(ch, output); },
            "channel"_a.none(), "output"_a.none() = true)
        .def(
            "setBias", [](Grenlow& b, nb::handle ch, nb::handle bias) { b.editor.attr("setBias")(ch, bias); },
            "channel"_a.none(), "bias"_a.none() = 0.0)
        .def(
            "setDynamicBias",
            [](Grenlow& b, nb::handle ch, nb::handle biases, nb::handle time_lens) {
                b.editor.attr("setDynamicBias")(ch, biases, time_lens);
            },
            "channel"_a.none(), "biases"_a.none() = nb::tuple(), "timeLens"_a.none() = nb::tuple())
        .def(
            "setRunMode", [](Grenlow& b, nb::handle ch, nb::handle mode) { b.editor.attr("setMode")(ch, mode); },
            "channel"_a.none(), "mode"_a.none());
}
