// The ADC board's readback reply: fixed fields at fixed offsets, multi-byte fields little-endian.
#pragma once

#include <cstddef>
#include <cstdint>

namespace src::adc {

// A multi-byte field read from the bytes the reply holds in [offset, offset + width): a range cut
// short by the end of the reply gives fewer bytes, none gives 0.
inline std::uint64_t reply_field_le(const std::uint8_t* reply, std::size_t size, std::size_t offset,
                                    std::size_t width) noexcept {
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < width && offset + i < size; ++i) v |= std::uint64_t(reply[offset + i]) << (8 * i);
    return v;
}

}  // namespace src::adc
