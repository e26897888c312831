// src.skerra.skerra: Skerra, the AWG sequencer program (four loop-counter limits and the ordered
// nine-byte entries), with its instruction encoders, decoder, views and byte stream.
//
// The entry layout, opcode words, stream layout and decoding live in core/skerra; this file holds
// the script-facing checks (exact types, assertions, the host's errors) and the attributes.
#include "bind/common/toolkit.hpp"
#include "bind/shared/skerra/operand.hpp"
#include "core/skerra/encoder.hpp"
#include "core/encoding/bytes.hpp"
#include "core/skerra/entry.hpp"
#include "core/skerra/stream.hpp"

#include <nanobind/nanobind.h>

#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace src::bind::skerra {

namespace sk = src::skerra;

namespace {

constexpr const char* k_module = "src.skerra.skerra";

// `assert` statements of the table are skipped when the interpreter runs with -O.
bool g_assertions = true;
// The entry list's class, kept alive by this module's attribute SingleLinkList.
nb::handle g_linklist_type;

// ---------------------------------------------------------------------------------------------
// Operands: tested by the core encoders (core/skerra/encoder)

// An operand used in the word arithmetic (the bytes of an entry): anything the host takes as an integer.
std::int64_t arithmetic_operand(nb::handle v) {
    if (!PyLong_Check(v.ptr()) && !PyIndex_Check(v.ptr()))
        raise(PyExc_TypeError, "unsupported operand type(s) for arithmetic: '" + class_name(v) + "'");
    return saturated_index(v);
}

// uto3bLE of the transcoding converters: struct.error for a non-integer or a value outside 0..2^32-1.
void put_u24(nb::handle v, std::uint8_t* field) {
    faults_raised([&] { sk::put_checked_address(field, operand_of(v)); });
}

sk::TableShape table_shape(nb::handle table) {
    sk::TableShape shape;
    shape.max_index = saturated_index(nb::getattr(table, "max_skerra_index"));
    shape.assertions = g_assertions;
    return shape;
}

// ---------------------------------------------------------------------------------------------
// Opcode words of the decorated encoders

enum class Encoder { custom, idle, cycle, realcycle, jump, end, trig, fiber };

struct EncoderShape {
    const char* name;
    int argcount;
    const char* operands[2];
    const char* doc;
};

const EncoderShape& shape_of(Encoder e) {
    static const EncoderShape shapes[] = {
        {"", 0, {nullptr, nullptr}, ""},
        {"idle", 1, {"n", nullptr}, "等待 n 个周期"},
        {"cycle", 2, {"jumpAddress", "counterIndex"}, "计数循环（波形自身重复）"},
        {"realcycle", 2, {"jumpAddress", "counterIndex"}, "计数循环（多段循环）"},
        {"jump", 1, {"jumpAddress", nullptr}, "跳转到指定条目"},
        {"end", 0, {nullptr, nullptr}, "结束"},
        {"trig", 0, {nullptr, nullptr}, "触发"},
        {"fiber", 2, {"channel", "data"}, "光纤发送20位数据"},
    };
    return shapes[static_cast<int>(e)];
}

sk::Word native_word(Encoder kind, nb::handle table, const nb::handle* operands) {
    const sk::TableShape shape = table_shape(table);
    return faults_raised([&] {
        switch (kind) {
            case Encoder::idle: return sk::checked_idle_word(shape, operand_of(operands[0]));
            case Encoder::cycle:
                return sk::checked_loop_word(shape, sk::op_cycle, operand_of(operands[0]), operand_of(operands[1]));
            case Encoder::realcycle:
                return sk::checked_loop_word(shape, sk::op_realcycle, operand_of(operands[0]), operand_of(operands[1]));
            case Encoder::jump: return sk::checked_jump_word(shape, operand_of(operands[0]));
            case Encoder::end: return sk::plain_word(sk::op_end);
            case Encoder::trig: return sk::plain_word(sk::op_trig);
            default: return sk::checked_fiber_word(shape, operand_of(operands[0]), operand_of(operands[1]));
        }
    });
}

// Binds a native encoder's operands from the positional ones given and the keywords, with the
// host's errors for a missing, repeated or unknown operand.
void bind_operands(const EncoderShape& shape, const nb::handle* positional, std::size_t given, nb::handle kwargs,
                   nb::handle* operands) {
    const std::size_t argc = static_cast<std::size_t>(shape.argcount);
    for (std::size_t i = 0; i < argc; ++i) operands[i] = i < given ? positional[i] : nb::handle();
    if (kwargs.is_valid() && kwargs.ptr() != Py_None) {
        PyObject *key = nullptr, *value = nullptr;
        Py_ssize_t pos = 0;
        while (PyDict_Next(kwargs.ptr(), &pos, &key, &value)) {
            const std::string name = text_of(key);
            std::size_t i = 0;
            while (i < argc && name != shape.operands[i]) ++i;
            if (i == argc)
                raise(PyExc_TypeError,
                      std::string(shape.name) + "() got an unexpected keyword argument '" + name + "'");
            if (operands[i].is_valid())
                raise(PyExc_TypeError, std::string(shape.name) + "() got multiple values for argument '" + name + "'");
            operands[i] = value;
        }
    }
    for (std::size_t i = 0; i < argc; ++i)
        if (!operands[i].is_valid())
            raise(PyExc_TypeError,
                  std::string(shape.name) + "() missing required positional argument: '" + shape.operands[i] + "'");
}

nb::object word_bytes(const sk::Word& word) {
    return checked(PyByteArray_FromStringAndSize(reinterpret_cast<const char*>(word.bytes.data()), 3));
}

// ---------------------------------------------------------------------------------------------
// The instruction decorator: a wrapper around an opcode-word generator that makes whole entries.

struct Instruction {
    nb::object generator;
    Encoder kind = Encoder::custom;

    template <class F>
    void for_each_object(F&& f) {
        f(generator);
    }

    // complier(self, *args, **kwargs); `kwargs` may be null.
    nb::object call(PyObject* args, PyObject* kwargs) const {
        const std::size_t n = static_cast<std::size_t>(PyTuple_GET_SIZE(args));
        if (n == 0) raise(PyExc_TypeError, "complier() missing required positional argument: 'self'");
        nb::handle table = PyTuple_GET_ITEM(args, 0);
        std::vector<nb::handle> rest(n - 1);
        for (std::size_t i = 1; i < n; ++i) rest[i - 1] = PyTuple_GET_ITEM(args, static_cast<Py_ssize_t>(i));
        nb::handle keywords = kwargs;

        if (kind == Encoder::custom) return call_generator(table, rest, keywords);

        const EncoderShape& shape = shape_of(kind);
        nb::handle operands[2];
        bind_operands(shape, rest.data(), rest.size(), keywords, operands);
        const sk::Word word = native_word(kind, table, operands);
        if (word.fault != sk::ByteFault::none) raise(PyExc_OverflowError, sk::byte_fault_message(word.fault));
        sk::Entry entry{};
        std::memcpy(entry.data() + 6, word.bytes.data(), 3);
        const std::size_t argc = static_cast<std::size_t>(shape.argcount);
        if (rest.size() > argc) put_u24(rest[argc], entry.data());
        if (rest.size() > argc + 1) put_u24(rest[argc + 1], entry.data() + 3);
        return nb::bytes(entry.data(), entry.size());
    }

    // A script's own generator: argcount read from its code at every call, its result put in
    // place of bytes 6 to 8 as the host's slice assignment does.
    nb::object call_generator(nb::handle table, const std::vector<nb::handle>& rest, nb::handle kwargs) const {
        const std::int64_t argcount =
            nb::cast<std::int64_t>(generator.attr("__code__").attr("co_argcount")) - 1;
        const std::size_t argc = argcount < 0 ? 0 : static_cast<std::size_t>(argcount);
        const std::size_t taken = std::min(argc, rest.size());
        nb::object call_args = checked(PyTuple_New(static_cast<Py_ssize_t>(taken + 1)));
        PyTuple_SET_ITEM(call_args.ptr(), 0, nb::borrow(table).release().ptr());
        for (std::size_t i = 0; i < taken; ++i)
            PyTuple_SET_ITEM(call_args.ptr(), static_cast<Py_ssize_t>(i + 1), nb::borrow(rest[i]).release().ptr());
        nb::object call_kwargs = kwargs.is_valid() ? checked(PyDict_Copy(kwargs.ptr())) : nb::dict();
        const sk::Entry zeros{};
        nb::object entry = checked(
            PyByteArray_FromStringAndSize(reinterpret_cast<const char*>(zeros.data()), zeros.size()));
        nb::object word = checked(PyObject_Call(generator.ptr(), call_args.ptr(), call_kwargs.ptr()));
        checked_status(PySequence_SetSlice(entry.ptr(), 6, 9, word.ptr()));
        for (std::size_t slot = 0; slot < 2 && rest.size() > argc + slot; ++slot) {
            std::uint8_t field[3];
            put_u24(rest[argc + slot], field);
            nb::bytes part(field, 3);
            const Py_ssize_t at = static_cast<Py_ssize_t>(3 * slot);
            checked_status(PySequence_SetSlice(entry.ptr(), at, at + 3, part.ptr()));
        }
        return checked(PyBytes_FromObject(entry.ptr()));
    }
};

// The wrapper is called directly and binds to a table like a function does.
PyObject* instruction_call(PyObject* self, PyObject* args, PyObject* kwargs) {
    return translate_exceptions([&] { return nb::inst_ptr<Instruction>(nb::handle(self))->call(args, kwargs); });
}

PyObject* instruction_get(PyObject* self, PyObject* instance, PyObject*) {
    if (instance == nullptr || instance == Py_None) return Py_NewRef(self);
    return translate_exceptions([&] { return bound_method(self, instance); });
}

PyType_Slot g_instruction_slots[] = {
    {Py_tp_traverse, reinterpret_cast<void*>(gc_traverse<Instruction>)},
    {Py_tp_clear, reinterpret_cast<void*>(gc_clear<Instruction>)},
    {Py_tp_call, reinterpret_cast<void*>(instruction_call)},
    {Py_tp_descr_get, reinterpret_cast<void*>(instruction_get)},
    {0, nullptr},
};

nb::object make_instruction(nb::object generator, Encoder kind) {
    nb::object wrapper = nb::cast(Instruction{generator, kind}, nb::rv_policy::move);
    return module_attr("functools", "wraps")(generator)(wrapper);
}

// ---------------------------------------------------------------------------------------------
// The table

struct Skerra {
    nb::object logger;
    nb::object counters;
    nb::object _opcodeList;
    nb::object first_end;
    nb::object max_skerra_index;
    nb::object _firstwave_index;

    template <class F>
    void for_each_object(F&& f) {
        f(logger), f(counters), f(_opcodeList), f(first_end), f(max_skerra_index), f(_firstwave_index);
    }

    nb::handle list() const { return _opcodeList; }

    static nb::object new_counters() { return checked(Py_BuildValue("[iiii]", 0, 0, 0, 0)); }

    void reset() {
        counters = new_counters();
        _opcodeList = g_linklist_type();
    }

    nb::object item(nb::handle index) const {
        return list()[index];
    }

    nb::object append(nb::handle opt) const { return list().attr("append")(opt); }
    std::int64_t length() const { return nb::cast<std::int64_t>(list().attr("length")()); }

    // Every stored entry, as the list yields them.
    std::vector<nb::object> entries() const {
        std::vector<nb::object> out;
        nb::object walk = list().attr("items")();
        nb::object it = checked(PyObject_GetIter(walk.ptr()));
        while (PyObject* e = PyIter_Next(it.ptr())) out.push_back(nb::steal(e));
        throw_if_error_set();
        return out;
    }
};

Skerra& table_of(nb::handle self) { return *nb::inst_ptr<Skerra>(self); }

void construct(Skerra* self, nb::kwargs options) {
    LoggerRule rule;
    rule.factory_module = k_module;
    rule.name = "Skerra";
    rule.level = LoggerRule::Level::info;
    nb::object logger = logger_from_options(options, rule);
    nb::object max_index = module_attr(k_module, "QueryOrvaneMaxJTIndex")();
    if (!compare(max_index, 255, Py_EQ) && !compare(max_index, 2047, Py_EQ))
        raise_value_error("不支持的skerra最大索引数: " + text_of(max_index));
    Skerra* table = new (self) Skerra();
    finish_construction(table, [&] {
        table->logger = std::move(logger);
        table->counters = Skerra::new_counters();
        table->_opcodeList = g_linklist_type();
        table->first_end = nb::int_(-1);
        table->max_skerra_index = std::move(max_index);
        table->_firstwave_index = nb::int_(0);
    });
}

nb::object address_bytes(nb::handle address) {
    const auto field = faults_raised([&] { return sk::checked_address_bytes(operand_of(address), "address"); });
    return checked(PyByteArray_FromStringAndSize(reinterpret_cast<const char*>(field.data()), 3));
}

nb::object nop_entry(nb::handle self, nb::handle to_address) {
    require_exact_int(to_address, "toAddress");
    const std::uint8_t zeros[sk::k_entry_size] = {};
    nb::object entry =
        checked(PyByteArray_FromStringAndSize(reinterpret_cast<const char*>(zeros), sk::k_entry_size));
    // The address fields are slice-assigned from what _address returns: a table's own _address
    // may hand back any bytes-like value, which is copied, never read past its end.
    for (Py_ssize_t at : {0, 3}) {
        nb::object field = self.attr("_address")(to_address);
        checked_status(PySequence_SetSlice(entry.ptr(), at, at + 3, field.ptr()));
    }
    nb::object opcode = nb::int_(static_cast<int>(sk::op_nop));
    checked_status(PySequence_SetItem(entry.ptr(), 6, opcode.ptr()));
    return entry;
}

nb::object check_entry(nb::handle self, nb::handle from, nb::handle to, nb::handle target, nb::handle daisy_chain,
                       nb::handle flag, nb::handle feedback_id) {
    const sk::TableShape shape = table_shape(self);
    const sk::Entry entry = faults_raised([&] {
        return sk::checked_check_entry(shape, operand_of(from), operand_of(to), operand_of(target),
                                       operand_of(daisy_chain), operand_of(flag), operand_of(feedback_id));
    });
    return checked(PyByteArray_FromStringAndSize(reinterpret_cast<const char*>(entry.data()), sk::k_entry_size));
}

// setFromAddress / setToAddress: a copy of a nine-element entry with one address replaced.
nb::object with_address(nb::handle opt, nb::handle address, int field) {
    if (nb::len(opt) != sk::k_entry_size) return nb::none();
    std::uint8_t entry[sk::k_entry_size] = {};
    for (std::size_t i = 0; i < sk::k_entry_size; ++i) {
        if (static_cast<int>(i) / 3 == field) continue;
        nb::object v = checked(PySequence_GetItem(opt.ptr(), static_cast<Py_ssize_t>(i)));
        const std::int64_t b = arithmetic_operand(v);
        if (b < 0 || b > 255) raise_value_error("byte must be in range(0, 256)");
        entry[i] = static_cast<std::uint8_t>(b);
    }
    put_u24(address, entry + 3 * field);
    return nb::bytes(entry, sk::k_entry_size);
}

// ---------------------------------------------------------------------------------------------
// Decoding and views

// Element i of a word as the host's integer (operator.index), unbounded.
nb::object element(nb::handle seq, Py_ssize_t i) {
    nb::object index = nb::int_(i);
    nb::object v = nb::steal(PyObject_GetItem(seq.ptr(), index.ptr()));
    if (!v.is_valid()) throw nb::python_error();
    if (PyLong_CheckExact(v.ptr())) return v;
    if (!PyIndex_Check(v.ptr()))
        raise(PyExc_TypeError, std::string("unsupported operand type(s) for arithmetic: '") + Py_TYPE(v.ptr())->tp_name +
                                   "'");
    return checked(PyNumber_Index(v.ptr()));
}

// The value of a word element when the word arithmetic on it is exact in 64 bits.
std::optional<std::int64_t> word_math_value(nb::handle v) {
    constexpr long long k_limit = 1LL << 48;
    int overflow = 0;
    const long long x = PyLong_AsLongLongAndOverflow(v.ptr(), &overflow);
    if (x == -1 && !overflow) src::bind::throw_if_error_set();
    if (overflow || x <= -k_limit || x >= k_limit) return std::nullopt;
    return x;
}

// The host's arithmetic on unbounded integers: a op b with b a small constant.
nb::object int_op(binaryfunc op, nb::handle a, long b) {
    nb::object constant = nb::int_(b);
    return checked(op(a.ptr(), constant.ptr()));
}
std::string int_text(nb::handle v) { return text_of(v); }

// The texts of the multi-element forms for elements beyond 64-bit arithmetic: the same formulas
// on the host's integers, so the number shown is the exact one.
std::string decode_wide(sk::WordForm form, nb::handle b6, nb::handle b7, nb::handle b8) {
    const auto plus = [](nb::handle a, nb::handle b) { return checked(PyNumber_Add(a.ptr(), b.ptr())); };
    switch (form) {
        case sk::WordForm::jump: return "JUMP->" + int_text(plus(b7, int_op(PyNumber_Multiply, b8, 256)));
        case sk::WordForm::cycle_wave:
        case sk::WordForm::cycle_jump:
            return std::string(form == sk::WordForm::cycle_wave ? "CYCLE=W@" : "CYCLE=J@") +
                   int_text(int_op(PyNumber_Remainder, int_op(PyNumber_Rshift, b6, 4), 4)) + "->" +
                   int_text(plus(b7, int_op(PyNumber_Multiply, int_op(PyNumber_And, b8, 7), 256)));
        case sk::WordForm::check:
            return "CHECK ID" + int_text(int_op(PyNumber_Rshift, b8, 3)) + " jt" +
                   int_text(int_op(PyNumber_Remainder, plus(b7, int_op(PyNumber_Multiply, b8, 256)), 2048)) + " n" +
                   int_text(int_op(PyNumber_Remainder, int_op(PyNumber_Rshift, b6, 3), 2));
        default:
            return "IDLE:" + int_text(plus(plus(int_op(PyNumber_Rshift, b6, 4), int_op(PyNumber_Multiply, b7, 16)),
                                           int_op(PyNumber_Multiply, b8, 4096)));
    }
}

nb::str decode(nb::handle ins) {
    nb::object b6 = element(ins, 0);
    // The form depends on b6's low four bits only (the host's & on any integer).
    const std::int64_t low_bits = nb::cast<std::int64_t>(int_op(PyNumber_And, b6, 15));
    std::string text;
    if (sk::decode(&low_bits, 1, text)) return nb::str(text.c_str(), text.size());
    nb::object b7 = element(ins, 1), b8 = element(ins, 2);
    const auto v6 = word_math_value(b6), v7 = word_math_value(b7), v8 = word_math_value(b8);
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
    nb::object b = checked(PyBytes_FromObject(entry.ptr()));
    std::string out(PyBytes_AS_STRING(b.ptr()), static_cast<std::size_t>(PyBytes_GET_SIZE(b.ptr())));
    if (out.size() < needed) raise(PyExc_IndexError, "index out of range");
    return out;
}

nb::object opcode_text(nb::handle self, nb::handle entry) {
    nb::object word = checked(PySequence_GetSlice(entry.ptr(), 6, 9));
    return self.attr("decode")(word);
}

std::string hex_group(const std::string& bytes, std::size_t at, bool reversed) {
    char out[7];
    const auto b = [&](std::size_t i) { return static_cast<unsigned>(static_cast<std::uint8_t>(bytes[at + i])); };
    if (reversed)
        std::snprintf(out, sizeof out, "%02x%02x%02x", b(2), b(1), b(0));
    else
        std::snprintf(out, sizeof out, "%02x%02x%02x", b(0), b(1), b(2));
    return out;
}

nb::tuple print_table(nb::handle self, nb::handle f) {
    Skerra& t = table_of(self);
    nb::object first_end = t.first_end;
    nb::object pretty = module_attr(k_module, "PrettyTable");
    const char* k_limit_header = "计数器的最大值";

    nb::list counter_header;
    counter_header.append("计数器编号");
    counter_header.append(k_limit_header);
    nb::object counter_table = pretty(counter_header);
    nb::list counter_rows;
    Py_ssize_t position = 0;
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
        nb::object text = opcode_text(self, entry);
        const std::string bytes = entry_bytes(entry, sk::k_entry_size);
        const auto* raw = reinterpret_cast<const std::uint8_t*>(bytes.data());
        nb::list row;
        row.append(nb::int_(row_number));
        row.append(text);
        row.append(nb::int_(sk::get_address(raw)));
        row.append(nb::int_(sk::get_address(raw + 3)));
        row.append(nb::str((hex_group(bytes, 0, true) + " " + hex_group(bytes, 3, true) + " " +
                            hex_group(bytes, 6, true)).c_str()));
        if (compare(first_end, nb::int_(row_number), Py_EQ)) row_number = 99;
        ++row_number;
        table.attr("add_row")(row);
    }

    nb::object print = module_attr("builtins", "print");
    nb::dict to_f;
    to_f["file"] = f;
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
    std::int64_t position = 0;
    for (const nb::object& entry : t.entries()) {
        nb::object text = opcode_text(self, entry);
        const std::string bytes = entry_bytes(entry, sk::k_entry_size);
        nb::dict row;
        row["entry"] = nb::int_(position++);
        row["opCode"] = text;
        row["fromAddress"] = nb::str(("0x" + hex_group(bytes, 0, false)).c_str());
        row["toAddress"] = nb::str(("0x" + hex_group(bytes, 3, false)).c_str());
        row["original"] = nb::str(("0x " + hex_group(bytes, 0, false) + " " + hex_group(bytes, 3, false) + " " +
                                   hex_group(bytes, 6, false) + " ")
                                      .c_str());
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
    if (PyLong_Check(first_end.ptr())) return saturated_index(first_end);
    if (!PyNumber_Check(first_end.ptr())) return std::nullopt;
    nb::object whole = nb::steal(PyNumber_Long(first_end.ptr()));
    if (!whole.is_valid()) {
        PyErr_Clear();  // nan, inf: equal to no index
        return std::nullopt;
    }
    if (!compare(first_end, whole, Py_EQ)) return std::nullopt;
    return saturated_index(whole);
}

nb::bytes stream_of(nb::handle self) {
    Skerra& t = table_of(self);
    std::vector<std::uint32_t> limits;
    for (nb::handle limit : t.counters) {
        bool negative = false, fits = false;
        std::uint64_t magnitude = 0;
        using src::encoding::Conversion;
        if (!index_magnitude(limit, negative, magnitude, fits))
            raise_struct_error("required argument is not an integer");
        if (!fits || !src::encoding::in_range(Conversion::uto4bLE, negative, magnitude))
            raise_struct_error(src::encoding::format_of(Conversion::uto4bLE).range_error);
        limits.push_back(static_cast<std::uint32_t>(magnitude));
    }
    const std::vector<nb::object> stored = t.entries();
    BufferExports exports;  // held until the stream is built
    std::vector<sk::EntryBytes> spans;
    spans.reserve(stored.size());
    for (const nb::object& entry : stored) {
        if (!exports.acquire(entry))
            raise(PyExc_TypeError, std::string("can't concat ") + class_name(entry) + " to bytes");
        spans.push_back({exports.back().data(), exports.back().size()});
    }
    const std::optional<std::int64_t> first_end = first_end_index(t.first_end);
    std::string stream;
    {
        nb::gil_scoped_release unlocked;
        stream = sk::build_stream(limits, spans, first_end);
    }
    return nb::bytes(stream.data(), stream.size());
}

void write_table_file(nb::handle self, nb::handle filename) {
    nb::bytes stream = stream_of(self);
    write_file(filename, stream.c_str(), stream.size());
}

void parse_table_file(nb::handle self, nb::handle filename) {
    Skerra& t = table_of(self);
    t.reset();
    const std::string data = read_file(filename);
    const auto* raw = reinterpret_cast<const std::uint8_t*>(data.data());
    const sk::ParsedStream parsed = sk::parse_stream(raw, data.size());
    for (int i = 0; i < 4; ++i) t.counters[nb::int_(i)] = nb::int_(parsed.limits[i]);
    for (const auto& [offset, size] : parsed.entries) t.append(nb::bytes(raw + offset, size));
    if (parsed.truncated) raise(PyExc_IndexError, "index out of range");
}

void set_counters(nb::handle self, nb::handle counters) {
    for (nb::handle value : counters) {
        if (!compare(value, nb::int_(0), Py_GT))
            raise_value_error("Counter值应大于0: [" + text_of(value) + "]");
    }
    table_of(self).counters = nb::borrow(counters);
}

nb::object sram_trig_address(nb::handle self) {
    // The first entry of a compiled table is the opening nop, placed _firstwave_index addresses
    // before the first waveform: its from-address plus that index is where playback starts.
    Skerra& t = table_of(self);
    nb::object first = t.item(nb::int_(0));
    const std::string bytes = entry_bytes(first, 3);
    nb::object from = nb::int_(sk::get_address(reinterpret_cast<const std::uint8_t*>(bytes.data())));
    return from + t._firstwave_index;
}

}  // namespace

SRC_MODULE(skerra, m) {
    nb::object list_module = nb::module_::import_("src.skerra.list");
    m.attr("SingleLinkList") = list_module.attr("SingleLinkList");
    g_linklist_type = m.attr("SingleLinkList");
    bind_logger_factory(m);
    nb::object transcoding = nb::module_::import_("src.infrastructure.transcoding");
    for (nb::handle name : checked(PyObject_Dir(transcoding.ptr()))) {
        const std::string text = text_of(name);
        if (!text.empty() && text[0] != '_') m.attr(name) = transcoding.attr(name);
    }
    m.attr("QueryOrvaneMaxJTIndex") = module_attr("src.infrastructure.config", "QueryOrvaneMaxJTIndex");
    m.attr("PrettyTable") = module_attr("prettytable", "PrettyTable");
    m.attr("wraps") = module_attr("functools", "wraps");
    nb::object sys = nb::module_::import_("sys");
    m.attr("sys") = sys;
    // sys.stdout as it stands now is the default stream of print().
    nb::object stdout_at_load = sys.attr("stdout");
    g_assertions = nb::cast<int>(sys.attr("flags").attr("optimize")) == 0;

    nb::class_<Instruction>(m, "_Instruction", nb::dynamic_attr(), nb::type_slots(g_instruction_slots),
                            "由操作码生成函数得到的指令编码器")
        .def_rw("__wrapped_generator__", &Instruction::generator, any_value());

    nb::class_<Skerra> cls(m, "Skerra", nb::dynamic_attr(), nb::type_slots(gc_slots<Skerra>()), "AWG 序列器的跳转表");
    cls.def("__init__", &construct)
        .def_rw("logger", &Skerra::logger, any_value())
        .def_rw("counters", &Skerra::counters, any_value())
        .def_rw("_opcodeList", &Skerra::_opcodeList, any_value())
        .def_rw("first_end", &Skerra::first_end, any_value())
        .def_rw("max_skerra_index", &Skerra::max_skerra_index, any_value())
        .def_rw("_firstwave_index", &Skerra::_firstwave_index, any_value())
        .def("__getitem__", [](const Skerra& t, nb::handle index) { return t.item(index); }, nb::arg("index").none())
        .def(
            "__setitem__",
            [](const Skerra& t, nb::handle index, nb::handle value) {
                t.list()[index] = value;
            },
            nb::arg("index").none(), nb::arg("value").none())
        .def_static(
            "setFromAddress", [](nb::handle opt, nb::handle a) { return with_address(opt, a, 0); },
            nb::arg("opt").none(), nb::arg("fromAddress").none())
        .def_static(
            "setToAddress", [](nb::handle opt, nb::handle a) { return with_address(opt, a, 1); },
            nb::arg("opt").none(), nb::arg("toAddress").none())
        .def_static(
            "instruction", [](nb::object generator) { return make_instruction(generator, Encoder::custom); },
            nb::arg("opCodeComplier"))
        .def("_address", [](nb::handle, nb::handle address) { return address_bytes(address); },
             nb::arg("address").none())
        .def("nop", &nop_entry, nb::arg("toAddress").none())
        .def("check", &check_entry, nb::arg("fromAddress").none(), nb::arg("toAddress").none(),
             nb::arg("jumpAddress").none(), nb::arg("daisyChain").none(), nb::arg("n").none(),
             nb::arg("feedback_id").none() = nb::int_(0))
        .def_static("decode", &decode, nb::arg("ins").none())
        .def(
            "setEndFlag", [](Skerra& t, nb::handle first_end) { t.first_end = nb::borrow(first_end); },
            nb::arg("first_end").none())
        .def("setCounters", &set_counters, nb::arg("counters").none())
        .def("get_sram_trig_address", &sram_trig_address)
        .def("getSkerraContent", &stream_of)
        .def("writeSkerra", &write_table_file, nb::arg("filename").none())
        .def("parseSkerra", &parse_table_file, nb::arg("filename").none())
        .def("reset", &Skerra::reset)
        .def("add", [](const Skerra& t, nb::handle opt) { t.list().attr("add")(opt); }, nb::arg("opt").none())
        .def("append", [](const Skerra& t, nb::handle opt) { return t.append(opt); }, nb::arg("opt").none())
        .def(
            "insert", [](const Skerra& t, nb::handle index, nb::handle item) { t.list().attr("insert")(index, item); },
            nb::arg("index").none(), nb::arg("item").none())
        .def("remove", [](const Skerra& t, nb::handle index) { return t.list().attr("remove")(index); },
             nb::arg("index").none())
        .def("view", [](const Skerra& t, nb::handle index) { return t.list().attr("view")(index); },
             nb::arg("index").none())
        .def("length", [](const Skerra& t) { return t.list().attr("length")(); })
        .def("print", &print_table, nb::arg("f").none() = stdout_at_load)
        .def("getSkerra", &dictionary_view);

    // The decorated encoders: each class attribute is the wrapper of its opcode-word generator.
    for (Encoder kind : {Encoder::idle, Encoder::cycle, Encoder::realcycle, Encoder::jump, Encoder::end,
                         Encoder::trig, Encoder::fiber}) {
        const EncoderShape& shape = shape_of(kind);
        nb::object generator = nb::cpp_function(
            [kind](nb::handle self, nb::args operands, nb::kwargs keywords) {
                const EncoderShape& s = shape_of(kind);
                nb::handle bound[2];
                std::vector<nb::handle> given;
                for (nb::handle o : operands) given.push_back(o);
                if (given.size() > static_cast<std::size_t>(s.argcount))
                    raise(PyExc_TypeError, std::string(s.name) + "() takes too many positional arguments");
                bind_operands(s, given.data(), given.size(), keywords, bound);
                const sk::Word word = native_word(kind, self, bound);
                if (word.fault != sk::ByteFault::none) raise(PyExc_OverflowError, sk::byte_fault_message(word.fault));
                return word_bytes(word);
            },
            nb::name(shape.name), nb::arg("self"), nb::arg("operands"), nb::arg("keywords"));
        nb::object wrapper = make_instruction(generator, kind);
        wrapper.attr("__qualname__") = nb::str((std::string("Skerra.") + shape.name).c_str());
        wrapper.attr("__doc__") = nb::str(shape.doc);
        cls.attr(shape.name) = wrapper;
    }
}

}  // namespace src::bind::skerra
