// The jump table's encoders with their tests: every operand is checked as the table checks a
// script's value (types, assertions, ranges, the byte stores), then the entry is built. The table's
// own encoders (src.skerra.skerra) and the compiler both build their entries here.
#pragma once

#include "core/skerra/entry.hpp"
#include "core/skerra/operand.hpp"

#include <cstdint>
#include <string>

namespace src::skerra {

// What the encoders need to know of the table an entry is for.
struct TableShape {
    std::int64_t max_index = 255;  // max_skerra_index: entry indexes a target may name
    bool assertions = true;        // the table's `assert` tests (skipped when the host runs with -O)
    TableSize size() const { return table_size_of(max_index); }
};

// Opcode words of the table's encoders (idle, cycle and realcycle, jump, fiber, end and trig).
Word checked_idle_word(const TableShape& table, const Operand& n);
Word checked_loop_word(const TableShape& table, Opcode opcode, const Operand& target, const Operand& counter);
Word checked_jump_word(const TableShape& table, const Operand& target);
Word checked_fiber_word(const TableShape& table, const Operand& channel, const Operand& data);

// An address field as the 24-bit converter writes it: struct.error for a value that is no integer
// or lies outside 0 to 2^32 - 1 (the low 24 bits are kept).
void put_checked_address(std::uint8_t* field, const Operand& address);

// A counter limit as the 32-bit converter writes it at the head of the stream: struct.error for a
// value that is no integer or lies outside 0 to 2^32 - 1.
std::uint32_t checked_counter_limit(const Operand& limit);

// A whole entry of a word whose bytes all fit (OverflowError otherwise), with its addresses.
Entry entry_of(const Word& word, const Operand& from, const Operand& to);

// The check entry: every operand exactly an int (TypeError naming it), the target, daisy chain,
// flag and feedback identifier asserted in range, then the word and the addresses.
Entry checked_check_entry(const TableShape& table, const Operand& from, const Operand& to, const Operand& target,
                          const Operand& daisy_chain, const Operand& flag, const Operand& feedback_id);

// The three bytes of an address as the table's `_address` makes them: exactly an int (TypeError
// naming `name`), bytes 0 and 1 taken modulo 256, byte 2 (address >> 16) a byte (OverflowError).
std::array<std::uint8_t, 3> checked_address_bytes(const Operand& address, const char* name);

// The nop entry: from = to = `to` (checked_address_bytes).
Entry checked_nop_entry(const Operand& to);

// TypeError `argument "name" must be int, not <type>` unless the operand is exactly an int.
void require_exact_int(const Operand& v, const char* name);

}  // namespace src::skerra
