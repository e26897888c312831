// src.vade.dunbrel: Dunbrel, one VADE board of the current hardware. Every setter records the change
// in the board's editor (Fennix) and plays at once: memory packets when the editor compiled a timed
// sequence, then the 17-byte registry packet. Reset and readback travel in the 7-byte packet.
#include "bind/common/toolkit.hpp"
#include "bind/shared/infrastructure/generator.hpp"
#include "bind/shared/vade/board.hpp"

#include <nanobind/nanobind.h>

#include <optional>

namespace nb = nanobind;
using namespace src::bind;
using src::bind::vade::VadeBoard;

namespace {

constexpr const char* k_editor_module = "src.vade.fennix";
constexpr const char* k_editor = "Fennix";

class Dunbrel : public VadeBoard {
public:
    Dunbrel(nb::handle host_in, nb::dict options) : VadeBoard(host_in, options, k_editor_module, k_editor) {}

    void memory() { send_memory(true); }

    void reg() {
        send(editor.attr("getRegistryContent")());
        info("Send registry option to ");
    }

    void reset() {
        editor.attr("tamsel").attr("setReset")();
        send(editor.attr("getResetContent")());
        info("Send reset option to ");
    }

    nb::object readback(nb::handle readback_mode, nb::handle readback_cycles, nb::handle timeout) {
        write_readback_request(readback_mode, readback_cycles);
        nb::object request = editor.attr("getResetContent")();
        nb::object reply;
        if (combined_road()) {
            reply = request_reply(request);  // the time-out argument plays no part here
        } else {
            expect_reply(src::vade::k_readback_reply, nb::int_(1));
            send(request);
            reply = recv(nb::int_(src::vade::k_readback_reply), timeout);
        }
        if (reply.is_none()) return nb::none();
        return reply_dict(reply);
    }

    void play() {
        compile_and_send_memory(true);
        reg();
    }

    void setOutput(nb::handle channel, nb::handle output) {
        editor.attr("setOutput")(channel, output);
        play();
    }
    void setBias(nb::handle channel, nb::handle bias) {
        editor.attr("setBias")(channel, bias);
        play();
    }
    void setDynamicBias(nb::handle channel, nb::handle biases, nb::handle time_lens, nb::handle trigger_times) {
        editor.attr("setDynamicBias")(channel, biases, time_lens, trigger_times);
        play();
    }
    void setRunMode(nb::handle channel, nb::handle mode) {
        editor.attr("setMode")(channel, mode);
        play();
    }

private:
    void info(const char* what) const { log("info", what + host_text()); }

    // Readback cycles first, so a count the 16-bit field refuses fails before the mode is written;
    // a refused value leaves the request builder as it was, and no mode waits for the next reset.
    void write_readback_request(nb::handle readback_mode, nb::handle readback_cycles) {
        nb::object tamsel = editor.attr("tamsel");
        std::optional<infrastructure::PayloadGuard> guard;
        infrastructure::Generator* builder = nullptr;
        if (nb::try_cast<infrastructure::Generator*>(tamsel, builder) && builder != nullptr) guard.emplace(*builder);
        tamsel.attr("setNumofcycles")(readback_cycles);
        tamsel.attr("setReadback")(readback_mode);
        if (guard) guard->commit();
    }

    // {"version": decimal text of byte 0, "count": bytes 1-4 as an unsigned little-endian number}
    static nb::dict reply_dict(nb::handle reply) {
        const auto parsed = parse_reply(reply);
        nb::dict result;
        result["version"] = nb::str(std::to_string(parsed.version).c_str());
        result["count"] = nb::int_(parsed.count());
        return result;
    }
};

}  // namespace

SRC_MODULE(dunbrel, m) {
    using namespace nb::literals;
    vade::bind_board<Dunbrel>(m, "Dunbrel", k_editor_module, k_editor,
                              "One VADE board: every setter records the change and plays it at once.")
        .def("memory", &Dunbrel::memory, "Sends the memory packets of the last compile.")
        .def("reg", &Dunbrel::reg, "Sends the registry packet.")
        .def("reset", &Dunbrel::reset, "Sends the reset packet.")
        .def("readback", &Dunbrel::readback, "readback_mode"_a.none() = 1, "readback_cycles"_a.none() = 0,
             "timeout"_a.none() = 1, "The board's version and count, or None when it does not answer.")
        .def("play", &Dunbrel::play, "Compiles, sends the memory packets (if any) and the registry packet.")
        .def("resetVADE", &Dunbrel::reset, "Sends the reset packet; the editor keeps its records.")
        .def("setOutput", &Dunbrel::setOutput, "channel"_a.none(), "output"_a.none() = true)
        .def("setBias", &Dunbrel::setBias, "channel"_a.none(), "bias"_a.none() = 0.0)
        .def("setDynamicBias", &Dunbrel::setDynamicBias, "channel"_a.none(), "biases"_a.none() = nb::tuple(),
             "timeLens"_a.none() = nb::tuple(), "trigger_times"_a.none() = 0)
        .def("setRunMode", &Dunbrel::setRunMode, "channel"_a.none(), "mode"_a.none());
}
