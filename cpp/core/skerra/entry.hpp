// Sequencer entries of the AWG jump table: the nine-byte layout, the opcode word of every
// instruction and its decoding.
//
// An entry is from-address (24-bit LE), to-address (24-bit LE), opcode word (24-bit LE, opcode in
// its low four bits). Operands arrive here already range-tested by the caller where the table
// tests them; what is left are the byte stores, which report a value that does not fit a byte.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace src::skerra {

constexpr std::size_t k_entry_size = 9;
using Entry = std::array<std::uint8_t, k_entry_size>;

constexpr std::int64_t k_idle_max_count = (1 << 20) - 2;
constexpr std::int64_t k_fiber_max_data = (1 << 20) - 1;

enum Opcode : std::uint8_t {
    op_idle = 0,
    op_check = 1,
    op_trig = 2,
    op_fiber0 = 3,
    op_wave = 4,
    op_nop = 5,
    op_fiber1 = 7,
    op_cycle = 11,
    op_jump = 13,
    op_realcycle = 14,
    op_end = 15,
};

// How a table stores a target above 255: only the two board generations' sizes are known.
enum class TableSize { small, large, other };  // 255, 2047, anything else
TableSize table_size_of(std::int64_t max_index) noexcept;

// A value that did not fit the byte it was stored in (the first such store of a word).
enum class ByteFault { none, too_large, negative };
const char* byte_fault_message(ByteFault fault) noexcept;

struct Word {
    std::array<std::uint8_t, 3> bytes{};
    ByteFault fault = ByteFault::none;
};

// Inputs are the operands as the host gave them (saturated to 64 bits).
Word idle_word(std::int64_t count) noexcept;  // count already tested: 1..k_idle_max_count
Word loop_word(Opcode opcode, std::int64_t target, std::int64_t counter, TableSize size) noexcept;
Word jump_word(std::int64_t target, TableSize size) noexcept;
Word fiber_word(std::int64_t channel, std::int64_t data) noexcept;  // both already tested
Word check_word(std::int64_t target, std::int64_t daisy_chain, std::int64_t flag, std::int64_t feedback_id,
                TableSize size) noexcept;
Word plain_word(Opcode opcode) noexcept;  // end, trig

// Writes the low 24 bits of `address` at entry[offset..offset+2], least significant first.
void put_address(std::uint8_t* field, std::uint64_t address) noexcept;
std::uint32_t get_address(const std::uint8_t* field) noexcept;

// The forms of an opcode word, chosen by the low four bits of b6 alone.
enum class WordForm { end, jump, cycle_wave, cycle_jump, fiber1, nop, fiber0, check, trig, wave, idle };
WordForm word_form(std::int64_t b6) noexcept;

// The hex text of `groups` three-byte fields (the whole entry by default), each field's bytes in
// stored order or most significant first, the fields joined by `separator`.
std::string hex_groups(const std::uint8_t* fields, bool most_significant_first, const char* separator,
                       std::size_t groups = 3);

// Decoded text of an opcode word given as up to three integers (b6, b7, b8). Returns false when
// the form chosen by b6 needs an element that `count` does not provide. Elements must lie within
// ±2^48, so that the word arithmetic is exact.
bool decode(const std::int64_t* word, std::size_t count, std::string& text);

}  // namespace src::skerra
