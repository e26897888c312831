// The AWG k_dds table command: a 2-byte channel, then 120 eight-byte entries of
// (3-byte phase word, 4-byte frequency word, 1-byte jump-table entry index).
#pragma once

#include <cstdint>

namespace src::awg::dds_table {

constexpr std::int64_t k_command_length = 962;
constexpr std::int64_t k_entry_stride = 8;

// Byte offsets of the channel and of entry 0's fields; entry i is k_entry_stride * i further on.
constexpr std::int64_t k_channel = 0;
constexpr std::int64_t k_phase = 2;
constexpr std::int64_t k_dds = 5;
constexpr std::int64_t k_entry = 9;

constexpr std::int64_t k_max_phase_degrees = 360;
extern const char* const k_phase_range_message;

// Phase word of a phase in whole degrees (0 … 360): the fraction of a full turn in units of 2^-24,
// truncated. 360 degrees is a full turn and wraps to 0, since the field holds 24 bits.
std::int64_t phase_word(std::int64_t degrees);

}  // namespace src::awg::dds_table
