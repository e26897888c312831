// Fixed-width integer fields: the byte layouts every packet, entry and instruction word is made of.
#pragma once

#include <cstddef>
#include <cstdint>

namespace src::encoding {

// Writes the low `width` bytes of `value`, least significant byte first.
inline void put_le(std::uint8_t* out, std::uint64_t value, std::size_t width) noexcept {
    for (std::size_t i = 0; i < width; ++i) out[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// Writes the low `width` bytes of `value`, most significant byte first.
inline void put_be(std::uint8_t* out, std::uint64_t value, std::size_t width) noexcept {
    for (std::size_t i = 0; i < width; ++i)
        out[i] = static_cast<std::uint8_t>(value >> (8 * (width - 1 - i)));
}

inline std::uint64_t get_le(const std::uint8_t* in, std::size_t width) noexcept {
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < width; ++i) v |= std::uint64_t(in[i]) << (8 * i);
    return v;
}

inline std::uint64_t get_be(const std::uint8_t* in, std::size_t width) noexcept {
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < width; ++i) v = (v << 8) | in[i];
    return v;
}

// The accepted range of one conversion, as the standard packing formats define it.
struct IntFormat {
    const char* name;      // conversion name, e.g. "uto2bLE"
    std::size_t width;     // bytes produced
    bool big_endian;
    std::int64_t min;      // inclusive range the packing accepts (signed view)
    std::uint64_t max;     // inclusive upper bound
    const char* range_error;  // message of the packing error for a value out of range
};

// The eleven conversions, in their module order.
enum class Conversion { uto2bLE, uto2bBE, ito2bLE, ito2bBE, ito3bLE, uto3bBE, uto3bLE, uto4bLE, uto4bBE, ito4bLE, uto8bLE };

const IntFormat& format_of(Conversion c) noexcept;

// True when `value` (given as magnitude and sign) lies in the packing range of `c`.
bool in_range(Conversion c, bool negative, std::uint64_t magnitude) noexcept;

// Encodes an in-range value; the 3-byte forms keep the low 24 bits.
void encode(Conversion c, std::int64_t value_low64, std::uint8_t* out) noexcept;

}  // namespace src::encoding
