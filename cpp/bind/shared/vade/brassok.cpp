#include "bind/shared/vade/brassok.hpp"

#include "bind/common/dicts.hpp"
#include "bind/common/interrupt.hpp"
#include "bind/common/toolkit.hpp"
#include "core/encoding/bytes.hpp"

#include <cstdio>

namespace src::bind::vade {

namespace core = src::vade;

namespace {

// Op code and value as the conversion packs them: the op code must keep the word in the signed
// 32-bit range; the value contributes its low 20 bits (two's complement for negative values).
void encode_operands(nb::handle op_code, nb::handle op_value, std::int64_t& op, std::int64_t& masked) {
    nb::object code = index_object(op_code);
    nb::object value = index_object(op_value);
    masked = *exact_int_value(value & nb::int_(core::k_value_mask));
    const auto small = exact_int_value(code);
    if (!small || !core::op_code_fits(*small))
        raise_struct_error(src::encoding::format_of(src::encoding::Conversion::ito3bLE).range_error);
    op = *small;
}

nb::object pair_of(const core::Instruction& instruction) { return nb::make_tuple(instruction.op, instruction.value); }

}  // namespace

Brassok::Brassok(nb::handle clock_frequency) {
    stream_object_ = nb::bytes("", 0);
    // int(1e9 / clock_frequency): truncated toward zero, the host's errors for 0 or a non-number.
    clock = nb::int_(nb::float_(1e9) / clock_frequency);
}

nb::object Brassok::getOptTable() {
    // A signal handler run at the checkpoint (or a finalizer that an allocation sets off) may use
    // this very table: the walk keeps nothing of entries_ across a step, takes in what a handler
    // appended, and starts again on what the table has become when a handler replaced it. Ctrl-C
    // drops the list half made; the native entries stay the table.
    while (!list_.is_valid()) {
        const std::uint64_t replacements = replacements_;
        nb::list list;
        cancel::Checkpoint checkpoint = signal_checkpoint();
        for (std::size_t i = 0;; ++i) {
            checkpoint.step();
            if (replacements_ != replacements || i >= entries_.size()) break;
            const core::Instruction entry = entries_[i];
            list.append(pair_of(entry));
        }
        if (replacements_ != replacements) continue;
        list_ = std::move(list);
        entries_.clear();
        entries_.shrink_to_fit();
        ++replacements_;
    }
    return list_.get();
}

void Brassok::setOptTable(nb::handle table) {
    list_ = nb::borrow(table);
    entries_.clear();
    ++replacements_;
}

void Brassok::append_pair(nb::handle op_code, nb::handle op_value) {
    nb::object table = getOptTable();
    nb::object pair = nb::make_tuple(op_code, op_value);
    if (is_exact_list(table)) {
        nb::borrow<nb::list>(table).append(pair);
    } else {
        table.attr("append")(pair);
    }
}

void Brassok::append_stream(std::int64_t op, std::int64_t value) {
    core::append_word(stream_, op, value & core::k_value_mask);
    stream_object_ = nb::object();
}

void Brassok::insertOpt(nb::handle op_code, nb::handle op_value) {
    std::int64_t op = 0, masked = 0;
    encode_operands(op_code, op_value, op, masked);
    // Plain integers stay native while no script holds the list; anything else is kept as passed.
    const auto value = is_exact_int(op_value) ? exact_int_value(op_value) : std::nullopt;
    if (!list_.is_valid() && is_exact_int(op_code) && value) {
        entries_.push_back({op, *value});
    } else {
        append_pair(op_code, op_value);
    }
    append_stream(op, masked);
}

void Brassok::insertDelay(nb::handle delay) {
    // The quotient first: a delay that is no number fails here with the host's TypeError, a zero
    // clock with ZeroDivisionError.
    nb::object quotient = delay / clock.get();
    if (delay < nb::int_(0)) {
        nb::str text = nb::str(delay);
        raise_value_error(std::string("delay must not be negative: ") + text.c_str() + " ns");
    }
    const double q = float_value(quotient);
    std::vector<core::Instruction> program;
    std::vector<std::int64_t> values;
    core::append_delay_values(core::delay_cycles(q), values);
    for (std::int64_t v : values) program.push_back({core::k_delay, v});
    append_program(std::move(program));
}

void Brassok::append_program(std::vector<core::Instruction> program) {
    for (const core::Instruction& instruction : program)
        if (!core::op_code_fits(instruction.op))
            raise_struct_error(src::encoding::format_of(src::encoding::Conversion::ito3bLE).range_error);
    if (list_.is_valid()) append_pairs(program);
    stream_.reserve(stream_.size() + 3 * program.size());
    for (const core::Instruction& instruction : program)
        core::append_word(stream_, instruction.op, instruction.value & core::k_value_mask);
    stream_object_ = nb::object();
    if (list_.is_valid()) return;
    if (entries_.empty())
        entries_ = std::move(program);
    else
        entries_.insert(entries_.end(), program.begin(), program.end());
}

void Brassok::append_pairs(const std::vector<core::Instruction>& program) {
    // The pairs are made apart from the table first: a long program answers Ctrl-C meanwhile and
    // leaves list and stream as they were, and whatever a signal handler does to the table then
    // comes before this program in the list and in the stream alike.
    std::vector<nb::object> pairs;
    pairs.reserve(program.size());
    cancel::Checkpoint checkpoint = signal_checkpoint();
    for (const core::Instruction& instruction : program) {
        checkpoint.step();
        pairs.push_back(pair_of(instruction));
    }
    if (!list_.is_valid()) return;  // a handler reset the table: the program goes to its entries
    const nb::object table = list_.get();  // held: a script's append may replace it
    if (is_exact_list(table)) {
        for (const nb::object& pair : pairs) list_append(table, pair);
        return;
    }
    nb::object append = table.attr("append");
    for (const nb::object& pair : pairs) append(pair);
}

void Brassok::reset() {
    ++replacements_;
    list_ = nb::object();
    entries_.clear();
    stream_.clear();
    stream_object_ = nb::bytes("", 0);
}

nb::bytes Brassok::getOptTableBytes() {
    nb::object cached = stream_object_.get();
    if (!cached.is_valid()) {
        cached = nb::bytes(stream_.data(), stream_.size());
        stream_object_ = cached;
    }
    return nb::borrow<nb::bytes>(cached);
}

void Brassok::setOptTableBytes(nb::handle value) {
    nb::bytes copy(value);
    stream_.assign(copy.c_str(), copy.size());
    stream_object_ = copy;
}

double Brassok::clock_ns() const {
    const double c = float_value(clock.get());
    if (c == 0.0) raise(builtin_attr("ZeroDivisionError").ptr(), "division by zero");
    return c;
}

nb::object decode_op(nb::handle self, nb::handle opt_key) {
    nb::object names = self.attr("opt_key_dict");
    try {
        return names[opt_key];
    } catch (nb::python_error& missing) {
        if (!missing.matches(builtin_attr("KeyError"))) throw;
    }
    return nb::str("通道{}").format(opt_key);
}

nb::list Brassok::getOptTableDict(nb::handle self) {
    nb::list rows;
    nb::object opt_table = getOptTable();
    // The bytes as they are now, beside the list held: a signal handler at the checkpoint, or a
    // script that making a row calls (an op code's hash), that resets or refills the table leaves
    // the rows describing the table as the call found it.
    const std::string stream = stream_;
    const std::size_t n = nb::len(opt_table);
    cancel::Checkpoint checkpoint = signal_checkpoint();
    for (std::size_t i = 0; i < n; ++i) {
        checkpoint.step();
        nb::object pair = opt_table[nb::int_(i)];
        nb::object op_code = pair[nb::int_(0)];
        nb::object op_value = pair[nb::int_(1)];
        const std::size_t at = 3 * i;
        if (at + 3 > stream.size()) throw nb::index_error("opt_table_bytes is shorter than opt_table");
        char code[16];
        std::snprintf(code, sizeof code, "0x %02x%02x%02x", static_cast<unsigned char>(stream[at + 2]),
                      static_cast<unsigned char>(stream[at + 1]), static_cast<unsigned char>(stream[at]));
        nb::dict row;
        row["index"] = nb::int_(i);
        row["opt_key"] = decode_op(self, op_code);
        row["opt_value"] = op_value;
        row["opt_code"] = nb::str(code);
        rows.append(row);
    }
    return rows;
}

void Brassok::printOptTable(nb::handle self) {
    nb::object table = module_attr("prettytable", "PrettyTable")();
    table.attr("field_names") = nb::make_tuple("Opt entry", "Opt name", "Opt value", "Opt code(bit endian)");
    nb::list rows;
    cancel::Checkpoint checkpoint = signal_checkpoint();
    for (nb::handle entry : getOptTableDict(self)) {
        checkpoint.step();
        rows.append(nb::list(entry.attr("values")()));
    }
    table.attr("add_rows")(rows);
    builtin_attr("print")(table);
}

}  // namespace src::bind::vade
