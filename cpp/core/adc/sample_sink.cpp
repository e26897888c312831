/*
 * Hands out ring slots for a group of packets, then converts the kept ones into the result.
 */
#include "core/adc/sample_sink.hpp"

#include "core/adc/samples.hpp"

#include <algorithm>

namespace src::adc {

namespace {

// Slots of the ring: the most a receive reads per system call.
constexpr std::size_t k_ring_slots = 64;

}  // namespace

SampleSink::SampleSink(std::size_t packet_size, std::size_t capacity, double* out)
    : packet_size_(packet_size), capacity_(capacity), out_(out), ring_(k_ring_slots * packet_size) {}

// Slots start again at the ring's beginning, so packets must be kept before the next reserve
// overwrites them.
std::size_t SampleSink::reserve(std::size_t want, std::uint8_t** slots) {
    const std::size_t granted = std::min({want, k_ring_slots, capacity_ - kept_});
    for (std::size_t i = 0; i < granted; ++i) slots[i] = ring_.data() + i * packet_size_;
    return granted;
}

// The output place follows kept_, not index, so a skipped slot leaves no gap.
void SampleSink::keep(std::size_t index) {
    const std::size_t values = packet_size_ / 2;
    convert_be_i16(ring_.data() + index * packet_size_, values, out_ + kept_ * values);
    ++kept_;
}

}  // namespace src::adc
