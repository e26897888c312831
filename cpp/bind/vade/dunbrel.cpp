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

using namespace nb::literals;

// Module and class name of the editor. The constructor and bind_board both take this pair, so one
// change here moves both to another editor.
constexpr const char* k_editor_module = "src.vade.fennix";
constexpr const char* k_editor = "Fennix";

// Holds no state beyond VadeBoard. A setter passes its arguments to the editor, which checks and
// records them, and then calls play(), which compiles, sends memory and sends the registry packet.
// An exception from the editor leaves the setter before play(), so a refused value sends nothing.
class Dunbrel : public VadeBoard {
public:
    Dunbrel(nb::handle host_in, nb::dict options) : VadeBoard(host_in, options, k_editor_module, k_editor) {}

    // Sends what the last compile left and compiles nothing itself. After a change made directly
    // on the editor, use play() instead, or the board receives the earlier program.
    void memory() { send_memory(true); }

    // Taking the content empties the editor's packet, so a second reg() without a setter in
    // between sends 17 zero bytes and does not repeat the first packet. The log line follows the
    // send, but a failed send does not raise, so the line is no proof that the packet arrived.
    void reg() {
        send(editor.get().attr("getRegistryContent")());
        info("Send registry option to ");
    }

    void reset() {
        // The flag has to be in the request builder before getResetContent takes the packet out of
        // it. The channel records are not touched, so the next play() works from the same settings
        // as before.
        editor.get().attr("tamsel").attr("setReset")();
        send(editor.get().attr("getResetContent")());
        info("Send reset option to ");
    }

    nb::object readback(nb::handle readback_mode, nb::handle readback_cycles, nb::handle timeout) {
        // Comes before any traffic, so a refused mode or cycle count raises while the board has
        // still been sent nothing.
        write_readback_request(readback_mode, readback_cycles);
        nb::object request = editor.get().attr("getResetContent")();
        nb::object reply;
        // On this transport one call both sends the request and collects the answer. Sending the
        // request separately as well would ask the board twice.
        if (combined_road()) {
            reply = request_reply(request);  // the time-out argument plays no part here
        } else {
            // The reply is announced before the request goes out, because in mode 1 the board
            // answers at once and the answer could otherwise come before anyone expects it. The
            // length given here and the one given to recv are the same constant and have to stay
            // equal.
            expect_reply(src::vade::k_readback_reply, nb::int_(1));
            send(request);
            reply = recv(nb::int_(src::vade::k_readback_reply), timeout);
        }
        // No reply is an ordinary result and not an error: in mode 0 the board sends none, and in
        // mode 2 the triggers may not come within the wait. There are no bytes to parse then, so
        // the caller gets None.
        if (reply.is_none()) return nb::none();
        return reply_dict(reply);
    }

    // Memory goes first so that the sequence is already on the board when the registry packet sets
    // the channel's mode. The registry packet goes out even if the compile produced no
    // instructions, which is how a static level reaches the board. An exception in the compile
    // skips both.
    void play() {
        compile_and_send_memory(true);
        reg();
    }

    // Switching off does not need a separate packet type: the editor turns the switch into mode 0
    // in the registry packet that play() sends.
    void setOutput(nb::handle channel, nb::handle output) {
        editor.get().attr("setOutput")(channel, output);
        play();
    }
    // The editor converts volts to a code at 104857.5 codes per volt, so 2.0 V becomes 209715
    // (0x33333), and the registry packet carries it as 33 33 03.
    void setBias(nb::handle channel, nb::handle bias) {
        editor.get().attr("setBias")(channel, bias);
        play();
    }
    // The arguments go to the editor unconverted, in its positional order. Python callers know the
    // third one as timeLens, the name given where the method is bound.
    void setDynamicBias(nb::handle channel, nb::handle biases, nb::handle time_lens, nb::handle trigger_times) {
        editor.get().attr("setDynamicBias")(channel, biases, time_lens, trigger_times);
        play();
    }
    // The editor calls this operation setMode; the board's own name for it differs. No output
    // switch or level is passed, so those records are not set by this call.
    void setRunMode(nb::handle channel, nb::handle mode) {
        editor.get().attr("setMode")(channel, mode);
        play();
    }

private:
    // The board name is appended directly, so the text passed in has to end with a space.
    void info(const char* what) const { log("info", what + host_text()); }

    // Readback cycles first, so a count the 16-bit field refuses fails before the mode is written;
    // a refused value leaves the request builder as it was, and no mode waits for the next reset.
    void write_readback_request(nb::handle readback_mode, nb::handle readback_cycles) {
        // Looked up through the Python attribute on each call, so a builder that a script has put
        // in its place is the one that gets used.
        nb::object tamsel = editor.get().attr("tamsel");
        // Stays empty when the builder is not a C++ Generator. The two setters still run in that
        // case, but there is no guard to undo the first write if the second one fails.
        std::optional<infrastructure::PayloadGuard> guard;
        infrastructure::Generator* builder = nullptr;
        // try_cast reports a foreign type by returning false and does not raise. It can also
        // succeed with a null pointer when the attribute is None, hence the second test before the
        // pointer is dereferenced.
        if (nb::try_cast<infrastructure::Generator*>(tamsel, builder) && builder != nullptr) guard.emplace(*builder);
        tamsel.attr("setNumofcycles")(readback_cycles);
        tamsel.attr("setReadback")(readback_mode);
        // Reached once both setters have accepted their values. With cycles 5 and mode 300 the
        // cycles are written, the mode raises, and the guard is destroyed without commit, which
        // takes the 5 back out.
        if (guard) guard->commit();
    }

    // {"version": decimal text of byte 0, "count": bytes 1-4 as an unsigned little-endian number}
    static nb::dict reply_dict(nb::handle reply) {
        // A reply too short for its fields raises ValueError here, before the dict is built. Count
        // bytes 2C 01 00 00 give 0x12C = 300.
        const auto parsed = parse_reply(reply);
        nb::dict result;
        // The byte is turned into decimal digits, not into a character: 0x12 gives "18".
        result["version"] = nb::str(std::to_string(parsed.version).c_str());
        result["count"] = nb::int_(parsed.count());
        return result;
    }
};

constexpr const char* k_class_doc =
    "One VADE board of the current hardware: every setter records the change and plays "
    "it at once.\n\n"
    "Log lines at info level on the board's logger: \"Send memory option to {}\" after "
    "each memory packet, \"Send registry option to {}\" and \"Send reset option to {}\", "
    "each with the board name. A failed send is logged by Orrund.send, not raised.";

constexpr const char* k_module_doc =
    "One DC-bias (VADE) board of the current hardware.\n\n"
    "Dunbrel plays every setting at once: each setter records the change in the board's editor "
    "(Fennix, `_vade`), which compiles it, and the board sends the memory packets of a timed sequence "
    "and then the 17-byte registry packet of the channel. Reset and readback travel in the 7-byte "
    "packet. Channels are 1 to 8, levels in volts (-5 to 5), step lengths in ns (40-ns cycles).";

// The operations that send packets and read the board back.
void bind_packets(nb::class_<Dunbrel, src::bind::Orrund>& cls) {
    // reset and resetVADE are two Python names for one C++ method. With no arguments readback asks
    // for an immediate reply (mode 1). The none() markers let None reach the C++ code, where the
    // conversion decides about it.
    cls.def("memory", &Dunbrel::memory, nb::sig("def memory(self) -> None"),
            "Sends the 769-byte memory packets of the last compile, logging each.")
        .def("reg", &Dunbrel::reg, nb::sig("def reg(self) -> None"),
            "Sends the 17-byte registry packet (all zero when nothing was set since the last one).")
        .def("reset", &Dunbrel::reset, nb::sig("def reset(self) -> None"),
            "Sends the 7-byte packet with the reset flag; the editor keeps its records.")
        .def("readback", &Dunbrel::readback, "readback_mode"_a.none() = 1, "readback_cycles"_a.none() = 0,
            "timeout"_a.none() = 1,
            nb::sig("def readback(self, readback_mode: int = 1, readback_cycles: int = 0, timeout: float = 1) "
                    "-> dict[str, str | int] | None"),
            "Asks the board for its version and trigger count.\n\n"
            "Sends the 7-byte request and waits for the 70-byte reply. On the RPC (\"merrow\") transport the "
            "receive is registered before the request goes out and waits 3 s, whatever timeout says.\n\n"
            "Args:\n"
            "    readback_mode: 0 the board sends no reply, 1 it replies at once, 2 it replies after "
            "readback_cycles triggers.\n"
            "    readback_cycles: triggers counted in mode 2, 0 to 65535.\n"
            "    timeout: seconds to wait for the reply.\n"
            "Returns:\n"
            "    {\"version\": byte 0 as decimal text, \"count\": bytes 1-4 as an unsigned little-endian int}, "
            "or None when no reply came.\n"
            "Raises:\n"
            "    ValueError: readback_cycles outside -32768 to 65535 (\"值超出范围(0~65535)\"), or a reply "
            "too short for its fields; nothing is sent for a refused value.\n"
            "    AssertionError: readback_mode outside 0 to 255 (\"值超出范围(0~255)\").\n"
            "    TypeError: a value that is not a plain int, bytes or hex text.")
        .def("play", &Dunbrel::play, nb::sig("def play(self) -> None"),
            "Compiles the editor, sends the memory packets when it produced instructions, then the registry "
            "packet.\n\n"
            "Raises:\n"
            "    IndexError: a recorded sequence has fewer levels than step lengths; nothing is sent.")
        .def("resetVADE", &Dunbrel::reset, nb::sig("def resetVADE(self) -> None"),
            "Sends the 7-byte packet with the reset flag, as reset(); the editor keeps its records.");
}

// The setters: each records in the editor and plays at once.
void bind_setters(nb::class_<Dunbrel, src::bind::Orrund>& cls) {
    // The defaults make setOutput(3) switch channel 3 on and setBias(3) set it to 0 V, while
    // setRunMode has no default mode. The sequence defaults are empty tuples: a default value is
    // one object shared by all calls, and a tuple cannot be altered by one call for the next.
    cls.def("setOutput", &Dunbrel::setOutput, "channel"_a.none(), "output"_a.none() = true,
            nb::sig("def setOutput(self, channel: int, output: bool = True) -> None"),
            "Sets the output switch of a channel and plays; off sends the channel with mode 0.\n\n"
            "Args:\n"
            "    channel: 1 to 8; another channel is logged at info level and the setting skipped, and the play "
            "still runs: the 17-byte registry packet goes out (17 zero bytes when nothing is pending).\n"
            "    output: the switch, taken by its truth value.")
        .def("setBias", &Dunbrel::setBias, "channel"_a.none(), "bias"_a.none() = 0.0,
            nb::sig("def setBias(self, channel: int, bias: float = 0.0) -> None"),
            "Sets a static level in continuous mode and plays.\n\n"
            "Args:\n"
            "    channel: 1 to 8; another channel is logged at info level and the setting skipped, and the play "
            "still runs: the 17-byte registry packet goes out (17 zero bytes when nothing is pending).\n"
            "    bias: level in V, -5 to 5 (signed 20-bit DAC code, 104857.5 codes per volt).\n"
            "Raises:\n"
            "    ValueError: the level is outside about -5 V to 5 V; nothing is recorded or sent.\n"
            "    TypeError: bias is not a number.")
        .def("setDynamicBias", &Dunbrel::setDynamicBias, "channel"_a.none(), "biases"_a.none() = nb::tuple(),
            "timeLens"_a.none() = nb::tuple(), "trigger_times"_a.none() = 0,
            nb::sig("def setDynamicBias(self, channel: int, biases: typing.Iterable[float] = (), "
                    "timeLens: typing.Sequence[float] = (), trigger_times: int = 0) -> None"),
            "Sets a timed sequence in trigger mode and plays: memory packets (start byte: this channel), "
            "then the registry packet.\n\n"
            "The channel takes biases[k] at the start of step k and holds it for timeLens[k] ns; each delay "
            "is rounded to the nearest 40-ns cycle (25 MHz clock).\n\n"
            "Args:\n"
            "    channel: 1 to 8; another channel is logged at info level and the setting skipped, and the play "
            "still runs: the 17-byte registry packet goes out (17 zero bytes when nothing is pending).\n"
            "    biases: levels in V, -5 to 5 each; surplus levels are ignored.\n"
            "    timeLens: step lengths in ns, a list or tuple, one per step.\n"
            "    trigger_times: triggers to play the sequence for, 0 for no limit (up to 16777215).\n"
            "Raises:\n"
            "    ValueError: a level outside about -5 V to 5 V, a step length that is not finite or too long, "
            "or a trigger count the 24-bit field refuses.\n"
            "    IndexError: more step lengths than levels; nothing is recorded or sent.\n"
            "    TypeError: a level or step length that is not a number.")
        .def("setRunMode", &Dunbrel::setRunMode, "channel"_a.none(), "mode"_a.none(),
            nb::sig("def setRunMode(self, channel: int, mode: int) -> None"),
            "Sets the run mode of a channel and plays.\n\n"
            "Args:\n"
            "    channel: 1 to 8; another channel is logged at info level and the setting skipped, and the play "
            "still runs: the 17-byte registry packet goes out (17 zero bytes when nothing is pending).\n"
            "    mode: 0 disabled, 1 trigger mode, 2 continuous mode.\n"
            "Raises:\n"
            "    AssertionError: mode outside 0 to 255 (\"值超出范围(0~255)\").\n"
            "    ValueError: mode is text that is not one hex byte.\n"
            "    TypeError: mode is not a plain int, bytes or hex text.");
}

}  // namespace

// bind_board creates the class and hands it back, and the two functions then add this board's own
// methods. It is given the same editor names as the constructor uses.
SRC_MODULE(dunbrel, m) {
    m.doc() = k_module_doc;
    auto cls = vade::bind_board<Dunbrel>(m, "Dunbrel", k_editor_module, k_editor, k_class_doc);
    bind_packets(cls);
    bind_setters(cls);
}
