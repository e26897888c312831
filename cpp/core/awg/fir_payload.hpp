// The AWG FIR coefficient command: a channel byte, a zero byte, then 73 four-byte tap slots whose
// low three bytes hold the tap in signed 24-bit fixed point with 20 fractional bits.
#pragma once

#include <cstdint>

namespace src::awg::fir_payload {

constexpr std::int64_t k_command_length = 294;
constexpr std::int64_t k_slot_stride = 4;

constexpr std::int64_t k_set_param = 0;
constexpr std::int64_t k_coe_array = 2;

constexpr std::int64_t k_scale = std::int64_t(1) << 20;
constexpr std::int64_t k_word_min = -(std::int64_t(1) << 31);
constexpr std::int64_t k_word_max = (std::int64_t(1) << 31) - 1;
constexpr std::int64_t k_field_min = -(std::int64_t(1) << 23);
constexpr std::int64_t k_field_max = (std::int64_t(1) << 23) - 1;

extern const char* const k_word_range_message;   // outside the signed 32-bit range
extern const char* const k_field_range_message;  // inside it, but not a signed 24-bit value

// round(coefficient · 2^20) with ties to the even integer, as a double: an integer value, or
// NaN/infinity for such a coefficient. The scaling by a power of two is exact.
double quantise(double coefficient);

inline bool fits_word(std::int64_t value) { return value >= k_word_min && value <= k_word_max; }
inline bool fits_field(std::int64_t value) { return value >= k_field_min && value <= k_field_max; }

}  // namespace src::awg::fir_payload
