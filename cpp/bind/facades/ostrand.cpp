// src.ostrand: Ostrand, the script-facing facade of one VADE board. It builds a Dunbrel and, when the
// configured generation is "v6", a Grenlow for the same board in its place; it adds a logger named
// after the board, the readback handshake of open, a logged close, and forwards every other call.
#include "bind/common/errors.hpp"
#include "bind/common/gc.hpp"
#include "bind/common/loggers.hpp"
#include "bind/common/module.hpp"
#include "bind/common/objects.hpp"
#include "bind/common/script_slot.hpp"
#include "bind/facades/facade.hpp"

#include <nanobind/nanobind.h>

namespace nb = nanobind;
using namespace src::bind;

namespace {

// The facade's module: the board classes are looked up on it at construction (a test may replace them).
constexpr const char* k_module = "src.ostrand";
// The one generation text that selects a Grenlow. construct compares the board's version with it
// exactly, so any other text, "V6" included, keeps the Dunbrel.
constexpr const char* k_hardware_1_0 = "v6";

// Every member is the script's to replace, also while one of our calls runs its code: each is read
// with .get() into an owned value, afresh at each step as the facade's attribute stands then.
struct Ostrand {
    // construct fills all three. The methods reach handle only by attribute name, so a script may
    // put any object there that has the called methods; nothing may be assumed about its class
    // after construction.
    ScriptSlot host, logger, handle;

    // Hands each slot to the visitor by reference. A slot added to the struct has to be added to
    // this list as well, since a reference cycle through a slot left out would stay hidden from
    // whoever walks the objects here.
    template <class F>
    void for_each_object(F&& visit) {
        for (ScriptSlot* o : {&host, &logger, &handle}) visit(*o);
    }

    // The board is closed before anything is logged, so an exception from its close leaves the log
    // line unwritten: the line stands for a close that has returned.
    void close() {
        handle.get().attr("close")();
        // The logger is held from before the host's text, whose __str__ may rebind it.
        logger.get().attr("info")(nb::str(("设备[" + text_of(host.get()) + "]关闭").c_str()));
    }

    // Opens the board first, because a readback can only be asked of an open one. retry goes to
    // Python's own range, so 3 gives the attempts 0, 1 and 2, and 0 or a negative number gives
    // none. The range is built only when the handshake is wanted, so with a false try_readback the
    // value of retry is not looked at.
    void open(nb::handle try_readback, nb::handle retry) {
        handle.get().attr("open")();
        // Any object is accepted and judged by its truth. This return leaves the board open
        // without a check that it answers.
        if (!truth(try_readback)) return;
        const nb::object attempts = builtin_attr("range")(retry);
        // handle and logger are read from their slots here and not before, because the board's
        // open and the range call may have run script code that replaced them.
        if (readback_answers(handle.get(), attempts, logger.get())) return;
        // The close comes before the raise, so a caller who catches the error holds a closed
        // board. If the close itself raises, its exception is the one the caller sees and the next
        // line is not reached.
        close();
        raise_unreachable();
    }
};

// The generation is known only from a built board, so a Dunbrel is always made first and swapped
// for a Grenlow if its version asks for it. self is raw storage until the placement new at the
// end: nothing before that may touch it, and an exception on the way leaves no facade behind.
void construct(Ostrand* self, nb::handle host, nb::kwargs kwargs) {
    // The board and its editor log on the facade's logger, whatever logger the script passed.
    nb::dict options = facade_options(k_module, host, kwargs, nb::str("INFO"));
    // Read back from the options rather than from kwargs, so the facade keeps the very logger
    // object that the board class receives.
    nb::object logger = options["logger"];
    nb::object arguments = nb::make_tuple(host);
    // The class is fetched from the module at this moment, so a replacement assigned to the
    // module's attribute counts from the next construction on. The argument tuple and the options
    // are kept to build the Grenlow in the same way.
    nb::object handle = call_with(module_attr(k_module, "Dunbrel"), arguments, options);
    // equal is Python's ==, so a version that is not a text simply compares unequal and the
    // Dunbrel stays.
    if (handle.attr("version").equal(nb::str(k_hardware_1_0))) {
        // Two live transports on one board's local port would split its replies between them.
        handle.attr("close")();
        // The assignment drops this function's reference to the Dunbrel, which is already closed
        // by then.
        handle = call_with(module_attr(k_module, "Grenlow"), arguments, options);
    }
    // host arrives as a handle that owns nothing, so the facade takes a reference of its own;
    // logger and handle are owned objects already.
    new (self) Ostrand{nb::borrow(host), logger, handle};
}

constexpr const char* k_module_doc =
    "The facade of one DC-bias (VADE) board: Ostrand.\n\n"
    "It picks the board class by the configured generation (\"v6\", hardware 1.0: Grenlow, which records\n"
    "settings until play; otherwise Dunbrel, which plays each setting at once), adds the readback handshake\n"
    "and forwards the bias, output, run mode, play and reset operations. Channels are 1 to 8.";

constexpr const char* k_class_doc =
    "A VADE board of either hardware: handshake, bias, output, run mode, play, reset, readback.";

constexpr const char* k_init_doc = R"(Builds the facade and its board object for the board named `host`.

Args:
    host: the board's name in the configuration.
    **kwargs: board options: `log_level` (default "INFO"), `netif`, `netif_ip` and whatever the board
        classes take. A `logger` among them is replaced by the facade's logger, named after the board.

Raises:
    ValueError: when the logger factory makes no logger for `host` and that logger has no handlers;
        when `host` is not a board of the configuration; for a configuration value that cannot be
        right, named with its key (see Orrund).)";

constexpr const char* k_readback_doc = R"(Asks the board for its readback.

Returns:
    the readback dictionary, or None when no reply came.)";

// retry counts the attempts in all, not the repeats after a first one: 1 asks once, 3 asks at most
// three times.
constexpr const char* k_open_doc = R"(Opens the board and, when asked, checks that it answers a readback.

Args:
    try_readback: whether to perform the readback handshake.
    retry: readback attempts in all.

Raises:
    ConnectionError: "无法连接至设备, 驱动程序关闭" when no attempt got a reply. The board is closed
        first.)";

constexpr const char* k_close_doc = "Closes the board and logs \"设备[<host>]关闭\" at info level.";

// What every setter does with a channel outside 1 to 8, on either board class.
#define SRC_OSTRAND_CHANNEL_ARG                                                                              \
    "    channel: the channel 1 to 8. Another number is logged at info level (\"[<setter>]: \n"                 \
    "        通道值参数值[9]超出范围[1,8]，跳过过本次设置\") and the setting is skipped: nothing is recorded. A\n"    \
    "        Dunbrel still plays, so its 17-byte registry packet goes out with what was written since the\n"     \
    "        last one (17 zero bytes when nothing was); a Grenlow sends nothing.\n"

// By this text an off followed by an on leaves the channel in mode 0, because on does not bring
// the earlier mode back. The bias or the run mode has to be set again after it.
constexpr const char* k_set_output_doc =
    "Switches a channel's output; off sets the channel's mode 0, on leaves the mode as it is.\n\n"
    "A Dunbrel (every generation but \"v6\") plays at once; a Grenlow (\"v6\") only records it, and play()\n"
    "sends it.\n\n"
    "Args:\n" SRC_OSTRAND_CHANNEL_ARG
    "    output: the switch, taken by its truth value: True on, False off.\n\n"
    "Raises:\n"
    "    TypeError: a channel that does not compare with numbers (a text). Nothing is recorded or sent.";

// The 1e-6 in the formula matters at the upper end: 5 V gives 524287.5 - 1e-6, which rounds to
// 524287, while the bare half could round to 524288, one past the largest signed 20-bit code. At
// -5 V the value is -524287.500001 and rounds to -524288, the smallest code.
constexpr const char* k_set_bias_doc =
    "Sets a channel's static bias: the level, and continuous mode (2) for the channel.\n\n"
    "A Dunbrel (every generation but \"v6\") plays at once: the 17-byte registry packet of the channel\n"
    "goes out. A Grenlow (\"v6\", hardware 1.0) only records it; play() sends it with the other channels.\n\n"
    "Args:\n" SRC_OSTRAND_CHANNEL_ARG
    "    bias: the level in V, -5 to 5; it becomes the signed 20-bit DAC code round(bias * 104857.5 - 1e-6)\n"
    "        (5 V: 524287, -5 V: -524288). A skipped channel's level is not checked.\n\n"
    "Raises:\n"
    "    ValueError: a level outside about -5 V to 5 V (code outside -524288 to 524287). Nothing is\n"
    "        recorded or sent.\n"
    "    TypeError: a level that is not a number; a channel that does not compare with numbers (a\n"
    "        text). Nothing is recorded or sent.";

constexpr const char* k_set_dynamic_bias_doc =
    "Sets a channel's bias sequence, played on triggers (the channel goes to trigger mode).\n\n"
    "The channel takes biases[k] at the start of step k and holds it for timeLens[k] ns (rounded to\n"
    "40-ns cycles). A Dunbrel plays at once; a Grenlow only records it, and play() sends it.\n\n"
    "Args:\n" SRC_OSTRAND_CHANNEL_ARG
    "    biases: the levels in V, -5 to 5 each; surplus levels are ignored.\n"
    "    timeLens: each level's duration in ns.\n"
    "    *args, **kwargs: passed on; on a Dunbrel `trigger_times`, how many triggers the sequence plays\n"
    "        for (0: without limit). A Grenlow takes none (TypeError).\n\n"
    "Raises:\n"
    "    ValueError: a level outside about -5 V to 5 V; a duration that is not finite or too long. Nothing\n"
    "        is recorded or sent.\n"
    "    IndexError: more durations than levels. Nothing is recorded or sent.\n"
    "    TypeError: a level or duration that is not a number; a channel that does not compare with\n"
    "        numbers; any extra argument on a Grenlow.";

// The two boards report a bad mode at different times: a Dunbrel in this call, a Grenlow only in
// the later play().
constexpr const char* k_set_run_mode_doc =
    "Sets a channel's run mode.\n\n"
    "A Dunbrel plays at once; a Grenlow only records it, and play() checks and sends it.\n\n"
    "Args:\n" SRC_OSTRAND_CHANNEL_ARG
    "    mode: 0 disabled, 1 trigger mode, 2 continuous mode.\n\n"
    "Raises:\n"
    "    AssertionError: on a Dunbrel, a mode outside 0 to 255 (\"值超出范围(0~255)\"). Nothing is sent.\n"
    "    ValueError: on a Dunbrel, a text mode that is not one hex byte. Nothing is sent.\n"
    "    TypeError: a channel that does not compare with numbers; on a Dunbrel, a mode that is not a\n"
    "        plain int, bytes or hex text (a bool or float).";

#undef SRC_OSTRAND_CHANNEL_ARG

constexpr const char* k_play_doc = "Makes the board play its settings (a Grenlow sends what it recorded).";

constexpr const char* k_reset_doc = "Sends the board's reset.";

}  // namespace

SRC_MODULE(ostrand, m) {
    m.doc() = k_module_doc;
    // Both classes become attributes of this module because construct looks them up here by name.
    // A failing import of either board module makes the import of this one fail too.
    m.attr("Grenlow") = nb::module_::import_("src.vade.grenlow").attr("Grenlow");
    m.attr("Dunbrel") = nb::module_::import_("src.vade.dunbrel").attr("Dunbrel");
    bind_logger_factory(m);

    using namespace nb::literals;
    // dynamic_attr lets scripts hang attributes of their own on a facade. The collector slots are
    // needed because a logger or board object may refer back to the facade, a cycle that reference
    // counts alone never free.
    nb::class_<Ostrand>(m, "Ostrand", nb::dynamic_attr(), nb::type_slots(gc_slots<Ostrand>()), k_class_doc)
        .def("__init__", &construct, "host"_a.none(), "kwargs"_a,
             nb::sig("def __init__(self, host: str, **kwargs) -> None"), k_init_doc)
        .def_rw("host", &Ostrand::host, any_value(), "The board's name in the configuration (str).")
        .def_rw("logger", &Ostrand::logger, any_value(), "The facade's logger, shared with the board.")
        .def_rw("handle", &Ostrand::handle, any_value(), "The board object (Dunbrel, or Grenlow on \"v6\").")
        .def("readback", [](Ostrand& o) { return o.handle.get().attr("readback")(); },
             nb::sig("def readback(self) -> dict[str, typing.Any] | None"), k_readback_doc)
        .def("open", &Ostrand::open, "try_readback"_a.none() = true, "retry"_a.none() = 3,
             nb::sig("def open(self, try_readback: bool = True, retry: int = 3) -> None"), k_open_doc)
        .def("close", &Ostrand::close, k_close_doc)
        .def(
            "setOutput", [](Ostrand& o, nb::handle ch, nb::handle output) { o.handle.get().attr("setOutput")(ch, output); },
            "channel"_a.none(), "output"_a.none() = true,
            nb::sig("def setOutput(self, channel: int, output: bool = True) -> None"), k_set_output_doc)
        .def(
            "setBias", [](Ostrand& o, nb::handle ch, nb::handle bias) { o.handle.get().attr("setBias")(ch, bias); },
            "channel"_a.none(), "bias"_a.none() = 0.0,
            nb::sig("def setBias(self, channel: int, bias: float = 0.0) -> None"), k_set_bias_doc)
        .def(
            "setDynamicBias",
            [](Ostrand& o, nb::handle ch, nb::handle biases, nb::handle time_lens, nb::args more, nb::kwargs options) {
                // The named parameters and the extras are joined into one positional list, in the
                // order of the signature: (3, [1.0], [400], 7) arrives at the board unchanged. A
                // call with the channel alone passes on two empty tuples, so the board does not
                // use defaults of its own for them.
                nb::list positional;
                for (nb::handle item : {ch, biases, time_lens}) positional.append(item);
                for (nb::handle item : more) positional.append(item);
                // Keywords travel separately and keep their names, so trigger_times reaches a
                // Dunbrel as a keyword. Whether extras are accepted is left to the board's own
                // method.
                call_with(o.handle.get().attr("setDynamicBias"), nb::tuple(positional), options);
            },
            "channel"_a.none(), "biases"_a.none() = nb::tuple(), "timeLens"_a.none() = nb::tuple(), "args"_a,
            "kwargs"_a,
            nb::sig("def setDynamicBias(self, channel: int, biases: typing.Sequence[float] = (), "
                    "timeLens: typing.Sequence[float] = (), *args, **kwargs) -> None"),
            k_set_dynamic_bias_doc)
        .def(
            "setRunMode", [](Ostrand& o, nb::handle ch, nb::handle mode) { o.handle.get().attr("setRunMode")(ch, mode); },
            "channel"_a.none(), "mode"_a.none(), nb::sig("def setRunMode(self, channel: int, mode: int) -> None"),
            k_set_run_mode_doc)
        .def("play", [](Ostrand& o) { o.handle.get().attr("play")(); }, k_play_doc)
        .def("reset", [](Ostrand& o) { o.handle.get().attr("reset")(); }, k_reset_doc);
}
