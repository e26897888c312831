// src.vade.brassok: the VADE operation table and its op codes.
#include "bind/common/toolkit.hpp"
#include "bind/shared/vade/brassok.hpp"

#include <nanobind/nanobind.h>
#include <nanobind/stl/string.h>

namespace src::bind::vade {

namespace core = src::vade;

namespace {

// Published as the module's docstring by SRC_MODULE below. A worked instruction: DELAY with value
// 2 is (13 << 20) | 2 = 0xD00002, and with the least significant byte first it is stored as 02 00
// D0. The op code therefore sits in the high half of the third byte, above the top four bits of
// the value.
constexpr const char* k_module_doc =
    "Operation table of a DC-bias (VADE) board and its op codes.\n\n"
    "The program a board runs from its memory to step its channel levels in time: 24-bit "
    "instructions, a 4-bit op code above a 20-bit value, stored as three bytes least significant first. "
    "Op codes: NOP (0), channel n (1 to 8, the channel's signed 20-bit bias code), OUTPUT (12, output "
    "mask, bit n - 1 for channel n), DELAY (13, wait in sequencing-clock cycles, 0 to 0xFFFFF) and FINAL "
    "(15). The editors Fennix and Fennaro fill one table on every compile.";

// The constructor and the table's attributes.
void bind_construction(nb::class_<Brassok>& cls) {
    // nanobind hands __init__ storage that holds no object yet, so the lambda constructs the table
    // in place with placement new; an assignment would act on an object that does not exist. The
    // none() markers let None through to the C++ code instead of failing as an argument mismatch.
    // The clock is cut to whole ns: 25 MHz gives 40, while 30 MHz gives 33, and later delays are
    // counted in that shortened period. opt_table and opt_table_bytes have separate setters, so a
    // script that replaces one has to replace the other to keep entry k and bytes 3k to 3k + 2 in
    // step.
    cls.def(
            "__init__", [](Brassok* self, nb::handle clock_frequency) { new (self) Brassok(clock_frequency); },
            nb::arg("clock_frequency").none() = 25e6,
            nb::sig("def __init__(self, clock_frequency: float = 25000000.0) -> None"),
            "Creates an empty table.\n\n"
            "Args:\n"
            "    clock_frequency: frequency of the sequencing clock in Hz; clock becomes int(1e9 / "
            "clock_frequency) ns (40 ns at the default 25 MHz).\n"
            "Raises:\n"
            "    ZeroDivisionError: clock_frequency is 0.\n"
            "    TypeError: clock_frequency is not a number.")
        .def_prop_rw("opt_table", &Brassok::getOptTable, &Brassok::setOptTable, any_value(),
            nb::for_getter(nb::sig("def opt_table(self, /) -> list[tuple[int, int]]")),
            nb::for_setter(nb::sig("def opt_table(self, value: list[tuple[int, int]], /) -> None")),
            "The instructions as (op code, value) pairs in program order, each exactly as passed to "
            "insertOpt (the value neither masked nor shortened).")
        .def_rw("clock", &Brassok::clock, any_value(), nb::for_getter(nb::sig("def clock(self, /) -> int")),
            nb::for_setter(nb::sig("def clock(self, value: int, /) -> None")),
            "Period of the sequencing clock in whole ns (40 at 25 MHz); insertDelay counts in it.")
        .def_prop_rw("opt_table_bytes", &Brassok::getOptTableBytes, &Brassok::setOptTableBytes,
            nb::for_setter(nb::arg("value").none()),
            nb::for_getter(nb::sig("def opt_table_bytes(self, /) -> bytes")),
            nb::for_setter(nb::sig("def opt_table_bytes(self, value: bytes, /) -> None")),
            "The encoded instructions, 3 bytes each, least significant first; bytes 3k to 3k + 2 "
            "encode entry k of opt_table.");
}

// The operations that append instructions, and the reset.
void bind_inserts(nb::class_<Brassok>& cls) {
    // insertBias, insertEnable and insertFinal are thin forms of insertOpt, which they call as a
    // C++ member with no Python attribute lookup. insertBias(3, -1) gives (3 << 20) | 0xFFFFF =
    // 0x3FFFFF, stored as FF FF 3F; insertEnable(5) switches on channels 1 and 3 with 0xC00005;
    // insertFinal appends 0xF00000. Ties in insertDelay go to the even cycle count, so at 40 ns
    // both 60 ns (1.5 cycles) and 100 ns (2.5 cycles) become 2 cycles.
    cls.def("insertOpt", &Brassok::insertOpt, nb::arg("op_code").none(), nb::arg("op_value").none(),
            nb::sig("def insertOpt(self, op_code: int, op_value: int) -> None"),
            "Appends one instruction: (op_code << 20) | (op_value & 0xFFFFF).\n\n"
            "A negative value contributes the low 20 bits of its two's complement; only the low 4 bits of "
            "the op code reach the bytes. A refused instruction appends nothing.\n\n"
            "Args:\n"
            "    op_code: op code, 0 to 15 (NOP, 1 to 8 for a channel, OUTPUT, DELAY, FINAL).\n"
            "    op_value: the 20-bit value: a bias code, an output mask or a cycle count.\n"
            "Raises:\n"
            "    TypeError: an op code or value that is not an integer.\n"
            "    struct.error: an op code outside -2048 to 2047.")
        .def(
            "insertBias", [](Brassok& t, nb::handle ch, nb::handle bias) { t.insertOpt(ch, bias); },
            nb::arg("ch").none(), nb::arg("bias").none(), nb::sig("def insertBias(self, ch: int, bias: int) -> None"),
            "Appends a channel level: insertOpt(ch, bias).\n\n"
            "Args:\n"
            "    ch: channel 1 to 8, taken as the op code.\n"
            "    bias: the channel's bias code, a signed 20-bit DAC code (see biasEncode).\n"
            "Raises:\n"
            "    TypeError: ch or bias is not an integer.\n"
            "    struct.error: ch outside -2048 to 2047.")
        .def(
            "insertEnable", [](Brassok& t, nb::handle enable) { t.insertOpt(nb::int_(core::k_output), enable); },
            nb::arg("enable").none(), nb::sig("def insertEnable(self, enable: int) -> None"),
            "Appends an OUTPUT instruction.\n\n"
            "Args:\n"
            "    enable: output mask, bit n - 1 for channel n.\n"
            "Raises:\n"
            "    TypeError: enable is not an integer.")
        .def("insertDelay", &Brassok::insertDelay, nb::arg("delay").none(),
            nb::sig("def insertDelay(self, delay: float) -> None"),
            "Appends the DELAY instructions of a wait.\n\n"
            "The wait is rounded to the nearest clock cycle (ties to even: 100 ns gives 2 cycles of 40 ns, "
            "20 ns gives 0); one DELAY waits at most 0xFFFFF cycles (41,943,000 ns at 25 MHz), so a longer "
            "wait is split (100 ms gives DELAY 1048575, DELAY 1048575, DELAY 402850). Every call appends at "
            "least one instruction.\n\n"
            "Args:\n"
            "    delay: wait in ns, not negative.\n"
            "Raises:\n"
            "    ValueError: a negative or NaN delay, or one too long to split.\n"
            "    OverflowError: an infinite delay.\n"
            "    ZeroDivisionError: clock is 0.\n"
            "    TypeError: delay is not a number.")
        .def(
            "insertFinal", [](Brassok& t) { t.insertOpt(nb::int_(core::k_final), nb::int_(0)); },
            nb::sig("def insertFinal(self) -> None"), "Appends the FINAL instruction that ends the program.")
        .def("reset", &Brassok::reset, nb::sig("def reset(self) -> None"),
            "Empties opt_table and opt_table_bytes; clock stays.");
}

// The table read back: bytes, rows, printed text, op-code names.
void bind_views(nb::class_<Brassok>& cls) {
    // The lambdas take the Python object rather than a Brassok reference because the views pass it
    // on: decode_op works from the instance, and the dict and print views receive it beside the
    // C++ object that inst_ptr recovers. In the rows, opt_value is the number as the caller gave
    // it while opt_code shows the stored word, so insertBias(3, -1) reads -1 in one and "0x
    // 3fffff" in the other.
    cls.def("getOptTableBytes", &Brassok::getOptTableBytes, nb::sig("def getOptTableBytes(self) -> bytes"),
            "The encoded instructions (opt_table_bytes), 3 bytes each.")
        .def(
            "getOptTableDict", [](nb::handle self) { return nb::inst_ptr<Brassok>(self)->getOptTableDict(self); },
            nb::sig("def getOptTableDict(self) -> list[dict[str, typing.Any]]"),
            "The table as one dict per entry, in program order.\n\n"
            "Returns:\n"
            "    A list of dicts with \"index\" (int), \"opt_key\" (the op code's name, see decode), "
            "\"opt_value\" (the value as passed) and \"opt_code\" (text \"0x \" and the six hex digits of the "
            "stored word, e.g. \"0x f00000\" for FINAL).\n"
            "Raises:\n"
            "    IndexError: opt_table_bytes is shorter than opt_table (after a script set one of them).")
        .def(
            "printOptTable", [](nb::handle self) { nb::inst_ptr<Brassok>(self)->printOptTable(self); },
            nb::sig("def printOptTable(self) -> None"),
            "Prints the table on standard output, one row per entry (entry, name, value, code).")
        .def(
            "decode", [](nb::handle self, nb::handle opt_key) { return decode_op(self, opt_key); },
            nb::arg("opt_key").none(), nb::sig("def decode(self, opt_key: int) -> str"),
            "The name of an op code.\n\n"
            "Args:\n"
            "    opt_key: an op code.\n"
            "Returns:\n"
            "    \"NOP\", \"OUTPUT\", \"DELAY\" or \"FINAL\" (opt_key_dict), otherwise \"通道\" and the op code "
            "(\"通道3\" for channel 3).");
}

// Op code -> name, shared by every table (class attribute opt_key_dict).
void bind_op_names(nb::class_<Brassok>& cls) {
    // Channel op codes 1 to 8 are left out on purpose of the lookup: a code without an entry here
    // is named by the fallback text and its number. Adding a key for a channel would replace that
    // text in decode.
    nb::dict names;
    names[nb::int_(core::k_nop)] = "NOP";
    names[nb::int_(core::k_output)] = "OUTPUT";
    names[nb::int_(core::k_delay)] = "DELAY";
    names[nb::int_(core::k_final)] = "FINAL";
    // The class attribute refers to this one dict and not to a copy, so a change made in place
    // from Python shows on every table. Because instances accept new attributes, assigning
    // opt_key_dict on one table hides the class entry for lookups on that table and leaves the
    // others alone.
    cls.attr("opt_key_dict") = names;
}

}  // namespace

// Runs once when Python imports the module. The class object is created first and then passed
// through the four bind functions, which add their members to it.
SRC_MODULE(brassok, m) {
    m.doc() = k_module_doc;
    // Imported for its loading alone, as the result is dropped. If that module cannot be loaded,
    // the error appears here on import and not later in the middle of building a table.
    nb::module_::import_("src.infrastructure.transcoding");
    // The four constants come from the same core values that insertEnable, insertFinal and the
    // name dict use, so both languages see one set of codes. src.vade.fennaro copies them by these
    // names when it loads, and renaming one breaks that import.
    m.attr("NOP") = core::k_nop;
    m.attr("OUTPUT") = core::k_output;
    m.attr("DELAY") = core::k_delay;
    m.attr("FINAL") = core::k_final;

    // dynamic_attr gives instances a __dict__, so scripts can hang their own attributes on a
    // table. A table also refers to Python objects, and such references can form cycles; the
    // gc_slots entries are there so that Python's garbage collector can follow and break them.
    nb::class_<Brassok> cls(m, "Brassok", nb::dynamic_attr(), nb::type_slots(gc_slots<Brassok>()),
                           "VADE operation table of 24-bit instructions.\n\n"
                           "opt_table lists the (op code, value) pairs as passed; opt_table_bytes holds the "
                           "encoded stream, 3 bytes per entry.");
    bind_construction(cls);
    bind_inserts(cls);
    bind_views(cls);
    bind_op_names(cls);
}

}  // namespace src::bind::vade
