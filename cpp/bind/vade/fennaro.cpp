// src.vade.fennaro: the editor of VADE boards of hardware 1.0. The setters only record; reg()
// writes the whole 86-byte registry packet for all channels at once, and the records survive
// compilation until reset().
#include "bind/common/toolkit.hpp"
#include "bind/shared/vade/editor.hpp"

#include <nanobind/nanobind.h>

namespace src::bind::vade {

namespace {

// Handed to the logger factory together with the caller's options.
constexpr const char* k_module = "src.vade.fennaro";

// Registry field offsets (src.vade.yarrel).
constexpr std::int64_t k_readback = 8;
// Memory start address in the registry packet; reg() sets it to 0 on each call.
constexpr std::int64_t k_adr_mem = 9;
// A byte offset, not an op code: the operation table's DELAY has the value 13 and lives in
// src.vade.brassok.
constexpr std::int64_t k_delay_field = 10;
// A two-byte field at offsets 35 and 36, written with setDoubleBytes, which is why the reset flag
// follows at 37.
constexpr std::int64_t k_cycles = 35;
constexpr std::int64_t k_reset = 37;

// Adds the one-packet-for-all-channels behaviour to EditorState, which supplies the records, the
// builder slot, the operation table and the logger. Data takes two separate roads: static levels
// and modes go from the records through reg() into the builder, and timed sequences go through
// compile() into opt_table. Neither road runs the other, so a timed sequence needs both calls
// before its packets are complete.
struct Fennaro : EditorState {
    // Construction and reset() share the same code for the channel records, so a new editor and a
    // reset one start alike. The builder, table and logger are created here alone, and reset()
    // leaves them standing.
    explicit Fennaro(nb::dict options) {
        channels_count = nb::int_(8);
        reset();
        // The slot is called calvent, but in this editor it holds a Yarrel, whose packet covers
        // all channels. The options go to it whole, including those meant for the logger.
        calvent = make_builder("src.vade.yarrel", "Yarrel", options);
        opt_table = module_attr("src.vade.brassok", "Brassok")();
        logger = make_editor_logger(k_module, options);
    }

    // setBias and setDynamicBias set the mode from C++ and so bypass the guarded Python setMode.
    // This method repeats the channel check under that name, and a channel that fails it leaves
    // the mode record unchanged.
    void checked_set_mode(nb::handle self, nb::handle ch, int mode) {
        if (channel_allowed(self, ch, nb::str("setMode"))) record(modes.get(), ch, nb::int_(mode));
    }

    void setBias(nb::handle self, nb::handle ch, nb::handle bias) {
        // Converted before the first record is touched: a level that is out of range or not a
        // number raises here, and the earlier bias and mode both stay. 2.0 V becomes code 209715.
        nb::object code = checked_bias_code(bias);
        record(biases.get(), ch, code);
        // A static level brings continuous mode (2) with it, and so ends a trigger mode set
        // earlier. The timed sequence stays recorded, however, and the next compile() still
        // includes it.
        checked_set_mode(self, ch, 2);
    }

    void setDynamicBias(nb::handle self, nb::handle ch, nb::handle levels, nb::handle time_lens) {
        // Checks the whole sequence and converts its levels before anything is recorded, so a bad
        // last step cannot leave half a sequence behind.
        nb::list codes = prepare_sequence(ch, levels, time_lens);
        record(dynamic_biases.get(), ch, codes);
        // The caller's own object is stored while the codes are a separate list. A step length
        // appended to it afterwards has no matching code, and the next compile() raises
        // IndexError.
        record(dynamic_time_lens.get(), ch, time_lens);
        // Trigger mode (1) replaces the mode, but the static bias record is left as it is; reg()
        // sends that older code beside mode 1.
        checked_set_mode(self, ch, 1);
    }

    // READBACK, CYCLES and RESET, in this order.
    void write_status(nb::handle readback_mode, nb::handle readback_cycles, nb::handle reset_flag) {
        // The order decides which error the caller sees when several values are bad. Earlier
        // writes are not undone here: both callers hold a RegistryGuard for that.
        calvent.get().attr("setField")(k_readback, readback_mode);
        calvent.get().attr("setDoubleBytes")(k_cycles, readback_cycles);
        calvent.get().attr("setField")(k_reset, reset_flag);
    }

    void reg(nb::handle delay, nb::handle readback_mode, nb::handle readback_cycles, nb::handle reset_flag) {
        // Has to exist before the first write. If a later field is refused, the guard is destroyed
        // without commit and the packet returns to its state before the call.
        RegistryGuard guard(calvent.get());
        calvent.get().attr("setField")(k_adr_mem, 0);
        const std::int64_t n = channel_count();
        // Modes are written for the whole board before any bias, so a bad recorded mode, which
        // setMode accepts unchecked, raises here first.
        for (std::int64_t k = 0; k < n; ++k) {
            nb::object index = nb::int_(k);
            // The switch is recorded as the caller gave it and read by truth value here, so 0,
            // None and an empty text count as off.
            const bool on = truth(outputs.get()[index]);
            // A channel whose output is off goes out disabled; its recorded mode is kept.
            nb::object mode = on ? nb::object(modes.get()[index]) : nb::object(nb::int_(0));
            // write_mode takes the channel number from 1, while the bias loop below passes the
            // index from 0. For k = 2 the calls receive 3 and 2, and both mean channel 3.
            write_mode(calvent.get(), nb::int_(k + 1), mode, nb::make_tuple(index, mode));
        }
        // Bias codes are written for channels that are off as well; mode 0 is what disables those,
        // not a zero level.
        for (std::int64_t k = 0; k < n; ++k) {
            nb::object index = nb::int_(k);
            calvent.get().attr("setBias")(index, nb::object(biases.get()[index]));
        }
        calvent.get().attr("setField")(k_delay_field, delay);
        write_status(readback_mode, readback_cycles, reset_flag);
        // The writes become final here, so a packet is either updated in full or not at all.
        guard.commit();
    }

    // Leaves modes, biases, address and delay as the builder holds them. Straight after
    // getRegistryContent those are zeros, so a readback request built with this call alone carries
    // mode 0 for the channels. Call reg() with the same status values when the recorded modes have
    // to go out too.
    void reg_without_compile(nb::handle readback_mode, nb::handle readback_cycles, nb::handle reset_flag) {
        RegistryGuard guard(calvent.get());
        write_status(readback_mode, readback_cycles, reset_flag);
        guard.commit();
    }
};

// Gives the C++ editor behind a Python object. It serves the setters that need both: the editor
// for its records and the object itself for the channel check.
Fennaro& editor(nb::handle self) { return *nb::inst_ptr<Fennaro>(self); }


constexpr const char* k_module_doc =
    "Editor of a DC-bias (VADE) board of hardware 1.0.\n\n"
    "Fennaro keeps the state of the eight channels (run mode, output switch, static bias, timed bias "
    "sequence) and builds the board's packets: the one 86-byte registry packet of all channels "
    "(Yarrel), which also carries the delay, the readback request and the reset flag, and the 769-byte "
    "memory packets of the operation table (Brassok). The setters only record; the records survive "
    "every compile until reset(). Levels are in volts and become signed 20-bit DAC codes (biasEncode); "
    "step lengths are in ns and become 40-ns cycles of the 25 MHz sequencing clock. The board class "
    "Grenlow owns one editor and sends what it builds.";

// The operation table and the packet builders, as the module shows them.
void import_builders(nb::module_& m) {
    // Both name lists contain DELAY and the later assignment wins. With the loops swapped, the
    // module's DELAY would be the op code 13 in place of the field offset 10. The op code remains
    // available from src.vade.brassok.
    nb::module_ brassok = nb::module_::import_("src.vade.brassok");
    nb::module_ yarrel = nb::module_::import_("src.vade.yarrel");
    for (const char* name : {"Brassok", "NOP", "OUTPUT", "DELAY", "FINAL"}) m.attr(name) = brassok.attr(name);
    // Here DELAY is the registry packet's delay field, as the registry module names it.
    for (const char* name : {"Yarrel", "ADRMEM", "DELAY", "READBACK", "CYCLES", "RESET"})
        m.attr(name) = yarrel.attr(name);
}

// The constructor and the plain attributes.
void bind_construction(nb::class_<Fennaro>& cls) {
    // The editor is constructed in the storage nanobind supplies. Any keyword is accepted at this
    // point; an unsuitable one is refused, if at all, by the builder or the logger factory during
    // construction.
    cls.def(
            "__init__", [](Fennaro* self, nb::kwargs options) { new (self) Fennaro(options); }, nb::arg("kwargs"),
            nb::sig("def __init__(self, **kwargs: typing.Any) -> None"),
            "Creates the editor: every channel mode 0, output on, bias code 0, no timed sequence.\n\n"
            "Args:\n"
            "    **kwargs: options. logger: the editor's logger (absent or None: the factory's logger "
            "\"Fennix\"); log_level: level set on that logger, default \"INFO\". All options, these two "
            "included, also go to the Yarrel builder.");
    // Adds the attributes that come from EditorState rather than from this class.
    bind_editor_state(cls);
}

// The setters (guarded by channelCheck once bound) and the reset of the records.
void bind_setters(nb::class_<Fennaro>& cls) {
    // Bound here without a channel check; guard_setters wraps the four setters at the end of
    // module setup. setMode and setOutput store the value as it is, so setMode(2, 300) succeeds
    // and the AssertionError comes later from reg(). The two bias setters check and convert first.
    // reset takes no channel and is not wrapped.
    cls.def(
            "setMode", [](Fennaro& e, nb::handle ch, nb::handle mode) { Fennaro::record(e.modes.get(), ch, mode); },
            nb::arg("ch").none(), nb::arg("mode").none(), nb::sig("def setMode(self, ch: int, mode: int) -> None"),
            "Records the run mode of a channel; nothing is checked until reg() writes it.\n\n"
            "Args:\n"
            "    ch: channel 1 to 8, by position.\n"
            "    mode: 0 disabled, 1 trigger mode, 2 continuous mode.")
        .def(
            "setBias", [](nb::handle self, nb::handle ch, nb::handle bias) { editor(self).setBias(self, ch, bias); },
            nb::arg("ch").none(), nb::arg("bias").none(), nb::sig("def setBias(self, ch: int, bias: float) -> None"),
            "Records a static level and continuous mode (2) for a channel.\n\n"
            "Args:\n"
            "    ch: channel 1 to 8, by position.\n"
            "    bias: level in V, -5 to 5 (signed 20-bit DAC code, see biasEncode).\n"
            "Raises:\n"
            "    ValueError: the level is outside about -5 V to 5 V; nothing is recorded.\n"
            "    TypeError: bias is not a number; nothing is recorded.")
        .def(
            "setDynamicBias",
            [](nb::handle self, nb::handle ch, nb::handle biases, nb::handle time_lens) {
                // The object is passed twice in effect: editor(self) to reach the records, and
                // self for the channel check made when the mode is set.
                editor(self).setDynamicBias(self, ch, biases, time_lens);
            },
            nb::arg("ch").none(), nb::arg("biases").none(), nb::arg("time_lens").none(),
            nb::sig("def setDynamicBias(self, ch: int, biases: list[float] | tuple[float, ...], "
                    "time_lens: list[float] | tuple[float, ...]) -> None"),
            "Records a timed sequence and trigger mode (1) for a channel.\n\n"
            "The channel takes biases[k] at the start of step k and holds it for time_lens[k] ns; each delay "
            "is rounded to the nearest 40-ns cycle when compiled. A refused sequence records nothing.\n\n"
            "Args:\n"
            "    ch: channel 1 to 8, by position.\n"
            "    biases: levels in V, -5 to 5 each (any iterable); surplus levels are ignored.\n"
            "    time_lens: step lengths in ns, one per step (at most 2^48 ns in all); the list or tuple is "
            "kept, not copied, so later changes to it reach the next compile.\n"
            "Raises:\n"
            "    ValueError: a level outside about -5 V to 5 V, or a step length that is not finite or too "
            "long.\n"
            "    IndexError: more step lengths than levels (\"timed sequence has 1 levels for 2 step "
            "lengths\").\n"
            "    TypeError: a level or step length that is not a number.")
        .def(
            "setOutput",
            [](Fennaro& e, nb::handle ch, nb::handle output) { Fennaro::record(e.outputs.get(), ch, output); },
            nb::arg("ch").none(), nb::arg("output").none(), nb::sig("def setOutput(self, ch: int, output: bool) -> None"),
            "Records the output switch of a channel; the recorded mode stays.\n\n"
            "reg() writes mode 0 for a channel whose switch is off, and its recorded mode again once it is on.\n\n"
            "Args:\n"
            "    ch: channel 1 to 8, by position.\n"
            "    output: the switch, taken by its truth value.")
        .def(
            "reset", [](Fennaro& e) { e.reset(); }, nb::sig("def reset(self) -> None"),
            "Returns the five channel records to their initial values (mode 0, output on, bias code 0, no "
            "sequence); builder, operation table and logger stay.");
}

// The time table and the compile into the operation table.
void bind_compilation(nb::class_<Fennaro>& cls) {
    // A sequence of 2.0 V and -2.0 V on channel 1 with step lengths 100 and 200 gives {0: {1:
    // 209715}, 100: {1: -209715}, 300: {}}: keys are running sums of the lengths, and the last one
    // marks the end. compile(false) keeps the records, so a second call rebuilds the same program
    // and does not append to it, and a sequence added for another channel is merged with those
    // already recorded.
    cls.def(
            "makeTimeTable", [](const Fennaro& e) { return e.time_table_dict(e.build_time_table()); },
            nb::sig("def makeTimeTable(self) -> dict[float, dict[int, int]]"),
            "The time table of all recorded timed sequences; the records stay.\n\n"
            "Returns:\n"
            "    A dict in insertion order: start time in ns (int when the step lengths are ints) -> "
            "{channel: bias code} of the channels that change then; the end time of the longest sequence maps "
            "to {}. Empty when no channel has a step.\n"
            "Raises:\n"
            "    IndexError: a recorded sequence has fewer levels than step lengths.")
        .def(
            "compile", [](Fennaro& e) { return e.compile(false); }, nb::sig("def compile(self) -> bool"),
            "Rebuilds opt_table from every recorded timed sequence; the records stay.\n\n"
            "The program: NOP; for each time in ascending order its DELAY instructions (40-ns cycles, at most "
            "0xFFFFF each), the codes of the channels that change and one OUTPUT mask; FINAL.\n\n"
            "Returns:\n"
            "    True when the table holds instructions, False when no channel has a step (opt_table empty).\n"
            "Raises:\n"
            "    IndexError: a recorded sequence has fewer levels than step lengths; opt_table is empty.");
}

// The fields of the registry packet.
void bind_registry(nb::class_<Fennaro>& cls) {
    // The positional orders differ: reg(1) sets the delay to 1, while reg_without_compile(1) asks
    // for an immediate reply. Keywords avoid the mix-up. With all defaults both write zeros to the
    // readback, cycles and reset fields, which clears a request written earlier and not yet sent.
    cls.def("reg_without_compile", &Fennaro::reg_without_compile, nb::arg("readback_mode").none() = 0,
            nb::arg("readback_cycles").none() = 0, nb::arg("reset").none() = 0,
            nb::sig("def reg_without_compile(self, readback_mode: int = 0, readback_cycles: int = 0, "
                    "reset: int = 0) -> None"),
            "Writes only the readback mode, readback cycles and reset fields of the registry packet.\n\n"
            "A refused value leaves the packet as it was.\n\n"
            "Args:\n"
            "    readback_mode: 0 no reply, 1 reply at once, 2 reply after readback_cycles triggers (0 to 255).\n"
            "    readback_cycles: triggers counted in readback mode 2, 0 to 65535.\n"
            "    reset: 1 resets the board, 0 does not (0 to 255).\n"
            "Raises:\n"
            "    AssertionError: readback_mode or reset outside 0 to 255 (\"值超出范围(0~255)\").\n"
            "    ValueError: readback_cycles outside -32768 to 65535 (\"值超出范围(0~65535)\").\n"
            "    TypeError: a value that is not a plain int, bytes or hex text (a bool or float).")
        .def("reg", &Fennaro::reg, nb::arg("delay").none() = 0, nb::arg("readback_mode").none() = 0,
            nb::arg("readback_cycles").none() = 0, nb::arg("reset").none() = 0,
            nb::sig("def reg(self, delay: int = 0, readback_mode: int = 0, readback_cycles: int = 0, "
                    "reset: int = 0) -> None"),
            "Writes the whole registry packet: every channel's mode (0 when its output is off) and bias code, "
            "memory address 0, the delay and the status fields.\n\n"
            "Timed sequences play no part here: a channel in trigger mode carries its last static bias code. "
            "A refused value leaves the packet as it was.\n\n"
            "Args:\n"
            "    delay: clock cycles the board waits after each trigger before it releases the level, 0 to "
            "255.\n"
            "    readback_mode: 0 no reply, 1 reply at once, 2 reply after readback_cycles triggers (0 to 255).\n"
            "    readback_cycles: triggers counted in readback mode 2, 0 to 65535.\n"
            "    reset: 1 resets the board, 0 does not (0 to 255).\n"
            "Raises:\n"
            "    AssertionError: a mode, delay, readback_mode or reset outside 0 to 255 (\"值超出范围(0~255)\").\n"
            "    ValueError: readback_cycles outside -32768 to 65535 (\"值超出范围(0~65535)\"), a recorded mode "
            "text that is not one hex byte, or a recorded bias code beyond the 24-bit field (\"值超出范围\").\n"
            "    TypeError: a value that is not a plain int, bytes or hex text (a bool or float).");
}

// The packets the board sends.
void bind_packets(nb::class_<Fennaro>& cls) {
    // A program of 300 instructions is 900 bytes in getMemroyContent but two packets from
    // memroyContentIter: the second holds the remaining 44 instructions (132 bytes) and 636 zero
    // bytes, which read as NOP with value 0. getRegistryContent hands the packet out once, so call
    // reg() again before taking the next one.
    cls.def(
            "getMemroyContent", [](const Fennaro& e) { return e.memory_content(); },
            nb::sig("def getMemroyContent(self) -> bytes"),
            "The instruction bytes of the last compile (3 bytes per instruction, little-endian).")
        .def(
            "memroyContentIter", [](nb::handle self) { return memory_packets(self, true); },
            nb::sig("def memroyContentIter(self) -> typing.Iterator[bytes]"),
            "Lazy iterator of the 769-byte memory packets of the last compile.\n\n"
            "Each packet is the start byte 0 and 256 instructions (768 bytes), the last one filled with "
            "zeros; an empty table gives none.\n\n"
            "Returns:\n"
            "    An iterator of bytes objects of 769 bytes.")
        .def(
            "getRegistryContent", [](Fennaro& e) { return e.calvent.get().attr("getPayload")(); },
            nb::sig("def getRegistryContent(self) -> bytes"),
            "The 86-byte registry packet as reg() and reg_without_compile() wrote it; the builder is all zero "
            "afterwards.");
}

}  // namespace

// import_builders runs first, so the modules that the editor's constructor looks up by name are
// already loaded, and a failure to load them shows when this module is imported.
SRC_MODULE(fennaro, m) {
    m.doc() = k_module_doc;
    import_builders(m);
    bind_logger_factory(m);
    bind_editor_functions(m);

    // The editor refers to Python objects such as the records, builder, table and logger, and its
    // instances have a __dict__ as well. The gc_slots entries let the garbage collector follow
    // these references, so that a cycle through the editor can be released.
    nb::class_<Fennaro> cls(m, "Fennaro", nb::dynamic_attr(), nb::type_slots(gc_slots<Fennaro>()),
                            "Editor of a VADE board of hardware 1.0: channel records, one registry packet for all "
                            "channels, operation table.\n\n"
                            "Channels are numbered 1 to 8. The four setters are guarded by channelCheck: another "
                            "channel is logged at info level and the call does nothing. The setters record "
                            "only; reg() writes the registry packet of every channel, and every compile() "
                            "compiles all sequences recorded since construction or reset().");
    bind_construction(cls);
    bind_setters(cls);
    bind_compilation(cls);
    bind_registry(cls);
    bind_packets(cls);
    // Has to follow bind_setters, because it wraps methods found on the class by these names. A
    // new setter that takes a channel needs its name in this list, or it runs without the channel
    // check.
    guard_setters(cls, {"setMode", "setBias", "setDynamicBias", "setOutput"});
}

}  // namespace src::bind::vade
