// The AWG IIR coefficient command: a channel/filter byte (channel in bits 0-1, filter number
// from bit 2 up), a zero byte, then b0, b1 and a1 as 32-bit little-endian words.
#pragma once

#include <cstdint>

namespace src::awg::iir_payload {

constexpr std::int64_t k_command_length = 14;

constexpr std::int64_t k_set_param = 0;
constexpr std::int64_t k_b0_quan = 2;
constexpr std::int64_t k_b1_quan = 6;
constexpr std::int64_t k_a1_quan = 10;

// The channel has two bits: a larger one would run into the filter number.
constexpr std::int64_t k_max_channel = 3;
extern const char* const k_channel_message;

inline bool channel_fits(std::int64_t channel) { return channel >= 0 && channel <= k_max_channel; }

}  // namespace src::awg::iir_payload
