// The readback reply of a VADE board: 70 bytes, the board's version in byte 0 and a trigger count in
// bytes 1 to 4 (little-endian); the rest is not read.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace src::vade {

constexpr std::size_t k_readback_reply = 70;  // also the packet type a receive asks for
constexpr std::size_t k_readback_fields = 5;  // version and count

struct ReadbackReply {
    std::uint8_t version = 0;
    std::array<std::uint8_t, 4> count_bytes{};
    std::uint32_t count() const noexcept {
        return static_cast<std::uint32_t>(count_bytes[0]) | static_cast<std::uint32_t>(count_bytes[1]) << 8 |
               static_cast<std::uint32_t>(count_bytes[2]) << 16 | static_cast<std::uint32_t>(count_bytes[3]) << 24;
    }
};

// The fields of a reply; nothing when it is too short to hold them.
inline std::optional<ReadbackReply> parse_readback(const std::uint8_t* data, std::size_t size) noexcept {
    if (size < k_readback_fields) return std::nullopt;
    ReadbackReply reply;
    reply.version = data[0];
    for (std::size_t i = 0; i < reply.count_bytes.size(); ++i) reply.count_bytes[i] = data[1 + i];
    return reply;
}

}  // namespace src::vade
