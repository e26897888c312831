/*
 * Turns operands into opcode words and nine-byte entries, throwing a Fault for an operand it
 * refuses. Each checked word function tests its operands and then hands plain integers to the
 * builders of entry.cpp. Those builders do not throw: a value that does not fit its byte is
 * recorded in the Word and raised by entry_of, so a word is not known to be good until it has gone
 * through there. The order of the tests decides which error a script sees when several operands
 * are bad.
 */
#include "core/skerra/encoder.hpp"

#include "core/encoding/bytes.hpp"

#include <cmath>
#include <cstring>

namespace src::skerra {

namespace {

using Kind = Operand::Kind;

void assert_type(const TableShape& table, const Operand& v, const char* what) {
    // A bool or a numpy integer has Kind::integer and is refused here, although arithmetic_operand
    // would take it.
    if (table.assertions && v.kind != Kind::exact_int)
        fail(FaultKind::type_assertion, std::string("请使用int类型表示") + what + "，当前类型为" + v.type_text);
}

// An operand used in the word arithmetic: anything the host takes as an integer.
std::int64_t arithmetic_operand(const Operand& v) {
    if (!v.is_integer())
        fail(FaultKind::type_error, std::string("unsupported operand type(s) for arithmetic: '") + v.type_name + "'");
    return v.value;
}

// A target stored whole into one byte: converted as the host converts numbers (a float truncates).
std::int64_t whole_byte_operand(const Operand& v) {
    if (v.kind == Kind::real) {
        // NaN and infinity have no truncated integer, so both are refused before value is read;
        // 3.9 arrives with value 3.
        if (std::isnan(v.real)) fail(FaultKind::value_error, "cannot convert float NaN to integer");
        if (std::isinf(v.real)) fail(FaultKind::overflow_error, "cannot convert float infinity to integer");
        return v.value;
    }
    return arithmetic_operand(v);
}

// An operand that is no number raises in the first compare; NaN fails it and so counts as out of
// range.
bool in_closed_range(const Operand& v, std::int64_t low, std::int64_t high) {
    // `low <= v and v <= high`, as the table writes it.
    return compare(v, Comparison::ge, low) && compare(v, Comparison::le, high);
}

// Targets of jump, check, cycle and realcycle: 0 .. max_skerra_index.
void assert_target(const TableShape& table, const Operand& target) {
    if (table.assertions && !in_closed_range(target, 0, table.max_index))
        fail(FaultKind::assertion, "jumpAddress仅支持[0, " + std::to_string(table.max_index) + "]");
}

std::int64_t target_byte_value(const TableShape& table, const Operand& target) {
    // A small table stores the target in one byte, so a float is truncated; a large one splits it
    // by mask and shift, which takes integers alone. For other sizes store_target writes nothing,
    // so 0 is returned and the operand is not looked at.
    switch (table.size()) {
        case TableSize::small: return whole_byte_operand(target);
        case TableSize::large: return arithmetic_operand(target);
        default: return 0;
    }
}

}  // namespace

void require_exact_int(const Operand& v, const char* name) {
    if (v.kind != Kind::exact_int)
        fail(FaultKind::type_error, std::string("argument \"") + name + "\" must be int, not " + v.type_name);
}

Word checked_idle_word(const TableShape& table, const Operand& n) {
    assert_type(table, n, "idle的delay数目");
    if (compare(n, Comparison::lt, 1) || compare(n, Comparison::gt, k_idle_max_count))
        fail(FaultKind::value_error, "周期数应为20位无符号数，范围为1至2^20-2");
    // With assertions off, NaN or a float such as 5.0 gets past the comparisons above and is
    // refused here as a type error.
    return idle_word(arithmetic_operand(n));
}

Word checked_loop_word(const TableShape& table, Opcode opcode, const Operand& target, const Operand& counter) {
    assert_target(table, target);
    // Read before the target is converted, so a bad counter is reported ahead of a NaN target. It
    // has no range test: with op_cycle, 15 gives 15 * 16 + 11 = 251, while 16 gives 267 and leaves
    // a too_large fault in the word.
    const std::int64_t c = arithmetic_operand(counter);
    return loop_word(opcode, target_byte_value(table, target), c, table.size());
}

Word checked_jump_word(const TableShape& table, const Operand& target) {
    assert_type(table, target, "jumpAddress");
    assert_target(table, target);
    return jump_word(target_byte_value(table, target), table.size());
}

Word checked_fiber_word(const TableShape& table, const Operand& channel, const Operand& data) {
    assert_type(table, channel, "channel");
    assert_type(table, data, "data");
    if (compare(channel, Comparison::lt, 0) || compare(channel, Comparison::gt, 1))
        fail(FaultKind::value_error, "channel仅支持0或1");
    if (compare(data, Comparison::lt, 0) || compare(data, Comparison::gt, k_fiber_max_data))
        fail(FaultKind::value_error, "data仅支持20位int");
    return fiber_word(arithmetic_operand(channel), arithmetic_operand(data));
}

namespace {

// The value a packing conversion writes: struct.error for a value it refuses.
std::uint64_t packed(encoding::Conversion conversion, const Operand& v) {
    if (!v.is_integer()) fail(FaultKind::struct_error, "required argument is not an integer");
    const bool negative = v.value < 0;
    // Adding 1 before negating keeps the lowest int64 from overflowing: -2^63 becomes 2^63 - 1,
    // then 2^63 as unsigned.
    const std::uint64_t magnitude =
        negative ? static_cast<std::uint64_t>(-(v.value + 1)) + 1 : static_cast<std::uint64_t>(v.value);
    // A saturated value is not the real one, so fits is tested before the magnitude is judged.
    if (!v.fits || !encoding::in_range(conversion, negative, magnitude))
        fail(FaultKind::struct_error, encoding::format_of(conversion).range_error);
    return magnitude;
}

}  // namespace

void put_checked_address(std::uint8_t* field, const Operand& address) {
    put_address(field, packed(encoding::Conversion::uto3bLE, address));
}

std::uint32_t checked_counter_limit(const Operand& limit) {
    return static_cast<std::uint32_t>(packed(encoding::Conversion::uto4bLE, limit));
}

Entry entry_of(const Word& word, const Operand& from, const Operand& to) {
    // Raised before the addresses are packed, so a word fault wins over a bad address.
    if (word.fault != ByteFault::none) fail(FaultKind::overflow_error, byte_fault_message(word.fault));
    Entry entry{};
    std::memcpy(entry.data() + 6, word.bytes.data(), 3);
    put_checked_address(entry.data(), from);
    put_checked_address(entry.data() + 3, to);
    return entry;
}

Entry checked_check_entry(const TableShape& table, const Operand& from, const Operand& to, const Operand& target,
                          const Operand& daisy_chain, const Operand& flag, const Operand& feedback_id) {
    // These type tests run even with assertions off, which is why the value fields can be read
    // directly below.
    require_exact_int(from, "fromAddress");
    require_exact_int(to, "toAddress");
    require_exact_int(target, "jumpAddress");
    require_exact_int(daisy_chain, "daisyChain");
    require_exact_int(flag, "n");
    require_exact_int(feedback_id, "feedback_id");
    assert_target(table, target);
    if (table.assertions) {
        if (!in_closed_range(daisy_chain, 0, 15)) fail(FaultKind::assertion, "daisyChain仅支持[0,15]");
        if (!compare(flag, Comparison::eq, 0) && !compare(flag, Comparison::eq, 1))
            fail(FaultKind::assertion, "n仅支持 0, 1");
        if (!in_closed_range(feedback_id, 0, 7)) fail(FaultKind::assertion, "feedback_ID仅支持[0,7]");
    }
    // On a 2047 table, target 300, daisy chain 3, flag 1 and feedback 5 give the bytes 57, 44 and
    // 41.
    const Word word = check_word(target.value, daisy_chain.value, flag.value, feedback_id.value, table.size());
    return entry_of(word, from, to);
}

std::array<std::uint8_t, 3> checked_address_bytes(const Operand& address, const char* name) {
    require_exact_int(address, name);
    // A value beyond int64 gets -1 or 256, just outside the byte range on its own side. Unlike
    // put_checked_address, which drops the high bits, 2^24 is refused here because its high part
    // is 256.
    const std::int64_t high = address.fits ? address.value >> 16 : (address.value < 0 ? -1 : 256);
    if (high < 0) fail(FaultKind::overflow_error, byte_fault_message(ByteFault::negative));
    if (high > 255) fail(FaultKind::overflow_error, byte_fault_message(ByteFault::too_large));
    return {static_cast<std::uint8_t>(address.value & 255), static_cast<std::uint8_t>((address.value >> 8) & 255),
            static_cast<std::uint8_t>(high)};
}

Entry checked_nop_entry(const Operand& to) {
    // Tested here first so that the error names toAddress; the same test inside
    // checked_address_bytes would name address.
    require_exact_int(to, "toAddress");
    const std::array<std::uint8_t, 3> field = checked_address_bytes(to, "address");
    Entry entry{};
    std::memcpy(entry.data(), field.data(), 3);
    std::memcpy(entry.data() + 3, field.data(), 3);
    entry[6] = op_nop;
    return entry;
}

}  // namespace src::skerra
