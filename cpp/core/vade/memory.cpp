/*
 * Cuts an instruction stream into fixed-size packets, each built independently from its index.
 */
#include "core/vade/memory.hpp"

#include <algorithm>

namespace src::vade {

std::string memory_packet(const std::string& stream, std::size_t index, std::uint8_t start_byte) {
    std::string packet(k_memory_packet, '\0');
    packet[0] = static_cast<char>(start_byte);
    const std::size_t begin = index * k_memory_chunk;
    // A 1000-byte stream puts 232 bytes in packet 1; an index past the end gives only zeros after
    // the start byte.
    if (begin < stream.size()) {
        const std::size_t n = std::min(k_memory_chunk, stream.size() - begin);
        std::copy_n(stream.data() + begin, n, packet.begin() + 1);
    }
    return packet;
}

}  // namespace src::vade
