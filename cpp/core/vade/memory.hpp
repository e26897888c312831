// VADE memory packets: one start byte (the memory start address) and 768 bytes of instructions,
// the last packet filled up with zero bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace src::vade {

constexpr std::size_t k_memory_chunk = 768;  // 256 instructions
constexpr std::size_t k_memory_packet = k_memory_chunk + 1;

inline std::size_t memory_packet_count(std::size_t stream_size) noexcept {
    return (stream_size + k_memory_chunk - 1) / k_memory_chunk;
}

// Packet `index` (0-based) of `stream`.
std::string memory_packet(const std::string& stream, std::size_t index, std::uint8_t start_byte);

}  // namespace src::vade
