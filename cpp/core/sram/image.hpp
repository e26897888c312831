// Assembling the SRAM byte image from its fragments, and merging address markers into it.
#pragma once

#include "core/wave/samples.hpp"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace src::sram {

// One fragment of the image: samples to render, or bytes to copy, followed by padding up to a
// whole number of addresses that repeats the fragment's last sample. A render source without
// values gives zero samples.
struct Piece {
    std::size_t offset = 0;  // first byte in the image
    std::size_t length = 0;  // bytes of the fragment's own samples
    std::size_t padded = 0;  // length rounded up to whole addresses
    // Render source (used when `bytes` is null).
    const double* wave = nullptr;
    std::size_t wave_len = 0;
    wave::ScaleParams params;
    wave::MarkerView marker;
    // Copy source.
    const std::uint8_t* bytes = nullptr;
};

// `length` bytes rounded up to whole addresses of `address_bytes` (no rounding for 0); false when
// the rounded length does not fit a size_t (an address unit a script set to something huge).
bool padded_length(std::size_t length, std::size_t address_bytes, std::size_t& padded);

// Fills `out` (`total` bytes): every piece at its offset with its padding, zeros after the last
// piece. Runs on several threads for large images.
void assemble_image(const std::vector<Piece>& pieces, std::uint8_t* out, std::size_t total);

// The blank behind a waveform of `wave_samples` samples: `blank_length` granules of
// k_blank_granule samples less the waveform's part-granule, so that waveform and blank end on a
// whole granule. A count of 0 or less is no blank; false when the count does not fit 64 bits.
constexpr std::int64_t k_blank_granule = 32;
bool blank_samples(std::int64_t blank_length, std::int64_t wave_samples, std::int64_t& count);

// Sets the marker bit of every sample of the address `offset` addresses after the image's first
// (`address_bytes` bytes each); false, changing nothing, when that address lies outside the image.
bool mark_address(std::uint8_t* image, std::size_t size, std::int64_t offset, std::int64_t address_bytes, bool bit);

// Sets bit 0 of every 16-bit little-endian word in [start, start + count) to `bit`; returns false
// (changing nothing) when the range holds an odd number of bytes.
bool set_marker_bits(std::uint8_t* image, std::size_t size, std::size_t start, std::size_t count, bool bit);

}  // namespace src::sram
