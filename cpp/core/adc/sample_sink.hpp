// Averaged-mode result packets parsed as they are received: the receive reads a group of packets
// into a small ring of slots, and each packet it keeps is converted at once (big-endian signed
// 16-bit samples to doubles) into its place in the result, so no packet is held past its group.
#pragma once

#include "core/net/datagram.hpp"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace src::adc {

class SampleSink final : public net::PacketSink {
public:
    // Packets of `packet_size` bytes (even), at most `capacity` of them, into `out`, which holds
    // capacity × packet_size / 2 doubles and outlives the receive.
    SampleSink(std::size_t packet_size, std::size_t capacity, double* out);

    std::size_t reserve(std::size_t want, std::uint8_t** slots) override;
    void keep(std::size_t index) override;
    std::size_t size() const override { return kept_; }

private:
    std::size_t packet_size_;
    std::size_t capacity_;
    double* out_;
    std::size_t kept_ = 0;
    std::vector<std::uint8_t> ring_;
};

}  // namespace src::adc
