// Assembling the SRAM byte image from its fragments, and merging address markers into it.
#pragma once

#include "core/wave/samples.hpp"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace src::sram {

// One fragment of the image: samples to render, or bytes to copy, followed by padding up to a
// whole number of addresses that repeats the fragment's last sample.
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

// Bytes of `length` rounded up to whole addresses of `address_bytes` (no rounding for 0).
std::size_t padded_length(std::size_t length, std::size_t address_bytes);

// Fills `out` (`total` bytes): every piece at its offset with its padding, zeros after the last
// piece. Runs on several threads for large images.
void assemble_image(const std::vector<Piece>& pieces, std::uint8_t* out, std::size_t total);

// Sets bit 0 of every 16-bit little-endian word in [start, start + count) to `bit`; returns false
// (changing nothing) when the range holds an odd number of bytes.
bool set_marker_bits(std::uint8_t* image, std::size_t size, std::size_t start, std::size_t count, bool bit);

}  // namespace src::sram
