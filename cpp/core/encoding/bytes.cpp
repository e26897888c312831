/*
 * Range-checks and encodes integers, driven by one table row per conversion that format_of looks
 * up. encode does no checking itself, so callers ask in_range first.
 */
#include "core/encoding/bytes.hpp"

namespace src::encoding {

namespace {
constexpr std::uint64_t k_u16 = 0xFFFFu, k_u32 = 0xFFFFFFFFu, k_u64 = ~std::uint64_t(0);
constexpr const char* k_out_of_range = "argument out of range";

// Order matches the Conversion enum.
constexpr IntFormat k_formats[] = {
    {"uto2bLE", 2, false, 0, k_u16, "ushort format requires 0 <= number <= 65535"},
    {"uto2bBE", 2, true, 0, k_u16, "ushort format requires 0 <= number <= 65535"},
    {"ito2bLE", 2, false, -32768, 32767, "short format requires -32768 <= number <= 32767"},
    {"ito2bBE", 2, true, -32768, 32767, "short format requires -32768 <= number <= 32767"},
    {"ito3bLE", 3, false, INT32_MIN, INT32_MAX, k_out_of_range},
    {"uto3bBE", 3, true, 0, k_u32, k_out_of_range},
    {"uto3bLE", 3, false, 0, k_u32, k_out_of_range},
    {"uto4bLE", 4, false, 0, k_u32, k_out_of_range},
    {"uto4bBE", 4, true, 0, k_u32, k_out_of_range},
    {"ito4bLE", 4, false, INT32_MIN, INT32_MAX, k_out_of_range},
    {"uto8bLE", 8, false, 0, k_u64, k_out_of_range},
};
}  // namespace

const IntFormat& format_of(Conversion c) noexcept { return k_formats[static_cast<int>(c)]; }

bool in_range(Conversion c, bool negative, std::uint64_t magnitude) noexcept {
    const IntFormat& f = format_of(c);
    // Adding 1 before negating keeps the negation from overflowing even for the smallest int64. A
    // min of -32768 gives 32767 + 1, so magnitude 32768 passes and 32769 fails; rows with min 0
    // refuse every negative.
    if (negative) return f.min < 0 && magnitude <= static_cast<std::uint64_t>(-(f.min + 1)) + 1;
    return magnitude <= f.max;
}

void encode(Conversion c, std::int64_t value, std::uint8_t* out) noexcept {
    const IntFormat& f = format_of(c);
    // The cast keeps the two's-complement bits: -2 as ito2bLE becomes FE FF, and an unsigned value
    // above the int64 maximum can arrive as the negative number with the same bits.
    const auto bits = static_cast<std::uint64_t>(value);
    if (f.big_endian)
        put_be(out, bits, f.width);
    else
        put_le(out, bits, f.width);
}

}  // namespace src::encoding
