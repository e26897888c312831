// VADE instructions: a 4-bit op code above a 20-bit value, three bytes least significant first,
// and the split of a wait into DELAY instructions of at most 0xFFFFF cycles each.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace src::vade {

constexpr std::int64_t k_nop = 0;
constexpr std::int64_t k_output = 12;
constexpr std::int64_t k_delay = 13;
constexpr std::int64_t k_final = 15;

constexpr std::int64_t k_value_mask = 0xFFFFF;
constexpr std::int64_t k_max_delay_cycles = 0xFFFFF;  // one DELAY instruction waits at most this long

// The signed 20-bit range a bias code must fit to reach the instruction's value field intact.
constexpr std::int64_t k_bias_code_min = -0x80000;
constexpr std::int64_t k_bias_code_max = 0x7FFFF;

// The word (op << 20 | value & 0xFFFFF) is packed as a signed 32-bit number before its low
// 24 bits are kept, so the op code must lie in this range.
constexpr std::int64_t k_op_code_min = -2048;
constexpr std::int64_t k_op_code_max = 2047;

// One wait never expands to more DELAY instructions than this (about eight days at 40 ns): a
// mistyped length must fail, not exhaust memory.
constexpr std::int64_t k_max_delay_instructions = std::int64_t(1) << 24;

struct Instruction {
    std::int64_t op;
    std::int64_t value;
};

inline bool op_code_fits(std::int64_t op) noexcept { return op >= k_op_code_min && op <= k_op_code_max; }

// Appends the three bytes of one instruction; `op` must satisfy op_code_fits, `masked_value` is
// the value's low 20 bits.
inline void append_word(std::string& out, std::int64_t op, std::int64_t masked_value) {
    // Shifted as an unsigned number: two's complement gives the same bits without the undefined
    // left shift of a negative op code.
    const auto word = static_cast<std::uint32_t>((static_cast<std::uint64_t>(op) << 20) |
                                                 static_cast<std::uint64_t>(masked_value & k_value_mask));
    const char bytes[3] = {static_cast<char>(word & 0xFF), static_cast<char>((word >> 8) & 0xFF),
                           static_cast<char>((word >> 16) & 0xFF)};
    out.append(bytes, 3);
}

// Cycles of a wait: the quotient delay / clock taken to the nearest integer, ties to even.
// Throws std::invalid_argument for a quotient that is not finite or that would need more than
// k_max_delay_instructions instructions.
std::int64_t delay_cycles(double quotient);

// The DELAY values for `cycles`: n = trunc(cycles / 0xFFFFF) full waits and one remainder (which
// is 0 when cycles is a whole multiple), so at least one value. Throws std::invalid_argument for
// cycles < 0.
void append_delay_values(std::int64_t cycles, std::vector<std::int64_t>& values);

}  // namespace src::vade
