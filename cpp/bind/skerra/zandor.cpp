// src.skerra.zandor: Zandor, the linear compiler that emits sequencer entries in program order.
//
// It keeps a current SRAM address; each operation places one entry there (a NOP one address
// before it), appends it to its jump table and then moves the address on. Every entry is built
// before it is appended and the address moves last, so a refused operation changes nothing.
#include "bind/common/toolkit.hpp"

#include <nanobind/nanobind.h>

#include <string>

namespace src::bind::skerra {

using namespace nb::literals;

namespace {

// The module's own attributes are read at call time, module_attr(k_module, name), as a module's
// globals are: a script may replace them on the module.
constexpr const char* k_module = "src.skerra.zandor";

// The operations in the order an opcode is compared with them.
enum class Operation { Idle, End, Fiber, Nop, Trig, Jump, Unknown };

struct OpcodeName {
    const char* constant;
    Operation operation;
};
constexpr OpcodeName k_opcodes[] = {
    {"OP_IDLE", Operation::Idle}, {"OP_END", Operation::End},   {"OP_FIBER", Operation::Fiber},
    {"OP_NOP", Operation::Nop},   {"OP_TRIG", Operation::Trig}, {"OP_JUMP", Operation::Jump},
};

Operation operation_of(nb::handle opcode) {
    for (const OpcodeName& op : k_opcodes) {
        if (opcode.equal(module_attr(k_module, op.constant))) return op.operation;
    }
    return Operation::Unknown;
}

void require_arguments(const nb::args& args, std::size_t least, std::size_t most, const char* operation) {
    const std::size_t n = args.size();
    if (n < least || n > most) {
        std::string wanted = least == most ? std::to_string(least) : "from " + std::to_string(least) + " to " + std::to_string(most);
        raise_type_error(std::string(operation) + " takes " + wanted + " arguments after the opcode (" +
                         std::to_string(n) + " given)");
    }
}

// Optional integer argument `index` of `args` (default 0), exactly of the host's int type.
nb::object int_argument(const nb::args& args, std::size_t index, const char* name) {
    if (index >= args.size()) return nb::int_(0);
    nb::handle value = args[index];
    require_exact_int(value, name);
    return nb::borrow(value);
}

// Every member is script state: a plain attribute a script may replace whenever its code runs (the
// table's own encoders and append, an address's operators, a logger's __str__), so each is read into
// an owned local before such a call.
struct Zandor {
    ScriptSlot sram;
    ScriptSlot address_list;
    ScriptSlot logger;
    ScriptSlot table = nb::none();
    ScriptSlot address = nb::none();

    template <class F>
    void for_each_object(F&& visit) {
        visit(sram);
        visit(address_list);
        visit(logger);
        visit(table);
        visit(address);
    }

    void init() {
        nb::object fresh = module_attr(k_module, "Skerra")();
        nb::object base = sram.get().attr("BaseAddress");
        table = std::move(fresh);
        address = std::move(base);
    }

    // Appends `entry` to `to` (the table that made it) and only then moves the current address by
    // `step`, from the address the table's append leaves.
    void append(const nb::object& to, nb::handle entry, long step) {
        to.attr("append")(entry);
        if (step != 0) address = address.get() + nb::int_(step);
    }

    void add_opt(nb::handle opcode, const nb::args& args) {
        const nb::object a = address.get(), t = table.get();
        switch (operation_of(opcode)) {
            case Operation::Idle: {
                require_arguments(args, 0, 1, "OP_IDLE");
                append(t, t.attr("idle")(int_argument(args, 0, "n"), a, a), 1);
                return;
            }
            case Operation::End:
                append(t, t.attr("end")(a, a), 0);
                return;
            case Operation::Fiber: {
                require_arguments(args, 0, 2, "OP_FIBER");
                nb::object index = int_argument(args, 0, "index");
                nb::object value = int_argument(args, 1, "value");
                append(t, t.attr("fiber")(index, value, a, a), 1);
                return;
            }
            case Operation::Nop:
                require_arguments(args, 0, 0, "OP_NOP");
                append(t, t.attr("nop")(a - nb::int_(1)), 0);
                return;
            case Operation::Trig:
                require_arguments(args, 0, 0, "OP_TRIG");
                append(t, t.attr("trig")(a, a), 1);
                return;
            case Operation::Jump: {
                require_arguments(args, 1, 1, "OP_JUMP");
                // The jump names its own index as target; its to-address is where playback goes on.
                nb::object own_index = t.attr("length")();
                append(t, t.attr("jump")(own_index, a, args[0]), 1);
                return;
            }
            case Operation::Unknown:
                break;
        }
        const nb::object log = logger.get();
        builtin_attr("print")(log);
        nb::object text = nb::str("Unknown optcode: {}").attr("format")(opcode);
        log.attr("warning")(text);
    }

    void add_wave(nb::handle wave_name) {
        require_exact_str(wave_name, "wave_name");
        nb::object range = address_list.get()[wave_name];
        address = range[nb::int_(1)];
    }
};

void construct(Zandor* self, nb::handle sram, nb::kwargs options) {
    Zandor built;
    built.sram = nb::borrow(sram);
    built.address_list = sram.attr("getSramAddressList")();
    LoggerRule rule;
    rule.factory_module = k_module;
    rule.name = "Zandor";
    rule.level = LoggerRule::Level::from_options;
    nb::object logger = logger_from_options(options, rule);
    built.logger = std::move(logger);
    built.init();
    new (self) Zandor(std::move(built));
}

}  // namespace

SRC_MODULE(zandor, m) {
    m.attr("Skerra") = nb::module_::import_("src.skerra.skerra").attr("Skerra");
    nb::object common = nb::module_::import_("src.skerra.common");
    for (const OpcodeName& op : k_opcodes) m.attr(op.constant) = common.attr(op.constant);
    m.attr("Sram") = nb::module_::import_("src.sram.sram").attr("Sram");
    bind_logger_factory(m);

    m.doc() =
        "The linear compiler: builds a jump table one entry at a time, in program order, over a laid-out "
        "SRAM image.";

    auto any = [](const char* name) { return nb::arg(name).none(); };
    nb::class_<Zandor>(m, "Zandor", nb::dynamic_attr(), nb::type_slots(gc_slots<Zandor>()),
                       "Linear compiler: each operation places one sequencer entry at the current SRAM address.\n\n"
                       "The current address counts SRAM addresses (one fabric clock period of samples each) and "
                       "starts at the image's BaseAddress. Opcodes are the constants OP_IDLE, OP_END, OP_FIBER, "
                       "OP_NOP, OP_TRIG and OP_JUMP of src.skerra.common.")
        .def("__init__", &construct, any("sram"), "kwargs"_a,
             nb::sig("def __init__(self, sram: src.sram.sram.Sram, **kwargs) -> None"),
             "Start a program over a laid-out SRAM image.\n\n"
             "The image's address list is read once, here; waveforms placed later are not known.\n\n"
             "Args:\n"
             "    sram: the SRAM image whose waveforms are already placed.\n"
             "    **kwargs: options; `logger` (a logger) and `log_level` (level name, default \"INFO\", used "
             "when no logger is given) are read, any other option is ignored.\n"
             "Raises:\n"
             "    ValueError: when the configured largest entry index is neither 255 nor 2047.")
        .def("init", &Zandor::init,
             "Start over: a new empty jump table, the current address back at the image's BaseAddress.\n\n"
             "A table returned by compile() before stays as it was.")
        .def("addOpt", &Zandor::add_opt, any("opCode"), "args"_a,
             nb::sig("def addOpt(self, opCode: object, *args: int) -> None"),
             "Append one entry for `opCode` at the current address, then move the address on.\n\n"
             "OP_IDLE [n]: idle entry of count n (1 to 1048574; the simulator plays it 1 + 8 x n times), address +1. OP_END: end entry (further "
             "arguments ignored), address stays. OP_FIBER [index [, value]]: send the 20-bit value (0 to "
             "1048575) on fiber channel index (0 or 1), address +1. OP_NOP: nop one address before the current "
             "one, address stays. OP_TRIG: trigger, address +1. OP_JUMP to_address: a jump naming its own "
             "entry index, continuing at SRAM address to_address, address +1. An unknown opcode prints the "
             "logger, logs the warning \"Unknown optcode: {}\" and appends nothing. A refused call changes "
             "nothing.\n\n"
             "Args:\n"
             "    opCode: one of the OP_* constants of src.skerra.common.\n"
             "    *args: the operation's integer arguments (exactly int; bool and numpy integers are refused).\n"
             "Raises:\n"
             "    TypeError: for a wrong number of arguments or an argument that is not exactly an int.\n"
             "    ValueError: for a count, channel or value out of range.\n"
             "    AssertionError: for a jump when the table already holds more entries than the largest index.")
        .def("addWave", &Zandor::add_wave, any("wave_name"), nb::sig("def addWave(self, wave_name: str) -> None"),
             "Move the current address to the last SRAM address of a placed waveform; no entry is appended.\n\n"
             "Args:\n"
             "    wave_name: the waveform's name in the image's address list (exactly a str).\n"
             "Raises:\n"
             "    TypeError: when `wave_name` is not exactly a str.\n"
             "    KeyError: when the image's address list (read at construction) has no such name.")
        .def("compile", [](Zandor& z) { return z.table.get(); }, nb::sig("def compile(self) -> src.skerra.skerra.Skerra"),
             "The jump table built so far: the same object, not a copy; later entries go into it too.")
        .def_rw("_sram", &Zandor::sram, any_value())
        .def_rw("_sramAddressList", &Zandor::address_list, any_value())
        .def_rw("logger", &Zandor::logger, any_value(),
                "The logger; used only for the warning about an unknown opcode.")
        .def_rw("_optTable", &Zandor::table, any_value())
        .def_rw("_optAddress", &Zandor::address, any_value());
}

}  // namespace src::bind::skerra
