// VADE memory packets: one start byte (the memory start address) and 768 bytes of instructions,
// the last packet filled up with zero bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace src::vade {

constexpr std::size_t kMemoryChunk = 768;  // 256 instructions
constexpr std::size_t kMemoryPacket = kMemoryChunk + 1;

inline std::size_t memory_packet_count(std::size_t stream_size) noexcept {
    return (stream_size + kMemoryChunk - 1) / kMemoryChunk;
}

// Packet `index` (0-based) of `stream`.
std::string memory_packet(const std::string& stream, std::size_t index, std::uint8_t start_byte);

}  // namespace src::vade
