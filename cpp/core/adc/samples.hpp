// ADC data packets: big-endian signed 16-bit samples converted to doubles, and the ordering of a
// batch by the 16-bit sequence number that leads each packet on some firmware generations.
//
// Plain C++ with no Python: the callers collect the payload pointers, then run these with the
// interpreter unlocked.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace src::adc {

// One received payload: its bytes, owned by the caller for the duration of the call.
struct PayloadView {
    const std::uint8_t* data;
    std::size_t size;
};

// Converts `count` big-endian signed 16-bit values at `src` into doubles at `dst`.
void convert_be_i16(const std::uint8_t* src, std::size_t count, double* dst) noexcept;

// Fills `out` (at least `total_values` doubles) with the payloads' values, back to back:
// payload i contributes `values_per_payload` values read from byte `byte_offset` on, at
// out[i * values_per_payload]. Stops after `total_values` values (the last payload may be cut).
// Each payload must hold byte_offset + 2 * values_per_payload bytes (the caller checks).
// Large batches are split over the machine's cores.
void convert_batch(const PayloadView* payloads, std::size_t payload_count, std::size_t byte_offset,
                   std::size_t values_per_payload, std::size_t total_values, double* out);

// What ordering a batch by sequence number found.
struct SequenceReport {
    std::size_t duplicates = 0;  // payloads replaced by a later one with the same number
    std::size_t missing = 0;     // numbers between the lowest and the highest that no payload has
    bool too_many = false;       // more payloads than 16-bit numbers can tell apart
};

// The sequence number of a payload: its first two bytes, unsigned big-endian.
inline unsigned sequence_number(const PayloadView& p) noexcept {
    return (unsigned(p.data[0]) << 8) | p.data[1];
}

// Indexes of the payloads that survive, in ascending order of their sequence numbers; of several
// payloads with one number the one latest in the batch survives. No number is unwrapped.
// Every payload must hold at least two bytes (the caller checks).
std::vector<std::size_t> order_by_sequence(const PayloadView* payloads, std::size_t payload_count,
                                           SequenceReport& report);

// Copies payload bytes from `src_offset` on into prepared destinations, in parallel for large
// batches: destination i receives payloads[order[i]] without its first `src_offset` bytes.
void copy_tails(const PayloadView* payloads, const std::vector<std::size_t>& order, std::size_t src_offset,
                std::uint8_t* const* destinations);

}  // namespace src::adc
