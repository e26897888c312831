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

using namespace nb::literals;

// Drives one board through an editor object that holds every setting, so the board class keeps no
// channel state of its own. Setters pass their arguments straight to the editor. The sending
// methods first have the editor fill its registry packet, through reg or reg_without_compile, and
// then fetch and send it; play also compiles and sends the memory packets before that. Compiling
// here does not use up the records, so repeated plays send the same settings until resetVADE()
// clears them.
constexpr const char* k_editor_module = "src.vade.fennaro";
constexpr const char* k_editor = "Fennaro";

// Adds only operations to VadeBoard. The editor is reached through Python attribute calls, so its
// methods are looked up by name at each call and their exceptions pass through to the caller.
class Grenlow : public VadeBoard {
public:
    // The base class is told by module and class name which editor to use; the same two constants
    // go to bind_board below, and the two places must agree.
    Grenlow(nb::handle host_in, nb::dict options) : VadeBoard(host_in, options, k_editor_module, k_editor) {}

    // Compiles nothing itself: it sends what the last compile left in the operation table, so
    // sequences recorded since then are not included.
    void memory() { send_memory(false); }

    // The editor checks and writes the fields before anything is sent. A delay of 300 raises in
    // the first call, and send_registry() is not reached. Recorded modes are checked here too, so
    // a bad value given to setRunMode earlier shows up at this point.
    void reg(nb::handle delay, nb::handle readback_mode, nb::handle readback_cycles) {
        editor.get().attr("reg")(delay, readback_mode, readback_cycles);
        send_registry();
    }

    void reset() {
        // Only the reset flag is passed, and the recorded channel settings are left out of this
        // packet. They stay in the editor, so the next play() sends them to the board again.
        editor.get().attr("reg_without_compile")(nb::arg("reset") = 1);
        send_registry();
    }

    // Writes a readback request into the packet, sends it by one of two routes, and turns the
    // reply into a dict. With readback_mode 0 the board does not answer, so the call waits out its
    // time limit and returns None.
    nb::object readback(nb::handle readback_mode, nb::handle readback_cycles) {
        editor.get().attr("reg_without_compile")(nb::arg("readback_mode") = readback_mode,
                                           nb::arg("readback_cycles") = readback_cycles);
        nb::object reply;
        // On a combined road, sending and waiting are one call that gives back the reply.
        // Otherwise they are separate steps, and the order of those steps matters.
        if (combined_road()) {
            reply = request_reply(editor.get().attr("getRegistryContent")());
        } else {
            // The expected reply is announced before the request goes out, because the board may
            // answer at once and the reply must find the expectation already in place.
            expect_reply(src::vade::k_readback_reply, nb::int_(1));
            send_registry();
            // Uses the same reply constant as expect_reply, so change both together. The 3 is the
            // time limit in seconds.
            reply = recv(nb::int_(src::vade::k_readback_reply), nb::int_(3));
        }
        // A missing reply is a normal outcome and ends here, before parse_reply, which raises
        // ValueError for data too short for its fields.
        if (reply.is_none()) return nb::none();
        // {"version": byte 0 as a number, "count": bytes 1-4 as received}
        const auto parsed = parse_reply(reply);
        // A reply that starts with the bytes 6, 0, 0, 0, 42 gives version 6 and count
        // b"\x00\x00\x00*". The count is handed over as raw bytes, so the caller decides how to
        // read it as a number.
        nb::dict result;
        result["version"] = nb::int_(parsed.version);
        // The length is passed explicitly because the count may contain zero bytes, which would
        // end a plain C string early. The bytes object holds its own copy, so it outlives parsed.
        result["count"] = nb::bytes(parsed.count_bytes.data(), parsed.count_bytes.size());
        return result;
    }

    // The memory packets go out before the registry packet. If compiling raises, neither is sent;
    // if reg() refuses a delay, readback value or recorded mode, the memory packets have already
    // gone.
    void play(nb::handle delay, nb::handle readback_mode, nb::handle readback_cycles) {
        // Passing false keeps the records after the compile, so a second play() without new
        // setters sends the same program. With no timed step there are no memory packets, and the
        // registry packet is still sent.
        compile_and_send_memory(false);
        reg(delay, readback_mode, readback_cycles);
    }

    // The counterpart of reset(): this clears the recorded settings and leaves the board
    // untouched, while reset() acts on the board and keeps the settings.
    void resetVADE() { editor.get().attr("reset")(); }

private:
    // Fetches the packet at the moment of sending, so each caller must have filled the editor's
    // fields just before. A failed send is logged and not raised, so returning from here does not
    // prove that the board received the packet.
    void send_registry() { send(editor.get().attr("getRegistryContent")()); }
};

constexpr const char* k_class_doc =
    "One VADE board of hardware 1.0: setters record, play sends.\n\n"
    "The settings stay recorded across plays until resetVADE(), so every play sends "
    "all of them again. The board writes no log line of its own; a failed send is "
    "logged by Orrund.send, not raised.";

constexpr const char* k_module_doc =
    "One DC-bias (VADE) board of hardware 1.0 (firmware generation \"v6\").\n\n"
    "Grenlow's setters only record in the board's editor (Fennaro, `_vade`); nothing reaches the board "
    "until play, reg, reset or readback sends the one 86-byte registry packet of all eight channels, "
    "which also carries the delay, the readback request and the reset flag. Channels are 1 to 8, levels "
    "in volts (-5 to 5), step lengths in ns (40-ns cycles).";

// The operations that send packets and read the board back.
void bind_packets(nb::class_<Grenlow, src::bind::Orrund>& cls) {
    // The second template argument makes Orrund the Python base class, so Orrund's bound methods
    // are inherited. The defaults differ on purpose of use: play() asks for no delay and no reply,
    // readback() asks for an immediate reply, and reg() requires all three values.
    cls.def("memory", &Grenlow::memory, nb::sig("def memory(self) -> None"),
            "Sends the 769-byte memory packets of the last compile (start byte 0).")
        .def("reg", &Grenlow::reg, "delay"_a.none(), "readback_mode"_a.none(), "readback_cycles"_a.none(),
            nb::sig("def reg(self, delay: int, readback_mode: int, readback_cycles: int) -> None"),
            "Sends the 86-byte registry packet of every channel's settings.\n\n"
            "Args:\n"
            "    delay: clock cycles the board waits after each trigger before it releases the level, 0 to "
            "255.\n"
            "    readback_mode: 0 no reply, 1 reply at once, 2 reply after readback_cycles triggers.\n"
            "    readback_cycles: triggers counted in mode 2, 0 to 65535.\n"
            "Raises:\n"
            "    AssertionError: delay, readback_mode or a recorded mode outside 0 to 255 "
            "(\"值超出范围(0~255)\"); nothing is sent.\n"
            "    ValueError: readback_cycles outside -32768 to 65535 (\"值超出范围(0~65535)\"); nothing is sent.\n"
            "    TypeError: a value that is not a plain int, bytes or hex text (a bool or float).")
        .def("reset", &Grenlow::reset, nb::sig("def reset(self) -> None"),
            "Sends the 86-byte packet with the reset flag only; the recorded settings stay.")
        .def("readback", &Grenlow::readback, "readback_mode"_a.none() = 1, "readback_cycles"_a.none() = 0,
            nb::sig("def readback(self, readback_mode: int = 1, readback_cycles: int = 0) "
                    "-> dict[str, int | bytes] | None"),
            "Asks the board for its version and trigger count, waiting up to 3 s for the 70-byte reply.\n\n"
            "Args:\n"
            "    readback_mode: 0 the board sends no reply, 1 it replies at once, 2 it replies after "
            "readback_cycles triggers.\n"
            "    readback_cycles: triggers counted in mode 2, 0 to 65535.\n"
            "Returns:\n"
            "    {\"version\": byte 0 as an int, \"count\": bytes 1-4 as received (4 bytes)}, or None when no "
            "reply came within 3 s.\n"
            "Raises:\n"
            "    AssertionError: readback_mode outside 0 to 255 (\"值超出范围(0~255)\").\n"
            "    ValueError: readback_cycles outside -32768 to 65535, or a reply too short for its fields.\n"
            "    TypeError: a value that is not a plain int, bytes or hex text.")
        .def("play", &Grenlow::play, "delay"_a.none() = 0, "readback_mode"_a.none() = 0,
            "readback_cycles"_a.none() = 0,
            nb::sig("def play(self, delay: int = 0, readback_mode: int = 0, readback_cycles: int = 0) -> None"),
            "Compiles every recorded sequence, sends the memory packets when there are instructions, then the "
            "registry packet. It never waits for a reply.\n\n"
            "Args:\n"
            "    delay: clock cycles the board waits after each trigger before it releases the level, 0 to "
            "255.\n"
            "    readback_mode: 0 no reply, 1 reply at once, 2 reply after readback_cycles triggers.\n"
            "    readback_cycles: triggers counted in mode 2, 0 to 65535.\n"
            "Raises:\n"
            "    IndexError: a recorded sequence has fewer levels than step lengths; nothing is sent.\n"
            "    AssertionError: delay, readback_mode or a recorded mode outside 0 to 255.\n"
            "    ValueError: readback_cycles outside -32768 to 65535.\n"
            "    TypeError: a value that is not a plain int, bytes or hex text.")
        .def("resetVADE", &Grenlow::resetVADE, nb::sig("def resetVADE(self) -> None"),
            "Returns the editor's settings to their initial values; sends nothing.");
}

// The setters: each only records in the editor.
void bind_setters(nb::class_<Grenlow, src::bind::Orrund>& cls) {
    // These methods do no checking of their own. Channel and level checks happen in the editor,
    // which logs a wrong channel and raises for a bad level. setRunMode forwards to the editor's
    // setMode, which accepts the mode as given; an invalid one raises only when the packet is
    // written.
    cls.def(
            "setOutput",
            [](Grenlow& b, nb::handle ch, nb::handle output) { b.editor.get().attr("setOutput")(ch, output); },
            "channel"_a.none(), "output"_a.none() = true,
            nb::sig("def setOutput(self, channel: int, output: bool = True) -> None"),
            "Records the output switch of a channel; the next play sends mode 0 for it while it is off.\n\n"
            "Args:\n"
            "    channel: 1 to 8; another channel is logged and nothing is recorded.\n"
            "    output: the switch, taken by its truth value.")
        .def(
            "setBias", [](Grenlow& b, nb::handle ch, nb::handle bias) { b.editor.get().attr("setBias")(ch, bias); },
            "channel"_a.none(), "bias"_a.none() = 0.0, nb::sig("def setBias(self, channel: int, bias: float = 0.0) -> None"),
            "Records a static level and continuous mode.\n\n"
            "Args:\n"
            "    channel: 1 to 8; another channel is logged and nothing is recorded.\n"
            "    bias: level in V, -5 to 5 (signed 20-bit DAC code, 104857.5 codes per volt).\n"
            "Raises:\n"
            "    ValueError: the level is outside about -5 V to 5 V; nothing is recorded.\n"
            "    TypeError: bias is not a number.")
        .def(
            "setDynamicBias",
            [](Grenlow& b, nb::handle ch, nb::handle biases, nb::handle time_lens) {
                // The step lengths are passed as the caller's own object, so changing that list
                // before play() changes what is compiled. The default empty tuples are created
                // once at binding and shared by all calls, which does no harm because tuples
                // cannot change; they record a sequence without steps.
                b.editor.get().attr("setDynamicBias")(ch, biases, time_lens);
            },
            "channel"_a.none(), "biases"_a.none() = nb::tuple(), "timeLens"_a.none() = nb::tuple(),
            nb::sig("def setDynamicBias(self, channel: int, biases: typing.Iterable[float] = (), "
                    "timeLens: typing.Sequence[float] = ()) -> None"),
            "Records a timed sequence and trigger mode; it plays on every trigger after the next play.\n\n"
            "The channel takes biases[k] at the start of step k and holds it for timeLens[k] ns; each delay "
            "is rounded to the nearest 40-ns cycle (25 MHz clock). There is no trigger count on this "
            "hardware.\n\n"
            "Args:\n"
            "    channel: 1 to 8; another channel is logged and nothing is recorded.\n"
            "    biases: levels in V, -5 to 5 each; surplus levels are ignored.\n"
            "    timeLens: step lengths in ns, a list or tuple, one per step; kept, not copied.\n"
            "Raises:\n"
            "    ValueError: a level outside about -5 V to 5 V, or a step length that is not finite or too "
            "long.\n"
            "    IndexError: more step lengths than levels; nothing is recorded.\n"
            "    TypeError: a level or step length that is not a number.")
        .def(
            "setRunMode", [](Grenlow& b, nb::handle ch, nb::handle mode) { b.editor.get().attr("setMode")(ch, mode); },
            "channel"_a.none(), "mode"_a.none(), nb::sig("def setRunMode(self, channel: int, mode: int) -> None"),
            "Records the run mode of a channel; a mode is checked when play writes it.\n\n"
            "Args:\n"
            "    channel: 1 to 8; another channel is logged and nothing is recorded.\n"
            "    mode: 0 disabled, 1 trigger mode, 2 continuous mode.");
}

}  // namespace

SRC_MODULE(grenlow, m) {
    m.doc() = k_module_doc;
    // Creates the Python class with what VADE boards share and returns it, so it must come before
    // the two calls that add this board's methods. No channel guard is put on the setters here,
    // since the editor applies its own.
    auto cls = vade::bind_board<Grenlow>(m, "Grenlow", k_editor_module, k_editor, k_class_doc);
    bind_packets(cls);
    bind_setters(cls);
}
