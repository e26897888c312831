// src.skerra.skerra: Skerra, the AWG sequencer program (four loop-counter limits and the ordered
// nine-byte entries), with its instruction encoders, decoder, views and byte stream.
//
// The entry layout, opcode words, stream layout and decoding live in core/skerra; this file holds
// the script-facing checks (exact types, assertions, the host's errors) and the attributes.
#include "bind/common/function_like.hpp"
#include "bind/common/toolkit.hpp"
#include "bind/shared/skerra/operand.hpp"
#include "core/skerra/encoder.hpp"
#include "core/skerra/entry.hpp"
#include "core/skerra/stream.hpp"

#include <nanobind/nanobind.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace src::bind::skerra {

namespace sk = src::skerra;

namespace {

// Names fetched with module_attr under this string are attributes of this module, not of the
// modules they come from. bind_module_names must therefore have published QueryOrvaneMaxJTIndex
// before a table is constructed and PrettyTable before one is printed.
constexpr const char* k_module = "src.skerra.skerra";

// `assert` statements of the table are skipped when the interpreter runs with -O.
bool g_assertions = true;
// The entry list's class, kept alive by this module's attribute SingleLinkList.
nb::handle g_linklist_type;

// ---------------------------------------------------------------------------------------------
// Operands: tested by the core encoders (core/skerra/encoder)

// An operand used in the word arithmetic (the bytes of an entry): anything the host takes as an integer.
std::int64_t arithmetic_operand(nb::handle v) {
    // The test comes before the conversion so that the refusal names the offending class.
    // with_address and element both rely on this raise: the first uses the number that follows,
    // the second throws the number away and wants just the refusal.
    if (!is_index(v)) raise_type_error("unsupported operand type(s) for arithmetic: '" + class_name(v) + "'");
    return saturated_index(v);
}

// uto3bLE of the transcoding converters: struct.error for a non-integer or a value outside 0..2^32-1.
void put_u24(nb::handle v, std::uint8_t* field) {
    // The core writes three bytes at field, so the caller must own at least that much room there.
    // The range test runs inside faults_raised, which turns a refusal by the core into the
    // matching Python exception.
    faults_raised([&] { sk::put_checked_address(field, operand_of(v)); });
}

// The largest index is read through the Python attribute and not from the Skerra struct, since an
// encoder may be called with whatever object stands in the table position. It is read again at
// each encoding, so assigning max_skerra_index changes what later jumps and checks accept without
// touching entries already stored.
sk::TableShape table_shape(nb::handle table) {
    sk::TableShape shape;
    shape.max_index = saturated_index(nb::getattr(table, "max_skerra_index"));
    shape.assertions = g_assertions;
    return shape;
}

// ---------------------------------------------------------------------------------------------
// Opcode words of the decorated encoders

enum class Encoder { custom, idle, cycle, realcycle, jump, end, trig, fiber };

// Describes one native encoder for three users: native_word matches arguments against it,
// Instruction::call uses it to find where the addresses start, and bind_encoders takes the name
// and documentation from it. The members are bare pointers, so whatever they point to must have
// static lifetime.
struct EncoderShape {
    const char* name;
    // Counts the opcode operands alone, without self and without the two addresses.
    // Instruction::call treats the positional arguments from this position on as addresses, so a
    // wrong count would move an operand into an address field.
    std::size_t argcount;
    // Holds argcount names in positional order, or null when argcount is 0. The order fixes which
    // slot of the operands array in native_word each argument lands in.
    const char* const* operands;
    const char* doc;
    const char* parameters;  // the encoder's parameters after self, as a stub declares them
};

// What each native encoder says of itself (the Chinese line is the one it has always carried).
constexpr const char* k_idle_doc =
    "idle(n[, fromAddress[, toAddress]]) -> bytes\n\n"
    "An idle entry of count n (opcode 0, n in bits 4 to 23 of the opcode word).\n\n"
    "The simulator replays the idle's address 8 x n times (32 ns per count); how long the board waits "
    "per count is its firmware's.\n\n"
    "Args:\n"
    "    n: the idle count, exactly an int from 1 to 1048574.\n"
    "    fromAddress, toAddress: SRAM addresses, by position only after n (0 when not given; 0 to "
    "4294967295, the low 24 bits stored).\n"
    "Returns:\n"
    "    bytes: the nine-byte entry.\n"
    "Raises:\n"
    "    AssertionError: when n is not exactly an int (it carries a TypeError).\n"
    "    ValueError: when n is out of range.\n"
    "    struct.error: for an address that is negative, above 4294967295 or no integer.\n\n"
    "等待 n 个周期";

constexpr const char* k_cycle_doc =
    "cycle(jumpAddress, counterIndex[, fromAddress[, toAddress]]) -> bytes\n\n"
    "A counted loop entry on the waveform itself (opcode 11): jump back to entry jumpAddress until "
    "loop counter counterIndex reaches its limit.\n\n"
    "Args:\n"
    "    jumpAddress: target entry index (0 to 255 on a 255 table, 0 to 2047 on a 2047 table).\n"
    "    counterIndex: loop counter, 0 to 3 (must fit 4 bits).\n"
    "    fromAddress, toAddress: SRAM addresses, by position only (0 when not given).\n"
    "Returns:\n"
    "    bytes: the nine-byte entry.\n"
    "Raises:\n"
    "    OverflowError: when a field does not fit its byte.\n"
    "    struct.error: for an address outside 0 to 4294967295.\n\n"
    "计数循环（波形自身重复）";

constexpr const char* k_realcycle_doc =
    "realcycle(jumpAddress, counterIndex[, fromAddress[, toAddress]]) -> bytes\n\n"
    "A counted loop entry over several segments (opcode 14); arguments as for cycle.\n\n"
    "Returns:\n"
    "    bytes: the nine-byte entry.\n"
    "Raises:\n"
    "    OverflowError: when a field does not fit its byte.\n"
    "    struct.error: for an address outside 0 to 4294967295.\n\n"
    "计数循环（多段循环）";

constexpr const char* k_jump_doc =
    "jump(jumpAddress[, fromAddress[, toAddress]]) -> bytes\n\n"
    "A jump entry to entry index jumpAddress (opcode 13).\n\n"
    "Args:\n"
    "    jumpAddress: target entry index, exactly an int from 0 to max_skerra_index.\n"
    "    fromAddress, toAddress: SRAM addresses, by position only (0 when not given).\n"
    "Returns:\n"
    "    bytes: the nine-byte entry.\n"
    "Raises:\n"
    "    AssertionError: when jumpAddress is not exactly an int or out of range.\n"
    "    struct.error: for an address outside 0 to 4294967295.\n\n"
    "跳转到指定条目";

constexpr const char* k_end_doc =
    "end([fromAddress[, toAddress]]) -> bytes\n\n"
    "An end entry (opcode 15).\n\n"
    "Args:\n"
    "    fromAddress, toAddress: SRAM addresses (0 when not given).\n"
    "Returns:\n"
    "    bytes: the nine-byte entry.\n"
    "Raises:\n"
    "    struct.error: for an address outside 0 to 4294967295.\n\n"
    "结束";

constexpr const char* k_trig_doc =
    "trig([fromAddress[, toAddress]]) -> bytes\n\n"
    "A trigger entry (opcode 2).\n\n"
    "Args:\n"
    "    fromAddress, toAddress: SRAM addresses (0 when not given).\n"
    "Returns:\n"
    "    bytes: the nine-byte entry.\n"
    "Raises:\n"
    "    struct.error: for an address outside 0 to 4294967295.\n\n"
    "触发";

constexpr const char* k_fiber_doc =
    "fiber(channel, data[, fromAddress[, toAddress]]) -> bytes\n\n"
    "An entry that sends 20 bits on an optical fiber channel (opcode 3 for channel 0, 7 for channel 1).\n\n"
    "Args:\n"
    "    channel: exactly an int, 0 or 1.\n"
    "    data: exactly an int from 0 to 1048575.\n"
    "    fromAddress, toAddress: SRAM addresses, by position only (0 when not given).\n"
    "Returns:\n"
    "    bytes: the nine-byte entry.\n"
    "Raises:\n"
    "    AssertionError: when channel or data is not exactly an int.\n"
    "    ValueError: when channel or data is out of range.\n"
    "    struct.error: for an address outside 0 to 4294967295.\n\n"
    "光纤发送20位数据";

// Uses the enumerator's number as the array index, so the rows must stay in the order of Encoder.
// Encoder::jump has the value 4 and finds the fifth row, because the blank row for custom takes
// index 0. Adding or moving an enumerator means changing the rows in the same way.
const EncoderShape& shape_of(Encoder e) {
    // These name arrays are static because the rows below store pointers to them, and references
    // to the rows are handed out for the life of the program.
    static const char* const n[] = {"n"}, *const target[] = {"jumpAddress"},
                             *const loop[] = {"jumpAddress", "counterIndex"}, *const fiber[] = {"channel", "data"};
    static const EncoderShape shapes[] = {
        {"", 0, nullptr, "", ""},
        {"idle", 1, n, k_idle_doc, "n: int, fromAddress: int = ..., toAddress: int = ..."},
        {"cycle", 2, loop, k_cycle_doc,
         "jumpAddress: int, counterIndex: int, fromAddress: int = ..., toAddress: int = ..."},
        {"realcycle", 2, loop, k_realcycle_doc,
         "jumpAddress: int, counterIndex: int, fromAddress: int = ..., toAddress: int = ..."},
        {"jump", 1, target, k_jump_doc, "jumpAddress: int, fromAddress: int = ..., toAddress: int = ..."},
        {"end", 0, nullptr, k_end_doc, "fromAddress: int = ..., toAddress: int = ..."},
        {"trig", 0, nullptr, k_trig_doc, "fromAddress: int = ..., toAddress: int = ..."},
        {"fiber", 2, fiber, k_fiber_doc, "channel: int, data: int, fromAddress: int = ..., toAddress: int = ..."},
    };
    return shapes[static_cast<int>(e)];
}

// How a stub declares a native encoder: a method with its parameters and documentation (nanobind's
// stub generator writes a member's own `__nb_signature__` text in place of its type).
std::string stub_declaration(const EncoderShape& shape) {
    // The text opens as a Python method with its docstring, so for end it starts with def
    // end(self, fromAddress: int = ..., toAddress: int = ...) -> bytes: and the opening quotes
    // indented by four spaces.
    std::string text = std::string("def ") + shape.name + "(self, " + shape.parameters + ") -> bytes:\n    \"\"\"";
    for (const char* c = shape.doc; *c != '\0'; ++c) {
        text += *c;
        // Indents a documentation line only when it has text. In "a\n\nb" the first newline is
        // followed by another newline and gets nothing, while the second is followed by b and gets
        // four spaces, so blank lines carry no trailing blanks. A newline at the very end adds no
        // indent either.
        if (*c == '\n' && c[1] != '\n' && c[1] != '\0') text += "    ";
    }
    return text + "\n    \"\"\"";
}

// The word of a native encoder: its operands taken from the first positional arguments given and
// the keywords (the host's errors for a missing, repeated or unknown one), then tested by the core.
sk::Word native_word(Encoder kind, nb::handle table, const std::vector<nb::handle>& positional, nb::handle kwargs) {
    // Serves both the wrapper's call and the bare generator made in bind_encoders, so the two
    // agree on operand tests and error texts. Encoder::custom must not come here: the wrapper
    // turns it aside first and bind_encoders does not list it.
    const EncoderShape& shape = shape_of(kind);
    // The toolkit's keyword matching works on the raw argument array, as the host hands it over.
    std::vector<PyObject*> given;
    // Takes at most argcount positional arguments and leaves the surplus for the caller. For
    // jump(5, 100, 200) argcount is 1, so 5 is matched here and 100 and 200 remain as addresses.
    // The pointers are borrowed, so the caller's argument tuple must outlive this function.
    for (std::size_t i = 0; i < std::min(positional.size(), shape.argcount); ++i) given.push_back(positional[i].ptr());
    // Two slots match the largest argcount in shape_of (cycle, realcycle and fiber). An encoder
    // with a third operand would need a larger array. For end and trig nothing is filled in, and
    // their cases below do not read it.
    PyObject* operands[2] = {};
    match_keyword_dict({shape.name, shape.operands, shape.argcount, shape.argcount}, given.data(),
                       static_cast<std::ptrdiff_t>(given.size()), kwargs, operands);
    // Read after the arguments are matched, so a missing or unknown argument is reported before
    // the table's attribute is looked up at all.
    const sk::TableShape table_shape_now = table_shape(table);
    // The operands are converted inside the lambda so that faults from operand_of and from the
    // core's tests both pass through faults_raised. The default case stands for fiber, the one
    // native kind without a case label of its own.
    const sk::Word word = faults_raised([&] {
        const auto op = [&](int i) { return operand_of(operands[i]); };
        switch (kind) {
            case Encoder::idle: return sk::checked_idle_word(table_shape_now, op(0));
            case Encoder::cycle: return sk::checked_loop_word(table_shape_now, sk::op_cycle, op(0), op(1));
            case Encoder::realcycle: return sk::checked_loop_word(table_shape_now, sk::op_realcycle, op(0), op(1));
            case Encoder::jump: return sk::checked_jump_word(table_shape_now, op(0));
            case Encoder::end: return sk::plain_word(sk::op_end);
            case Encoder::trig: return sk::plain_word(sk::op_trig);
            default: return sk::checked_fiber_word(table_shape_now, op(0), op(1));
        }
    });
    // A field that does not fit its byte comes back as a mark in the word, not as an exception, so
    // it has to be tested here. Without this step the bytes of a refused word would go into the
    // entry.
    if (word.fault != sk::ByteFault::none) raise(Error::overflow, sk::byte_fault_message(word.fault));
    return word;
}

// ---------------------------------------------------------------------------------------------
// The instruction decorator: a wrapper around an opcode-word generator that makes whole entries.

struct Instruction {
    // For a native kind this function is not run when the wrapper is called. It supplies the name
    // and documentation, and stays reachable as __wrapped_generator__ for a caller who wants the
    // three opcode bytes alone.
    nb::object generator;
    // Chooses the path in call: custom runs the script's generator, and the other values go
    // straight to the core encoders.
    Encoder kind = Encoder::custom;

    // Hands over each Python object this struct holds, as an lvalue, so a visitor can clear the
    // reference as well as look at it. An nb::object member added later has to be passed to f here
    // too.
    template <class F>
    void for_each_object(F&& f) {
        f(generator);
    }

    // complier(self, *args, **kwargs); `kwargs` is not valid when none were given.
    nb::object call(const nb::tuple& args, nb::handle kwargs) const {
        // The wrapper acts as an unbound function, so the table is expected as the first
        // positional argument. Calling it through a table instance supplies it by binding.
        if (args.size() == 0) raise_type_error("complier() missing required positional argument: 'self'");
        nb::handle table = args[0];
        std::vector<nb::handle> rest;
        // The handles are borrowed from the argument tuple, which stays alive for the whole call.
        // Dropping the table here makes index 0 of rest the first operand, which the argcount
        // arithmetic below depends on.
        for (std::size_t i = 1; i < args.size(); ++i) rest.push_back(args[i]);

        if (kind == Encoder::custom) return call_generator(table, rest, kwargs);

        // The word is built before the addresses are looked at, so a call with both a bad operand
        // and a bad address reports the operand. The entry starts as zeros, which is what an
        // omitted address is stored as.
        const sk::Word word = native_word(kind, table, rest, kwargs);
        sk::Entry entry{};
        std::memcpy(entry.data() + 6, word.bytes.data(), 3);
        const std::size_t argc = shape_of(kind).argcount;
        // For cycle(3, 1, 4096, 8192) argc is 2, so 4096 goes to bytes 0 to 2 as 00 10 00 and 8192
        // to bytes 3 to 5 as 00 20 00. Positional arguments after the second address are not read.
        // Addresses can follow only when all operands are positional too: with fiber(0, data=5)
        // rest holds one element and both addresses stay 0.
        if (rest.size() > argc) put_u24(rest[argc], entry.data());
        if (rest.size() > argc + 1) put_u24(rest[argc + 1], entry.data() + 3);
        return nb::bytes(entry.data(), entry.size());
    }

    // A script's own generator: argcount read from its code at every call, its result put in
    // place of bytes 6 to 8 as the host's slice assignment does.
    nb::object call_generator(nb::handle table, const std::vector<nb::handle>& rest, nb::handle kwargs) const {
        // One is taken off for the table parameter. In Python co_argcount includes parameters with
        // defaults but leaves out *args and keyword-only ones. A generator (self, a, b=0)
        // therefore has two operands here, and an address must come after both of them. The
        // generator must be a Python function, or another object with __code__.
        const std::int64_t argcount =
            nb::cast<std::int64_t>(generator.attr("__code__").attr("co_argcount")) - 1;
        // A generator that declares just *args has a co_argcount of 0, which gives -1 above. The
        // clamp makes that no operands, and it also keeps the conversion to an unsigned type from
        // producing a huge count.
        const std::size_t argc = argcount < 0 ? 0 : static_cast<std::size_t>(argcount);
        nb::list call_args;
        call_args.append(table);
        // The generator receives the table and at most argc operands. If fewer were given, its own
        // call raises the usual Python error or fills in its defaults.
        for (std::size_t i = 0; i < std::min(argc, rest.size()); ++i) call_args.append(rest[i]);
        // A dictionary of its own is used because kwargs may be an invalid handle when the caller
        // passed no keywords, and call_with needs a real one.
        nb::dict call_kwargs = kwargs.is_valid() ? dict_copy(kwargs) : nb::dict();
        const sk::Entry zeros{};
        // A bytearray is needed because the fields are filled by slice assignment, which bytes
        // does not allow. It becomes immutable bytes on return.
        nb::bytearray entry(zeros.data(), zeros.size());
        // The generator has to return exactly three bytes, since assigning a slice of another
        // length resizes a bytearray and the entry would no longer be nine long. It runs before
        // the addresses are tested, the same order as for the native encoders.
        entry[field_slice(6)] = call_with(generator, nb::tuple(call_args), call_kwargs);
        // Slot 0 is the from-address at byte 0 and slot 1 the to-address at byte 3. The loop stops
        // at the first slot for which no argument was given, so that field keeps its zeros.
        for (std::size_t slot = 0; slot < 2 && rest.size() > argc + slot; ++slot) {
            std::uint8_t field[3];
            put_u24(rest[argc + slot], field);
            entry[field_slice(3 * slot)] = nb::bytes(field, 3);
        }
        return nb::bytes(entry);
    }

    // The three bytes of an entry field from `at` on, as a slice.
    static nb::slice field_slice(std::size_t at) { return nb::slice(nb::int_(at), nb::int_(at + 3), nb::none()); }
};

// The wrapper is called directly and binds to a table like a function does.
nb::object call_instruction(nb::handle self, const nb::tuple& args, nb::handle kwargs) {
    // inst_ptr does not check the type. That holds here because the function is installed in the
    // slots of the _Instruction type itself, so self is an instance of it.
    return nb::inst_ptr<Instruction>(self)->call(args, kwargs);
}

// functools.wraps copies the name, qualified name, module and documentation of the generator onto
// the wrapper and sets __wrapped__, then gives back the same wrapper. These writes need the
// instance dictionary that the type gets from nb::dynamic_attr.
nb::object make_instruction(nb::object generator, Encoder kind) {
    nb::object wrapper = nb::cast(Instruction{generator, kind}, nb::rv_policy::move);
    return module_attr("functools", "wraps")(generator)(wrapper);
}

// ---------------------------------------------------------------------------------------------
// The table

struct Skerra {
    // The fields are plain Python objects because scripts may read and assign them. What is
    // assigned is not tested at that moment but where it is used, for instance in stream_of for
    // the limits.
    nb::object logger;
    // Starts as a fresh list, but after setCounters it is the caller's own object. getSkerra also
    // hands it out uncopied, so a change made through any of these references shows in the table.
    nb::object counters;
    // The entries are reached through Python methods, so an object put here instead must offer
    // what the methods forward to: add, append, insert, remove, view, length, items and indexing.
    nb::object _opcodeList;
    // Compared by Python equality with the running entry number. The starting value -1 matches no
    // entry because numbering begins at 0.
    nb::object first_end;
    nb::object max_skerra_index;
    // An offset added to the from-address of entry 0 by get_sram_trig_address. Neither reset nor
    // parseSkerra changes it.
    nb::object _firstwave_index;

    // Has to name all object members, as in Instruction. A member left out would be a reference
    // that the garbage-collection slots the class is bound with do not get to see.
    template <class F>
    void for_each_object(F&& f) {
        f(logger), f(counters), f(_opcodeList), f(first_end), f(max_skerra_index), f(_firstwave_index);
    }

    // A borrowed handle that owns nothing. It stays good as long as _opcodeList is not replaced,
    // so it is fetched anew for each operation and not kept across calls into scripts.
    nb::handle list() const { return _opcodeList; }

    // Makes a new list at each call. Sharing one would let a write to one table's limits, such as
    // the item assignments in parse_table_file, appear in another table.
    static nb::object new_counters() { return repeated(nb::int_(0), nb::int_(4)); }

    // Replaces both containers and does not clear them in place. A limits list given to
    // setCounters, or one obtained from getSkerra, keeps its values after a reset.
    void reset() {
        counters = new_counters();
        _opcodeList = g_linklist_type();
    }

    // The index goes to the list's own item access, so negative indexes and the IndexError for a
    // missing entry are decided there.
    nb::object item(nb::handle index) const { return list()[index]; }

    nb::object append(nb::handle opt) const { return list().attr("append")(opt); }
    std::int64_t length() const { return nb::cast<std::int64_t>(list().attr("length")()); }

    // Every stored entry, as the list yields them.
    std::vector<nb::object> entries() const {
        // Collects owned references, a snapshot of the table. Callers run script code while they
        // loop (print_table and dictionary_view call decode through the instance), and that code
        // may add or remove entries without disturbing the loop.
        std::vector<nb::object> out;
        // The test is for the exact class. A subclass may have its own items(), so it takes the
        // general path below, as does a list whose _data is not exactly a Python list.
        if (type_of(list()).is(g_linklist_type)) {
            // The package's own list walks its Python list: read that list at once.
            nb::object data = list().attr("_data");
            if (is_exact_list(data)) {
                const nb::list items = nb::borrow<nb::list>(data);
                out.reserve(items.size());
                for (nb::handle item : items) out.push_back(nb::borrow(item));
                return out;
            }
        }
        for (nb::handle e : list().attr("items")()) out.push_back(nb::borrow(e));
        return out;
    }
};

// The cast is unchecked, so self must be an instance of Skerra. print_table and dictionary_view
// take the handle and not Skerra& because they also call decode as a Python attribute on it.
Skerra& table_of(nb::handle self) { return *nb::inst_ptr<Skerra>(self); }

void construct(Skerra* self, nb::kwargs options) {
    LoggerRule rule;
    rule.factory_module = k_module;
    rule.name = "Skerra";
    rule.level = LoggerRule::Level::info;
    nb::object logger = logger_from_options(options, rule);
    // The query and its test come before the object is created, so a refused limit leaves no
    // half-made table behind.
    nb::object max_index = module_attr(k_module, "QueryOrvaneMaxJTIndex")();
    // The comparison is Python equality, so a value such as 255.0 passes. The value is then stored
    // as it was returned, without conversion to an int.
    if (!max_index.equal(nb::int_(255)) && !max_index.equal(nb::int_(2047)))
        raise_value_error("不支持的skerra最大索引数: " + text_of(max_index));
    Skerra* table = new (self) Skerra();
    // The struct already exists at this point with empty references, and calling the list class
    // runs Python code that can raise. Filling the fields inside finish_construction keeps such a
    // failure within the helper that was given the table.
    finish_construction(table, [&] {
        table->logger = std::move(logger);
        table->counters = Skerra::new_counters();
        table->_opcodeList = g_linklist_type();
        table->first_end = nb::int_(-1);
        table->max_skerra_index = std::move(max_index);
        table->_firstwave_index = nb::int_(0);
    });
}

// Backs the _address method, which nop looks up on the instance. The word "address" goes along to
// the core as the argument's name for the error text. The result is a three-byte bytearray, low
// byte first.
nb::object address_bytes(nb::handle address) {
    const auto field = faults_raised([&] { return sk::checked_address_bytes(operand_of(address), "address"); });
    return nb::bytearray(field.data(), 3);
}

nb::object nop_entry(nb::handle self, nb::handle to_address) {
    // Tested before _address is called, so the error speaks of toAddress and a table's own
    // _address is not handed anything but an exact int.
    require_exact_int(to_address, "toAddress");
    const std::uint8_t zeros[sk::k_entry_size] = {};
    nb::bytearray entry(zeros, sk::k_entry_size);
    // The address fields are slice-assigned from what _address returns: a table's own _address
    // may hand back any bytes-like value, which is copied, never read past its end.
    for (std::size_t at : {0, 3}) entry[Instruction::field_slice(at)] = self.attr("_address")(to_address);
    // Byte 6 carries the opcode, and bytes 7 and 8 stay zero. nop(4096) gives 00 10 00 00 10 00 05
    // 00 00. The index is right as long as each _address result was three bytes long, since the
    // slice assignments before it would otherwise shift the rest.
    entry[6] = nb::int_(static_cast<int>(sk::op_nop));
    return entry;
}

nb::object check_entry(nb::handle self, nb::handle from, nb::handle to, nb::handle target, nb::handle daisy_chain,
                       nb::handle flag, nb::handle feedback_id) {
    // Carries the table's largest index and the assertion switch into the core, which tests all
    // the operands in one call. The result is a bytearray so that an address can be filled in
    // after the entry has been stored.
    const sk::TableShape shape = table_shape(self);
    const sk::Entry entry = faults_raised([&] {
        return sk::checked_check_entry(shape, operand_of(from), operand_of(to), operand_of(target),
                                       operand_of(daisy_chain), operand_of(flag), operand_of(feedback_id));
    });
    return nb::bytearray(entry.data(), sk::k_entry_size);
}

// setFromAddress / setToAddress: a copy of a nine-element entry with one address replaced.
nb::object with_address(nb::handle opt, nb::handle address, int field) {
    // A wrong length is answered with None and not with an error, so a caller has to test the
    // result before storing it.
    if (nb::len(opt) != sk::k_entry_size) return nb::none();
    std::uint8_t entry[sk::k_entry_size] = {};
    for (std::size_t i = 0; i < sk::k_entry_size; ++i) {
        // i / 3 is the field that a byte belongs to: for field 1 the bytes 3, 4 and 5 are skipped.
        // The elements about to be replaced are therefore not read or tested, and may hold
        // anything.
        if (static_cast<int>(i) / 3 == field) continue;
        nb::object v = opt[i];
        const std::int64_t b = arithmetic_operand(v);
        // An element has to fit a byte before the narrowing cast, which would otherwise keep just
        // the low eight bits: 256 would be stored as 0.
        if (b < 0 || b > 255) raise_value_error("byte must be in range(0, 256)");
        entry[i] = static_cast<std::uint8_t>(b);
    }
    // The address is tested last, so a bad element of opt is reported ahead of a bad address. The
    // input is not written to, and the result is bytes even when opt was a bytearray.
    put_u24(address, entry + 3 * field);
    return nb::bytes(entry, sk::k_entry_size);
}

// ---------------------------------------------------------------------------------------------
// Decoding and views

// Element i of a word as the host's integer (operator.index), unbounded.
nb::object element(nb::handle seq, std::size_t i) {
    nb::object v = seq[nb::int_(i)];
    if (is_exact_int(v)) return v;
    arithmetic_operand(v);  // the refusal of anything but an integer
    // Turns integer-like objects such as bool or numpy integers into plain Python ints. The
    // formulas in decode_wide multiply and shift the elements, and a fixed-width type could wrap
    // around at b8 * 256 where a Python int grows.
    return module_attr("operator", "index")(v);
}

// The value of a word element when the word arithmetic on it is exact in 64 bits.
std::optional<std::int64_t> word_math_value(nb::handle v) {
    std::int64_t x = 0;
    // The largest step in the word formulas is b8 * 4096, a shift by 12 bits. Elements below 2^48
    // in size keep it below 2^60, and b7 * 16 and b6 >> 4 add at most 2^52 and 2^44, so the sum
    // stays inside a signed 64-bit integer. Beyond the bound decode turns to decode_wide.
    if (!exact_int64(v, x) || x <= -(std::int64_t(1) << 48) || x >= (std::int64_t(1) << 48)) return std::nullopt;
    return x;
}

// The texts of the multi-element forms for elements beyond 64-bit arithmetic: the same formulas
// on the host's integers, so the number shown is the exact one.
std::string decode_wide(sk::WordForm form, const nb::object& b6, const nb::object& b7, const nb::object& b8) {
    // Reached when at least one element is too large for word_math_value, so all arithmetic goes
    // through Python operators. Python shifts and remainders round downwards, so a negative b6
    // still yields a counter from 0 to 3. A change to a formula here has to be matched in the
    // core's decode, or the text would depend on the size of the elements.
    const auto n = [](long v) { return nb::int_(v); };
    switch (form) {
        // The target is the low byte plus 256 times the high one: b7 = 5 and b8 = 1 name entry
        // 261.
        case sk::WordForm::jump: return "JUMP->" + text_of(b7 + b8 * n(256));
        case sk::WordForm::cycle_wave:
        case sk::WordForm::cycle_jump:
            // The counter sits above the opcode in b6 and the target uses three bits of b8. With
            // b6 = 43, b7 = 7 and b8 = 1 the counter is 43 >> 4 = 2 and the target 7 + 1 * 256 =
            // 263.
            return std::string(form == sk::WordForm::cycle_wave ? "CYCLE=W@" : "CYCLE=J@") +
                   text_of((b6 >> n(4)) % n(4)) + "->" + text_of(b7 + (b8 & n(7)) * n(256));
        // b8 is shared: its low three bits belong to the target and the bits above them are the
        // feedback identifier. The remainder by 2048 removes the identifier from the target. With
        // b6 = 9, b7 = 44 and b8 = 17 the identifier is 17 >> 3 = 2, the target (44 + 4352) % 2048
        // = 300 and the flag (9 >> 3) % 2 = 1.
        case sk::WordForm::check:
            return "CHECK ID" + text_of(b8 >> n(3)) + " jt" + text_of((b7 + b8 * n(256)) % n(2048)) + " n" +
                   text_of((b6 >> n(3)) % n(2));
        default:
            // The count is spread over the 20 bits above the opcode. An idle of 1000 has b6 = 128,
            // b7 = 62 and b8 = 0, and comes back as 8 + 62 * 16 = 1000.
            return "IDLE:" + text_of((b6 >> n(4)) + b7 * n(16) + b8 * n(4096));
    }
}

nb::str decode(nb::handle ins) {
    nb::object b6 = element(ins, 0);
    // The form depends on b6's low four bits only (the host's & on any integer).
    const std::int64_t low_bits = nb::cast<std::int64_t>(b6 & nb::int_(15));
    std::string text;
    // A first try with one element settles the forms that need nothing else, so a sequence of
    // length one is enough for them.
    if (sk::decode(&low_bits, 1, text)) return nb::str(text.c_str(), text.size());
    // Read only now, so a sequence that is too short raises IndexError just for the forms that
    // carry operands.
    nb::object b7 = element(ins, 1), b8 = element(ins, 2);
    const auto v6 = word_math_value(b6), v7 = word_math_value(b7), v8 = word_math_value(b8);
    // All three values must be in range, because the formulas combine them. One oversized element
    // sends the whole word to the Python arithmetic.
    if (v6 && v7 && v8) {
        const std::int64_t word[3] = {*v6, *v7, *v8};
        sk::decode(word, 3, text);
    } else {
        text = decode_wide(sk::word_form(low_bits), b6, b7, b8);
    }
    return nb::str(text.c_str(), text.size());
}

// The bytes of one stored entry, at least `needed` of them (IndexError otherwise).
std::string entry_bytes(nb::handle entry, std::size_t needed) {
    // Copies the content, so the pointers that callers take into the string stay valid even if the
    // stored entry is a bytearray that changes later. It also accepts entries that are not bytes
    // but can be converted to them.
    const nb::bytes b(entry);
    std::string out(b.c_str(), b.size());
    if (out.size() < needed) raise(Error::index, "index out of range");
    return out;
}

// Goes through the instance's decode attribute, so a subclass that replaces decode changes the
// text in both print and getSkerra.
nb::object opcode_text(nb::handle self, nb::handle entry) {
    return self.attr("decode")(entry[nb::slice(nb::int_(6), nb::int_(9), nb::none())]);
}

nb::tuple print_table(nb::handle self, nb::handle f) {
    Skerra& t = table_of(self);
    // Takes its own reference at the start, because decode may be script code and could set a new
    // first_end while the rows are being built.
    nb::object first_end = t.first_end;
    nb::object pretty = module_attr(k_module, "PrettyTable");
    // The same string serves as column title and as key for the alignment below, so both uses have
    // to keep sharing it.
    const char* k_limit_header = "计数器的最大值";

    nb::list counter_header;
    counter_header.append("计数器编号");
    counter_header.append(k_limit_header);
    nb::object counter_table = pretty(counter_header);
    nb::list counter_rows;
    std::size_t position = 0;
    for (nb::handle limit : t.counters) {
        nb::list row;
        row.append(nb::int_(position++));
        row.append(limit);
        counter_rows.append(row);
    }
    counter_table.attr("add_rows")(counter_rows);
    counter_table.attr("align")[k_limit_header] = "l";

    nb::list header;
    for (const char* h : {"jump entry", "opCode", "fromAddress", "toAddress", "original(little endian)"})
        header.append(h);
    nb::object table = pretty(header);
    std::int64_t row_number = 0;
    for (const nb::object& entry : t.entries()) {
        // Decoded before the length is tested, so a stored entry that is too short fails in decode
        // first if its opcode bytes are missing.
        nb::object text = opcode_text(self, entry);
        const std::string bytes = entry_bytes(entry, sk::k_entry_size);
        const auto* raw = reinterpret_cast<const std::uint8_t*>(bytes.data());
        nb::list row;
        row.append(nb::int_(row_number));
        row.append(text);
        row.append(nb::int_(sk::get_address(raw)));
        row.append(nb::int_(sk::get_address(raw + 3)));
        row.append(nb::str(sk::hex_groups(raw, true, " ").c_str()));
        // The row already holds its own number, so changing the counter affects the following rows
        // alone. With first_end 3 the rows read 0, 1, 2, 3 and then 100, since 99 is raised by one
        // directly afterwards.
        if (first_end.equal(nb::int_(row_number))) row_number = 99;
        ++row_number;
        table.attr("add_row")(row);
    }

    nb::object print = module_attr("builtins", "print");
    nb::dict to_f;
    // Python's print takes a file of None as the current sys.stdout, so passing None for f follows
    // a redirection, unlike the default stream captured at load.
    to_f["file"] = f;
    // The headings go to the logger and the tables to f. A caller who redirects f gets the tables
    // without the headings, and both tables are complete before the first of them is written.
    t.logger.attr("info")("Jump table计数器列表");
    print(*nb::make_tuple(counter_table), **to_f);
    t.logger.attr("info")("Jump table指令列表");
    print(*nb::make_tuple(table), **to_f);
    return nb::make_tuple(counter_table, table);
}

nb::dict dictionary_view(nb::handle self) {
    Skerra& t = table_of(self);
    nb::dict out;
    out["counters"] = t.counters;
    nb::list rows;
    // Counts the stored entries without a gap, so here the entry after first_end has the next
    // number, while print_table continues at 100. The number can be used directly as an index into
    // the table.
    std::int64_t position = 0;
    for (const nb::object& entry : t.entries()) {
        nb::object text = opcode_text(self, entry);
        const std::string bytes = entry_bytes(entry, sk::k_entry_size);
        const auto* raw = reinterpret_cast<const std::uint8_t*>(bytes.data());
        nb::dict row;
        row["entry"] = nb::int_(position++);
        row["opCode"] = text;
        row["fromAddress"] = nb::str(("0x" + sk::hex_groups(raw, false, "", 1)).c_str());
        row["toAddress"] = nb::str(("0x" + sk::hex_groups(raw + 3, false, "", 1)).c_str());
        // The text has a blank after 0x and another at its end, which code that splits or compares
        // it has to allow for.
        row["original"] = nb::str(("0x " + sk::hex_groups(raw, false, " ") + " ").c_str());
        rows.append(row);
    }
    out["optionstable"] = rows;
    return out;
}

// ---------------------------------------------------------------------------------------------
// Stream and file

// The entry index that `first_end` equals, as the running index is compared with it: any number
// equal to an integer (a numpy integer, 2.0) marks that entry, as it does in print().
std::optional<std::int64_t> first_end_index(nb::handle first_end) {
    // Python ints are taken directly, including bool, which is a subclass of int. The default -1
    // passes through as a present value that equals no entry index.
    if (nb::isinstance<nb::int_>(first_end)) return saturated_index(first_end);
    if (!is_number(first_end)) return std::nullopt;
    nb::object whole;
    try {
        // int() cuts off the fraction, so the equality test afterwards is what decides. 2.0
        // becomes 2 and matches, while 2.5 also becomes 2 but differs from it and marks no entry.
        whole = nb::int_(first_end);
    } catch (nb::python_error&) {
        return std::nullopt;  // nan, inf: equal to no index
    }
    if (!first_end.equal(whole)) return std::nullopt;
    return saturated_index(whole);
}

nb::bytes stream_of(nb::handle self) {
    Skerra& t = table_of(self);
    std::vector<std::uint32_t> limits;
    // The limits are tested before any entry is looked at, so a bad limit is the first error
    // reported. Each has to become an unsigned 32-bit value.
    for (nb::handle limit : t.counters)
        limits.push_back(faults_raised([&] { return sk::checked_counter_limit(operand_of(limit)); }));
    // These references keep the exact bytes objects alive while spans points into them, so the
    // vector has to outlive the build below.
    const std::vector<nb::object> stored = t.entries();
    BufferExports exports;  // held until the stream is built
    std::vector<sk::EntryBytes> spans;
    spans.reserve(stored.size());
    for (const nb::object& entry : stored) {
        if (is_exact_bytes(entry)) {  // immutable, and held by `stored` while the stream is built
            const nb::bytes bytes = nb::borrow<nb::bytes>(entry);
            spans.push_back({reinterpret_cast<const std::uint8_t*>(bytes.c_str()), bytes.size()});
            continue;
        }
        // Other buffer types, such as the bytearray that check and nop return, are reached through
        // a buffer export. While it is held, Python refuses to resize the bytearray, so the
        // pointer in spans cannot be left dangling by a script that changes its length.
        if (!exports.acquire(entry)) raise_type_error(std::string("can't concat ") + class_name(entry) + " to bytes");
        spans.push_back({exports.back().data(), exports.back().size()});
    }
    // Worked out ahead of the block below because it may compare Python objects and call their
    // conversions.
    const std::optional<std::int64_t> first_end = first_end_index(t.first_end);
    std::string stream;
    {
        // Under this guard no Python object may be touched. build_stream gets plain numbers,
        // pointers with lengths and an optional index for that reason, and the bytes result is
        // made after the block has ended.
        src::bind::ScriptWait unlocked;
        stream = sk::build_stream(limits, spans, first_end);
    }
    return nb::bytes(stream.data(), stream.size());
}

void write_table_file(nb::handle self, nb::handle filename) {
    // The stream is complete before write_file is reached, so a refused limit or entry leaves an
    // existing file as it was. This calls the C++ function directly, so a subclass with its own
    // getSkerraContent does not change what is written.
    nb::bytes stream = stream_of(self);
    write_file(filename, stream.c_str(), stream.size());
}

void parse_table_file(nb::handle self, nb::handle filename) {
    Skerra& t = table_of(self);
    // Runs before the file is read, so any failure to read it leaves an empty table and not the
    // earlier program. It also supplies a new four-element list for the item assignments below,
    // which keeps them from writing into a list the caller gave to setCounters.
    t.reset();
    const std::string data = read_file(filename);
    const auto* raw = reinterpret_cast<const std::uint8_t*>(data.data());
    const sk::ParsedStream parsed = sk::parse_stream(raw, data.size());
    for (int i = 0; i < 4; ++i) t.counters[nb::int_(i)] = nb::int_(parsed.limits[i]);
    // The parser reports positions within data, and each entry is copied into a bytes object of
    // its own, so nothing stored refers to the file buffer once this function returns.
    for (const auto& [offset, size] : parsed.entries) t.append(nb::bytes(raw + offset, size));
    // Raised after the limits and entries have been stored, so the part read before the file broke
    // off is still in the table when the caller catches the IndexError.
    if (parsed.truncated) raise(Error::index, "index out of range");
}

void set_counters(nb::handle self, nb::handle counters) {
    for (nb::handle value : counters) {
        // Written as a negated comparison so that a value for which > is false in both directions,
        // such as nan, is refused as well. 0 is refused and 1 passes.
        if (!(value > nb::int_(0)))
            raise_value_error("Counter值应大于0: [" + text_of(value) + "]");
    }
    // Assigned after the loop, so a refused value leaves the earlier limits in place. The object
    // is shared with the caller, and later changes to it are not tested again until the stream is
    // built.
    table_of(self).counters = nb::borrow(counters);
}

nb::object sram_trig_address(nb::handle self) {
    // The first entry of a compiled table is the opening nop, placed _firstwave_index addresses
    // before the first waveform: its from-address plus that index is where playback starts.
    Skerra& t = table_of(self);
    // An empty table fails here with the list's own IndexError, before any byte is read.
    nb::object first = t.item(nb::int_(0));
    const std::string bytes = entry_bytes(first, 3);
    nb::object from = nb::int_(sk::get_address(reinterpret_cast<const std::uint8_t*>(bytes.data())));
    // For a from-address of 4080 and an index of 16 the result is 4096. The sum is done by Python,
    // so it is not cut to 24 bits.
    return from + t._firstwave_index;
}


// ---------------------------------------------------------------------------------------------
// Binding steps

// A parameter that takes any object, None included.
auto any(const char* name) { return nb::arg(name).none(); }

// The module's own names (the container, the converters, the outside modules it uses); returns the
// standard output stream as it stands at load, the default stream of print().
nb::object bind_module_names(nb::module_& m) {
    nb::object list_module = nb::module_::import_("src.skerra.list");
    m.attr("SingleLinkList") = list_module.attr("SingleLinkList");
    // A borrowed handle. It needs an owner that lives as long as tables are made, which is the
    // module attribute assigned just before.
    g_linklist_type = m.attr("SingleLinkList");
    bind_logger_factory(m);
    nb::object transcoding = nb::module_::import_("src.infrastructure.transcoding");
    // Copies each name of the converter module that has no leading underscore. The attributes
    // assigned after the loop replace a converter of the same name, so their place behind it
    // matters.
    for (nb::handle name : builtin_attr("dir")(transcoding)) {
        const std::string text = text_of(name);
        if (!text.empty() && text[0] != '_') m.attr(name) = transcoding.attr(name);
    }
    // Published here because construct looks the query up under this module's name. Replacing the
    // attribute in the home module afterwards does not change this reference.
    m.attr("QueryOrvaneMaxJTIndex") = module_attr("src.infrastructure.config", "QueryOrvaneMaxJTIndex");
    m.attr("PrettyTable") = module_attr("prettytable", "PrettyTable");
    m.attr("wraps") = module_attr("functools", "wraps");
    nb::object sys = nb::module_::import_("sys");
    m.attr("sys") = sys;
    // sys.stdout as it stands now is the default stream of print().
    nb::object stdout_at_load = sys.attr("stdout");
    // The flag is 0 in a normal run, 1 with -O and 2 with -OO. It is read once at load and reaches
    // the core tests through table_shape.
    g_assertions = nb::cast<int>(sys.attr("flags").attr("optimize")) == 0;
    return stdout_at_load;
}

void bind_instruction_type(nb::module_& m) {
    nb::class_<Instruction>(m, "_Instruction", nb::dynamic_attr(), nb::type_slots(function_like_slots<Instruction, call_instruction>()),
                            "An instruction encoder made from an opcode-word generator: called on a table with "
                            "the operands and up to two addresses, it returns a nine-byte entry.\n\n"
                            "由操作码生成函数得到的指令编码器")
        .def_rw("__wrapped_generator__", &Instruction::generator, any_value())
        .def_prop_ro("__nb_signature__", [](const Instruction& i) -> nb::object {
            // A custom wrapper has no fixed parameter list to declare, so it offers None. For the
            // native kinds the text is put together at each access from the shape table.
            if (i.kind == Encoder::custom) return nb::none();
            const std::string text = stub_declaration(shape_of(i.kind));
            return nb::str(text.data(), text.size());
        });
}

// The class, its construction, attributes and item access.
nb::class_<Skerra> bind_table(nb::module_& m) {
    // The class has an instance dictionary, so scripts can add attributes or put their own
    // _address or decode on a table. nop, print and getSkerra look these two up on the instance
    // and will use them.
    nb::class_<Skerra> cls(m, "Skerra", nb::dynamic_attr(), nb::type_slots(gc_slots<Skerra>()),
                           "A program of the AWG sequencer: four loop-counter limits and an ordered list of "
                           "nine-byte entries.\n\n"
                           "An entry holds the from-address (bytes 0-2) and the to-address (bytes 3-5), SRAM "
                           "addresses as unsigned 24-bit little-endian integers, and the 24-bit opcode word "
                           "(bytes 6-8, opcode in the low four bits). The encoders idle, cycle, realcycle, jump, "
                           "end, trig and fiber return bytes; check and nop return a bytearray that may be "
                           "changed after it is stored.\n\n"
                           "AWG 序列器的跳转表");
    cls.def("__init__", &construct, nb::sig("def __init__(self, **kwargs) -> None"),
            "Make an empty table: limits [0, 0, 0, 0], no entries, first_end -1.\n\n"
            "Args:\n"
            "    **kwargs: options; only `logger` is read (absent or None: the factory's logger \"Skerra\" at "
            "level INFO); any other is ignored.\n"
            "Raises:\n"
            "    ValueError: when the configured largest entry index is neither 255 nor 2047.")
        .def_rw("logger", &Skerra::logger, any_value(), "The logger that print() writes its headings to.")
        .def_rw("counters", &Skerra::counters, any_value(),
                nb::for_getter(nb::sig("def counters(self, /) -> list[int]")),
                "The four loop-counter limits, counters 0 to 3 (each an unsigned 32-bit value in the stream).")
        .def_rw("_opcodeList", &Skerra::_opcodeList, any_value())
        .def_rw("first_end", &Skerra::first_end, any_value(),
                nb::for_getter(nb::sig("def first_end(self, /) -> int")),
                "Entry index of the first END of a program with a check branch; -1 for none. Below 99, the "
                "stream places the next entry at index 100.")
        .def_rw("max_skerra_index", &Skerra::max_skerra_index, any_value(),
                nb::for_getter(nb::sig("def max_skerra_index(self, /) -> int")),
                "The largest entry index the boards accept as a jump or check target: 255 or 2047.")
        .def_rw("_firstwave_index", &Skerra::_firstwave_index, any_value())
        .def("__getitem__", [](const Skerra& t, nb::handle index) { return t.item(index); }, any("index"),
             nb::sig("def __getitem__(self, index: int) -> bytes | bytearray"),
             "The stored entry at `index` itself (no copy; negative counts from the end).\n\n"
             "Raises:\n"
             "    IndexError: when `index` lies outside the table.")
        .def("__setitem__", [](const Skerra& t, nb::handle index, nb::handle value) { t.list()[index] = value; },
             any("index"), any("value"),
             nb::sig("def __setitem__(self, index: int, value: bytes | bytearray) -> None"),
             "Replace the entry at `index` by `value` (a nine-byte entry, stored as given).\n\n"
             "Raises:\n"
             "    IndexError: when `index` lies outside the table.");
    return cls;
}

// The builders of whole entries and the address setters.
void bind_entry_builders(nb::class_<Skerra>& cls) {
    // The last argument selects the field, 0 for bytes 0 to 2 and 1 for bytes 3 to 5. Both setters
    // are static because they work on the entry alone and have no need of a table.
    cls.def_static("setFromAddress", [](nb::handle opt, nb::handle a) { return with_address(opt, a, 0); }, any("opt"),
                    any("fromAddress"),
                    nb::sig("def setFromAddress(opt: bytes | bytearray, fromAddress: int) -> bytes | None"),
                    "A copy of an entry with its from-address (bytes 0-2) replaced; `opt` is not changed.\n\n"
                    "Args:\n"
                    "    opt: the entry, a sequence of nine integers 0 to 255.\n"
                    "    fromAddress: SRAM address, 0 to 4294967295 (the low 24 bits stored).\n"
                    "Returns:\n"
                    "    bytes | None: the new nine-byte entry; None when `opt` is not nine long.\n"
                    "Raises:\n"
                    "    struct.error: for an address that is negative, too large or no integer.\n"
                    "    ValueError, TypeError: for an element of `opt` outside 0 to 255 or no integer.")
        .def_static("setToAddress", [](nb::handle opt, nb::handle a) { return with_address(opt, a, 1); }, any("opt"),
                    any("toAddress"),
                    nb::sig("def setToAddress(opt: bytes | bytearray, toAddress: int) -> bytes | None"),
                    "A copy of an entry with its to-address (bytes 3-5) replaced; `opt` is not changed.\n\n"
                    "Args:\n"
                    "    opt: the entry, a sequence of nine integers 0 to 255.\n"
                    "    toAddress: SRAM address, 0 to 4294967295 (the low 24 bits stored).\n"
                    "Returns:\n"
                    "    bytes | None: the new nine-byte entry; None when `opt` is not nine long.\n"
                    "Raises:\n"
                    "    struct.error: for an address that is negative, too large or no integer.\n"
                    "    ValueError, TypeError: for an element of `opt` outside 0 to 255 or no integer.")
        .def_static("instruction", [](nb::object generator) { return make_instruction(generator, Encoder::custom); },
                    nb::arg("opCodeComplier"),
                    nb::sig("def instruction(opCodeComplier: typing.Callable[..., bytes | bytearray]) -> "
                            "typing.Callable[..., bytes]"),
                    "Decorator: make an entry encoder from an opcode-word generator.\n\n"
                    "The encoder is called on a table with the generator's operands, then optionally a "
                    "from-address and a to-address by position; it puts the generator's three bytes at "
                    "bytes 6-8 of a nine-byte entry and returns it as bytes.\n\n"
                    "Args:\n"
                    "    opCodeComplier: function(table, *operands) returning the three bytes of the opcode word.\n"
                    "Returns:\n"
                    "    the encoder, carrying the generator's name and documentation.")
        .def("_address", [](nb::handle, nb::handle address) { return address_bytes(address); }, any("address"))
        .def("nop", &nop_entry, any("toAddress"), nb::sig("def nop(self, toAddress: int) -> bytearray"),
             "A nop entry (opcode 5) whose from- and to-address are both `toAddress`.\n\n"
             "Args:\n"
             "    toAddress: SRAM address, exactly an int from 0 to 16777215.\n"
             "Returns:\n"
             "    bytearray: the nine-byte entry, mutable.\n"
             "Raises:\n"
             "    TypeError: when `toAddress` is not exactly an int.\n"
             "    OverflowError: when it lies outside 0 to 16777215.")
        .def("check", &check_entry, any("fromAddress"), any("toAddress"), any("jumpAddress"), any("daisyChain"),
             any("n"), any("feedback_id") = nb::int_(0),
             nb::sig("def check(self, fromAddress: int, toAddress: int, jumpAddress: int, daisyChain: int, n: int, "
                     "feedback_id: int = 0) -> bytearray"),
             "A check entry (opcode 1, or 9 with the flag set): branch to entry jumpAddress on the feedback.\n\n"
             "Args:\n"
             "    fromAddress: SRAM address, 0 to 4294967295 (the low 24 bits stored).\n"
             "    toAddress: SRAM address, as fromAddress.\n"
             "    jumpAddress: target entry index, 0 to max_skerra_index.\n"
             "    daisyChain: daisy-chain signal field, 0 to 15.\n"
             "    n: one-bit flag, 0 or 1.\n"
             "    feedback_id: feedback identifier, 0 to 7 (stored on a 2047 table only).\n"
             "Returns:\n"
             "    bytearray: the nine-byte entry, mutable (the compiler fills in its to-address later).\n"
             "Raises:\n"
             "    TypeError: when an argument is not exactly an int.\n"
             "    AssertionError: when jumpAddress, daisyChain, n or feedback_id is out of range.\n"
             "    struct.error: for an address outside 0 to 4294967295.");
}

// The decoder, the counter limits and end flag, the byte stream and the file.
void bind_counters_and_stream(nb::class_<Skerra>& cls) {
    // Static, so it can be called on the class without a table. It is still found through an
    // instance, which is how opcode_text calls it.
    cls.def_static("decode", &decode, any("ins"),
                    nb::sig("def decode(ins: bytes | bytearray | typing.Sequence[int]) -> str"),
                    "Name the instruction of an opcode word.\n\n"
                    "Args:\n"
                    "    ins: the three bytes of the opcode word (entry bytes 6 to 8).\n"
                    "Returns:\n"
                    "    str: \"END\", \"JUMP->t\", \"CYCLE=W@c->t\", \"CYCLE=J@c->t\", \"FIBER1\", \"NOP\", "
                    "\"FIBER0\", \"CHECK IDi jtt nf\", \"TRIG\", \"WAVE\" or \"IDLE:n\" (t target entry, c "
                    "counter, n the idle count).\n"
                    "Raises:\n"
                    "    IndexError: when `ins` is shorter than the form needs.\n"
                    "    TypeError: when its elements are no integers.")
        .def("setEndFlag", [](Skerra& t, nb::handle first_end) { t.first_end = nb::borrow(first_end); },
             any("first_end"), nb::sig("def setEndFlag(self, first_end: int) -> None"),
             "Set first_end, the entry index of the first END (-1 for none); stored unchecked.")
        .def("setCounters", &set_counters, any("counters"), nb::sig("def setCounters(self, counters: list[int]) -> None"),
             "Set the four loop-counter limits; the sequence given becomes `counters` itself.\n\n"
             "Args:\n"
             "    counters: four integers above 0 that fit 32 bits (the upper bound is met by the stream).\n"
             "Raises:\n"
             "    ValueError: at the first value not above 0; the limits stay.\n"
             "    TypeError: for a value that does not compare with 0.")
        .def("get_sram_trig_address", &sram_trig_address, nb::sig("def get_sram_trig_address(self) -> int"),
             "The SRAM address where playback of a compiled program starts: the from-address of entry 0 (the "
             "opening nop) plus the first-waveform index.\n\n"
             "Raises:\n"
             "    IndexError: when the table is empty, or entry 0 is shorter than three bytes.")
        .def("getSkerraContent", &stream_of,
             "The byte stream the board and a jump-table file hold.\n\n"
             "Four unsigned 32-bit little-endian limits (16 bytes), then the entries, zero entries up to index "
             "100 after first_end when it is below 99, and zero entries up to a whole page of 64 entries "
             "(576 bytes).\n\n"
             "Returns:\n"
             "    bytes: 16 + 576 * pages bytes.\n"
             "Raises:\n"
             "    struct.error: when a limit is no integer or lies outside 0 to 4294967295.\n"
             "    TypeError: when an entry is not bytes-like.")
        .def("writeSkerra", &write_table_file, any("filename"),
             nb::sig("def writeSkerra(self, filename: str | os.PathLike) -> None"),
             "Write the byte stream of getSkerraContent() to a file (created or emptied).\n\n"
             "Raises:\n"
             "    struct.error: for a limit outside 0 to 4294967295; the file is not touched.\n"
             "    OSError: when the file cannot be written.")
        .def("parseSkerra", &parse_table_file, any("filename"),
             nb::sig("def parseSkerra(self, filename: str | os.PathLike) -> None"),
             "Reset the table and read the limits and the entries of a jump-table file, up to and including "
             "the first END entry.\n\n"
             "Raises:\n"
             "    FileNotFoundError: when the file is missing (the table stays empty).\n"
             "    IndexError: when the file ends before an END entry.");
}

// The list operations on the entries.
void bind_entry_list(nb::class_<Skerra>& cls) {
    // The methods below pass their arguments straight to the list object, so index rules and
    // errors are the list's. None of them adjusts first_end or the targets inside stored jumps, so
    // inserting or removing an entry leaves those numbers pointing at the old positions.
    cls.def("reset", &Skerra::reset,
             "Empty the table: limits [0, 0, 0, 0] and a new empty entry list. first_end, the first-waveform "
             "index, max_skerra_index and the logger stay.")
        .def("add", [](const Skerra& t, nb::handle opt) { t.list().attr("add")(opt); }, any("opt"),
             nb::sig("def add(self, opt: bytes | bytearray) -> None"),
             "Insert an entry at index 0; the others move up by one.")
        .def("append", [](const Skerra& t, nb::handle opt) { return t.append(opt); }, any("opt"),
             nb::sig("def append(self, opt: bytes | bytearray) -> int"),
             "Append an entry (stored as given).\n\n"
             "Returns:\n"
             "    int: the index of the new entry.")
        .def("insert", [](const Skerra& t, nb::handle i, nb::handle item) { t.list().attr("insert")(i, item); },
             any("index"), any("item"), nb::sig("def insert(self, index: int, item: bytes | bytearray) -> None"),
             "Insert an entry before position `index`; an index at or past the end appends.")
        .def("remove", [](const Skerra& t, nb::handle index) { return t.list().attr("remove")(index); }, any("index"),
             nb::sig("def remove(self, index: int) -> bytes | bytearray"),
             "Remove the entry at `index` and return it; later entries move down by one.\n\n"
             "Raises:\n"
             "    IndexError: when `index` lies outside the table.")
        .def("view", [](const Skerra& t, nb::handle index) { return t.list().attr("view")(index); }, any("index"),
             nb::sig("def view(self, index: int) -> bytes | bytearray"),
             "The stored entry at `index` itself, as indexing gives it.\n\n"
             "Raises:\n"
             "    IndexError: when `index` lies outside the table.")
        .def("length", [](const Skerra& t) { return t.list().attr("length")(); }, nb::sig("def length(self) -> int"),
             "The number of entries.");
}

void bind_views(nb::class_<Skerra>& cls, nb::handle stdout_at_load) {
    // The default is the stream object itself, captured at load. Replacing sys.stdout later does
    // not redirect a plain print() call, and such a caller has to pass f.
    cls.def("print", &print_table, any("f") = stdout_at_load,
             nb::sig("def print(self, f: typing.TextIO = ...) -> tuple[prettytable.PrettyTable, "
                     "prettytable.PrettyTable]"),
             "Write the counter limits and the entries as two text tables to `f`.\n\n"
             "Rows after the row numbered first_end are numbered from 100, as in the stream.\n\n"
             "Args:\n"
             "    f: writable text stream; the default is standard output as it was when the module was "
             "loaded.\n"
             "Returns:\n"
             "    tuple: (counter table, entry table), both PrettyTable objects.")
        .def("getSkerra", &dictionary_view, nb::sig("def getSkerra(self) -> dict[str, list]"),
             "The table as plain values: {\"counters\": the table's own limits list, \"optionstable\": one dict "
             "per entry with \"entry\", \"opCode\", \"fromAddress\", \"toAddress\" and \"original\" (hex texts "
             "of the bytes in stored order)}.");

    // The decorated encoders: each class attribute is the wrapper of its opcode-word generator.;
}

// The decorated encoders: each class attribute is the wrapper of its opcode-word generator.
void bind_encoders(nb::class_<Skerra>& cls) {
    for (Encoder kind : {Encoder::idle, Encoder::cycle, Encoder::realcycle, Encoder::jump, Encoder::end,
                         Encoder::trig, Encoder::fiber}) {
        const EncoderShape& shape = shape_of(kind);
        // This function yields the three opcode bytes alone. The wrapper does not call it but
        // shares native_word with it. The lambda captures kind by value because it outlives the
        // loop variable.
        nb::object generator = nb::cpp_function(
            [kind](nb::handle self, nb::args operands, nb::kwargs keywords) {
                const std::size_t given = nb::len(operands);
                // Refused here because native_word silently leaves surplus arguments to its
                // caller, and this function has no address fields to put them in.
                if (given > shape_of(kind).argcount)
                    raise_type_error(std::string(shape_of(kind).name) + "() takes too many positional arguments");
                std::vector<nb::handle> positional;
                for (nb::handle operand : operands) positional.push_back(operand);
                const sk::Word word = native_word(kind, self, positional, keywords);
                return nb::bytearray(word.bytes.data(), 3);
            },
            nb::name(shape.name), nb::arg("self"), nb::arg("operands"), nb::arg("keywords"));
        nb::object wrapper = make_instruction(generator, kind);
        // Set after make_instruction, because functools.wraps has by then copied the qualified
        // name and documentation of the inner function. In the other order these two texts would
        // be overwritten.
        wrapper.attr("__qualname__") = nb::str((std::string("Skerra.") + shape.name).c_str());
        wrapper.attr("__doc__") = nb::str(shape.doc);
        cls.attr(shape.name) = wrapper;
    }
}

}  // namespace

SRC_MODULE(skerra, m) {
    m.doc() =
        "The AWG sequencer program (jump table): entry encoders, the entry list and counter limits, the "
        "byte stream and file, and the decoder and views.\n\n"
        "The module also offers the entry list SingleLinkList and the integer converters of "
        "src.infrastructure.transcoding (uto3bLE, uto4bLE, ...) under their own names.";
    // The order of these steps matters. The module names come first because tables need the list
    // class and print needs the captured stream. The _Instruction type has to be registered before
    // bind_encoders casts wrappers to it, and bind_table makes the class that the later steps
    // extend.
    nb::object stdout_at_load = bind_module_names(m);
    bind_instruction_type(m);
    nb::class_<Skerra> cls = bind_table(m);
    bind_entry_builders(cls);
    bind_counters_and_stream(cls);
    bind_entry_list(cls);
    bind_views(cls, stdout_at_load);
    bind_encoders(cls);
}

}  // namespace src::bind::skerra
