// src.vade.fennix: the editor of a current VADE board (eight independent channels). It records
// each setter in its channel lists and writes the 17-byte registry packet; compile() turns the
// timed sequences into the operation table and consumes the records.
#include "bind/common/toolkit.hpp"
#include "bind/shared/vade/editor.hpp"

#include <nanobind/nanobind.h>

namespace src::bind::vade {

namespace {

// Two stores are kept in step here: channel lists that remember every channel, and a Calvent
// builder whose fields describe one channel at a time. A setter checks its input, writes the
// builder and updates the lists, with setBias, setDynamicBias and setOutput reaching the mode
// through checked_set_mode. The lists feed makeTimeTable() and compile(), which both clear them,
// while getRegistryContent() empties the builder. A caller therefore fetches the registry packet
// after setting one channel and before setting the next, and compiles once after the timed
// sequences are set.
constexpr const char* k_module = "src.vade.fennix";

// Adds to the shared editor state what this board needs on its own: a start byte for memory
// packets that follows the channel, and a separate builder for the reset/readback packet. The
// channel lists, the registry builder and the operation table live in EditorState.
struct Fennix : EditorState {
    // Held as a Python object, and not one of the five records, so compile() and reset() leave it
    // alone. After setDynamicBias on channel 2 and then on channel 5 it is 5, and the memory
    // packets start with that byte even though the table covers both channels.
    ScriptSlot single_channel;
    ScriptSlot tamsel;

    // If an import or a builder's constructor throws, the exception leaves the constructor and C++
    // destroys the base and the slots already built, so no half-made editor remains.
    explicit Fennix(nb::dict options) {
        channels_count = nb::int_(8);
        single_channel = nb::int_(1);
        reset();
        // The same options dict goes to both builders and to the logger factory, so an option
        // meant for one of them is seen by the others too.
        calvent = make_builder("src.vade.calvent", "Calvent", options);
        tamsel = make_builder("src.vade.tamsel", "Tamsel", options);
        // The trailing call creates an instance of the class that was looked up by name. Unlike
        // the two builders, the table receives none of the options.
        opt_table = module_attr("src.vade.brassok", "Brassok")();
        logger = make_editor_logger(k_module, options);
    }

    // Walks the Python references the editor holds, the shared ones first. A new ScriptSlot member
    // must be visited here as well, or code that relies on this walk will miss it. The visitor is
    // passed on as an lvalue because it is used several times; forwarding it could leave a
    // moved-from object for the later calls.
    template <class F>
    void for_each_object(F&& visit) {
        EditorState::for_each_object(visit);
        visit(single_channel);
        visit(tamsel);
    }

    // The builder writes of a mode change; the record follows once both are written.
    void setMode(nb::handle ch, nb::handle mode) {
        // The channel is written before the mode has been accepted, so the guard must exist first.
        // With setMode(3, 300) the packet already names channel 3 when write_mode raises; commit()
        // is not reached, the packet goes back to its earlier content, and record() is not reached
        // either, so the mode list keeps its old entry.
        RegistryGuard guard(calvent.get());
        calvent.get().attr("setChannel")(ch);
        write_mode(calvent.get(), ch, mode, nb::make_tuple(mode));
        guard.commit();
        record(modes.get(), ch, mode);
    }

    // setMode as the decorated method runs it: through the channel check.
    void checked_set_mode(nb::handle self, nb::handle ch, int mode) {
        // The guards added at binding time sit on the Python methods, and a direct C++ call to
        // setMode would bypass them, so the check is repeated here. A refused channel raises
        // nothing: the mode is skipped and the calling setter goes on with its next statement. The
        // mode becomes a Python int because setMode works on handles.
        if (channel_allowed(self, ch, nb::str("setMode"))) setMode(ch, nb::int_(mode));
    }

    // Converts the level, sets continuous mode, then stores the code in both the list and the
    // packet. Conversion comes first because it is the step that rejects a bad level: setBias(3,
    // 9.0) raises while channel 3 still has its previous mode and code.
    void setBias(nb::handle self, nb::handle ch, nb::handle bias) {
        nb::object code = checked_bias_code(bias);  // before anything is recorded or written
        checked_set_mode(self, ch, 2);
        record(biases.get(), ch, code);
        // The packet has a single bias field beside its single channel field, so this code belongs
        // to the channel that checked_set_mode has just written. Setting channel 1 and then
        // channel 2 without fetching the packet in between leaves only channel 2 in it, although
        // the lists hold both.
        calvent.get().attr("setBias")(code);
    }

    // Works in three stages: validate the sequence, write the packet under a guard, then update
    // the records. Each stage starts only when the one before has succeeded, which is what keeps a
    // refused call from leaving a partial sequence behind.
    void setDynamicBias(nb::handle self, nb::handle ch, nb::handle levels, nb::handle time_lens,
                        nb::handle trigger_times) {
        // Levels become DAC codes here, and the step lengths are checked against them. One level
        // with two step lengths raises IndexError at this point, before the guard exists, so there
        // is nothing to undo.
        nb::list codes = prepare_sequence(ch, levels, time_lens);
        RegistryGuard guard(calvent.get());
        // The trigger count goes first because it can still be refused. The guard restores the
        // packet but not the records, so setting the mode earlier would leave mode 1 recorded for
        // a sequence that was turned down.
        calvent.get().attr("setTriggerTimes")(trigger_times);
        checked_set_mode(self, ch, 1);
        // setMode has its own inner guard for channel and mode; this outer one also covers the
        // trigger count and is released once all three are in the packet.
        guard.commit();
        // borrow() takes a new reference, so the slot keeps the channel object alive after the
        // caller's argument is gone.
        single_channel = nb::borrow(ch);
        record(dynamic_biases.get(), ch, codes);
        // This is the caller's own list, while the codes are a new one. Appending a step length to
        // it after this call gives the next compile more steps than codes, which is how compile()
        // can raise IndexError although the lengths matched here.
        record(dynamic_time_lens.get(), ch, time_lens);
    }

    void setOutput(nb::handle self, nb::handle ch, nb::handle output) {
        // The truth value is taken before recording because an object's own truth test may raise;
        // the list then still has the old switch.
        const bool on = truth(output);
        record(outputs.get(), ch, output);
        // Only switching off touches the mode and the packet. After setBias(4, 1.0), setOutput(4,
        // False) and setOutput(4, True), the mode of channel 4 is still 0 while its bias code
        // stays recorded; another setBias or setMode is needed to run it again.
        if (!on) checked_set_mode(self, ch, 0);
    }

    // The reset comes last, so an exception while the table is built leaves the records in place.
    // For channel 2 with codes a and b and step lengths 80 and 120, the result is {0: {2: a}, 80:
    // {2: b}, 200: {}}: each key is the sum of the lengths before it, and the empty entry marks
    // the end.
    nb::dict makeTimeTable() {
        nb::dict table = time_table_dict(build_time_table());
        reset();
        return table;
    }
};

// Setters take self as a handle because the channel check needs the Python object and the work
// needs the C++ one. inst_ptr performs no type check, so self must be a constructed Fennix.
Fennix& editor(nb::handle self) { return *nb::inst_ptr<Fennix>(self); }


constexpr const char* k_module_doc =
    "Editor of a current DC-bias (VADE) board.\n\n"
    "Fennix keeps the state of the eight channels of one board (run mode, output switch, static bias, "
    "timed bias sequence) and builds the board's packets: the 17-byte registry packet of one channel "
    "(Calvent), the 7-byte reset/readback packet (Tamsel), and the 769-byte memory packets of the "
    "operation table (Brassok) that compile() fills. Levels are in volts and become signed 20-bit DAC "
    "codes (biasEncode); step lengths are in ns and become 40-ns cycles of the 25 MHz sequencing clock. "
    "The board class Dunbrel owns one editor and sends what it builds; the editor sends nothing.";

// The operation table and the packet builders, as the module shows them.
void import_builders(nb::module_& m) {
    // These imports run while this module is being imported, so a failure in one of the three
    // makes the import of this module fail too.
    nb::module_ brassok = nb::module_::import_("src.vade.brassok");
    nb::module_ calvent = nb::module_::import_("src.vade.calvent");
    nb::module_ tamsel = nb::module_::import_("src.vade.tamsel");
    // The names refer to the same objects as in their home modules. The Fennix constructor looks
    // its classes up in those modules, so rebinding a name here does not change what an editor
    // builds.
    for (const char* name : {"Brassok", "NOP", "OUTPUT", "DELAY", "FINAL"}) m.attr(name) = brassok.attr(name);
    for (const char* name : {"Calvent", "CHANNELBASE", "MODEBASE", "BIAS", "TRIGGER_TIMES"})
        m.attr(name) = calvent.attr(name);
    for (const char* name : {"Tamsel", "RESET", "NUMOFCYCLES", "READBACK"}) m.attr(name) = tamsel.attr(name);
}

// The constructor and the plain attributes.
void bind_construction(nb::class_<Fennix>& cls) {
    // nanobind has already allocated the instance, hence the placement new. Only keyword arguments
    // are accepted, and they are handed over as one dict without checking their names.
    cls.def(
            "__init__", [](Fennix* self, nb::kwargs options) { new (self) Fennix(options); }, nb::arg("kwargs"),
            nb::sig("def __init__(self, **kwargs: typing.Any) -> None"),
            "Creates the editor: every channel mode 0, output on, bias code 0, no timed sequence.\n\n"
            "Args:\n"
            "    **kwargs: options. logger: the editor's logger (absent or None: the factory's logger "
            "\"Fennix\"); log_level: level set on that logger, default \"INFO\". All options, these two "
            "included, also go to the Calvent and Tamsel builders.");
    bind_editor_state(cls);
    // Python code may also assign this attribute. A value such as 300 is not reported until the
    // first memory packet is requested, where it raises OverflowError.
    bind_plain_attribute(cls, "single_channel", &Fennix::single_channel, "int",
                         "Start byte of the memory packets (0 to 255): the channel of the latest setDynamicBias, "
                         "1 at first.");
    bind_plain_attribute(cls, "tamsel", &Fennix::tamsel, "src.vade.tamsel.Tamsel",
                         "Builder of the 7-byte reset/readback packet; the board writes its fields.");
}

// The setters (guarded by channelCheck once bound) and the reset of the records.
void bind_setters(nb::class_<Fennix>& cls) {
    // The lambda calls setMode without a channel check because guard_setters wraps the bound
    // method later. The none() marks let None through nanobind's argument matching, so the
    // editor's own checks answer it.
    cls.def(
            "setMode", [](nb::handle self, nb::handle ch, nb::handle mode) { editor(self).setMode(ch, mode); },
            nb::arg("ch").none(), nb::arg("mode").none(), nb::sig("def setMode(self, ch: int, mode: int) -> None"),
            "Sets the run mode of a channel: writes channel and mode into the registry packet and records it.\n\n"
            "A refused mode leaves the packet and the records as they were.\n\n"
            "Args:\n"
            "    ch: channel 1 to 8, by position.\n"
            "    mode: 0 disabled, 1 trigger mode, 2 continuous mode (any byte 0 to 255 is written).\n"
            "Raises:\n"
            "    AssertionError: mode outside 0 to 255 (\"值超出范围(0~255)\").\n"
            "    TypeError: mode is not a plain int, bytes or hex text (a bool or float).\n"
            "    ValueError: mode is text that is not one hex byte.")
        .def(
            "setBias", [](nb::handle self, nb::handle ch, nb::handle bias) { editor(self).setBias(self, ch, bias); },
            nb::arg("ch").none(), nb::arg("bias").none(), nb::sig("def setBias(self, ch: int, bias: float) -> None"),
            "Sets a static level: continuous mode (2) with the level's bias code, written into the registry "
            "packet and recorded.\n\n"
            "Args:\n"
            "    ch: channel 1 to 8, by position.\n"
            "    bias: level in V, -5 to 5 (signed 20-bit DAC code, see biasEncode).\n"
            "Raises:\n"
            "    ValueError: the level is outside about -5 V to 5 V; nothing is recorded or written.\n"
            "    TypeError: bias is not a number.")
        .def(
            "setDynamicBias",
            [](nb::handle self, nb::handle ch, nb::handle biases, nb::handle time_lens, nb::handle trigger_times) {
                // self is used twice: unwrapped to reach the C++ editor, and as the Python object
                // for the channel check inside.
                editor(self).setDynamicBias(self, ch, biases, time_lens, trigger_times);
            },
            nb::arg("ch").none(), nb::arg("biases").none(), nb::arg("time_lens").none(),
            nb::arg("trigger_times").none() = 0,
            nb::sig("def setDynamicBias(self, ch: int, biases: list[float] | tuple[float, ...], "
                    "time_lens: list[float] | tuple[float, ...], trigger_times: int = 0) -> None"),
            "Sets a timed sequence: trigger mode (1), the trigger count and the channel are written into the "
            "registry packet, the levels and step lengths recorded for the next compile().\n\n"
            "The channel takes biases[k] at the start of step k and holds it for time_lens[k] ns; each delay "
            "is rounded to the nearest 40-ns cycle when compiled. The channel becomes single_channel, the start "
            "byte of the memory packets. A refused sequence records and writes nothing.\n\n"
            "Args:\n"
            "    ch: channel 1 to 8, by position.\n"
            "    biases: levels in V, -5 to 5 each (any iterable); surplus levels are ignored.\n"
            "    time_lens: step lengths in ns, one per step (at most 2^48 ns in all); the list or tuple is "
            "kept, not copied.\n"
            "    trigger_times: triggers to play the sequence for, 0 for no limit (24-bit field, up to "
            "16777215).\n"
            "Raises:\n"
            "    ValueError: a level outside about -5 V to 5 V, a step length that is not finite or too long, "
            "or a trigger count the 24-bit field refuses.\n"
            "    IndexError: more step lengths than levels (\"timed sequence has 1 levels for 2 step "
            "lengths\").\n"
            "    TypeError: a level or step length that is not a number, or a trigger count that is not a "
            "plain int.")
        .def(
            "setOutput",
            [](nb::handle self, nb::handle ch, nb::handle output) { editor(self).setOutput(self, ch, output); },
            nb::arg("ch").none(), nb::arg("output").none(), nb::sig("def setOutput(self, ch: int, output: bool) -> None"),
            "Records the output switch of a channel; switching it off also sets mode 0 (disabled).\n\n"
            "Switching it on again writes nothing: the mode is not restored.\n\n"
            "Args:\n"
            "    ch: channel 1 to 8, by position.\n"
            "    output: the switch, taken by its truth value and recorded unconverted.")
        .def(
            "reset", [](Fennix& e) { e.reset(); }, nb::sig("def reset(self) -> None"),
            "Returns the five channel records to their initial values (mode 0, output on, bias code 0, no "
            "sequence); builders, operation table and single_channel stay.");
}

// The time table and the compile into the operation table.
void bind_compilation(nb::class_<Fennix>& cls) {
    // Both methods here consume the records, so they are alternatives after one round of setters.
    // Calling makeTimeTable() first leaves compile() without any step: it returns False and
    // opt_table is empty.
    cls.def("makeTimeTable", &Fennix::makeTimeTable,
            nb::sig("def makeTimeTable(self) -> dict[float, dict[int, int]]"),
            "The time table of all timed sequences, then reset().\n\n"
            "Returns:\n"
            "    A dict in insertion order: start time in ns (int when the step lengths are ints) -> "
            "{channel: bias code} of the channels that change then; the end time of the longest sequence maps "
            "to {}. Empty when no channel has a step.\n"
            "Raises:\n"
            "    IndexError: a recorded sequence has fewer levels than step lengths (the records stay).")
        .def(
            "compile", [](Fennix& e) { return e.compile(true); }, nb::sig("def compile(self) -> bool"),
            "Rebuilds opt_table from the timed sequences and consumes the records.\n\n"
            "The program: NOP; for each time in ascending order its DELAY instructions (40-ns cycles, at most "
            "0xFFFFF each), the codes of the channels that change and one OUTPUT mask; FINAL.\n\n"
            "Returns:\n"
            "    True when the table holds instructions, False when no channel had a step (opt_table empty).\n"
            "Raises:\n"
            "    IndexError: a recorded sequence has fewer levels than step lengths; opt_table is empty and the "
            "records stay until that channel gets a new sequence or reset().");
}

// The packets the board sends.
void bind_packets(nb::class_<Fennix>& cls) {
    // Reading the memory bytes leaves the table as it is, whereas the registry and reset getters
    // empty their builders, so a second call without new writes gives a packet of zeros. As an
    // example of the packet split, 300 instructions make two packets: 256 in the first, and in the
    // second 44 instructions (132 bytes) followed by 636 zero bytes.
    cls.def(
            "getMemroyContent", [](const Fennix& e) { return e.memory_content(); },
            nb::sig("def getMemroyContent(self) -> bytes"),
            "The instruction bytes of the last compile (3 bytes per instruction, little-endian).")
        .def(
            "memroyContentIter", [](nb::handle self) { return memory_packets(self, false); },
            nb::sig("def memroyContentIter(self) -> typing.Iterator[bytes]"),
            "Lazy iterator of the 769-byte memory packets of the last compile.\n\n"
            "Each packet is the start byte (single_channel when the first packet is requested) and 256 "
            "instructions (768 bytes), the last one filled with zeros; an empty table gives none.\n\n"
            "Returns:\n"
            "    An iterator of bytes objects of 769 bytes.\n"
            "Raises:\n"
            "    OverflowError: (at the first packet) single_channel is outside 0 to 255.")
        .def(
            "getRegistryContent", [](Fennix& e) { return e.calvent.get().attr("getPayload")(); },
            nb::sig("def getRegistryContent(self) -> bytes"),
            "The 17-byte registry packet (channel, mode, bias code, trigger count); the builder is all zero "
            "afterwards.")
        .def(
            "getResetContent", [](Fennix& e) { return e.tamsel.get().attr("getPayload")(); },
            nb::sig("def getResetContent(self) -> bytes"),
            "The 7-byte reset/readback packet (reset flag, readback cycles, readback mode); the builder is all "
            "zero afterwards.");
}

}  // namespace

SRC_MODULE(fennix, m) {
    m.doc() = k_module_doc;
    import_builders(m);
    bind_logger_factory(m);
    bind_editor_functions(m);

    // The editor holds Python objects that may refer back to it, so the type carries garbage
    // collector slots that let such cycles be found. dynamic_attr also gives each instance a dict
    // for extra attributes.
    nb::class_<Fennix> cls(m, "Fennix", nb::dynamic_attr(), nb::type_slots(gc_slots<Fennix>()),
                           "Editor of a current VADE board: channel records, registry and reset packets, "
                           "operation table.\n\n"
                           "Channels are numbered 1 to 8. The four setters are guarded by channelCheck: another "
                           "channel is logged at info level and the call does nothing. A compile consumes the "
                           "records: each compile() turns the timed sequences set since the last one into the "
                           "operation table and resets the channel records.");
    bind_construction(cls);
    bind_setters(cls);
    bind_compilation(cls);
    bind_packets(cls);
    // Must follow bind_setters, since it works on methods that are already bound. A new setter
    // that takes a channel has to be named in this list to get the check; reset, compile and the
    // getters take no channel and stay out of it.
    guard_setters(cls, {"setMode", "setBias", "setDynamicBias", "setOutput"});
}

}  // namespace src::bind::vade
