// The AWG's 16-bit samples made from an array of real values.
//
// One pass per output sample: scale, offset, saturate, truncate toward zero, optional arithmetic
// shift by 2 (RFSoC boards), optional marker in bit 0. Output sample i comes from wave[i % len],
// so any number of periods (a fractional one included) is rendered without laying copies out.
#pragma once

#include <cstddef>
#include <cstdint>

namespace src::wave {

struct ScaleParams {
    double amplitude = 32767.0;
    double offset = 0.0;
    bool rfsoc = false;
};

// A marker array of integers (or booleans) of `width` bytes each, read only as zero / non-zero.
// width 0 means no marker: samples keep their own bit 0.
struct MarkerView {
    const void* data = nullptr;
    std::size_t length = 0;
    int width = 0;
};

// One sample from one value: NaN gives 0, the rest saturates to int16 and truncates toward zero.
inline std::int16_t scale_sample(double value, const ScaleParams& p) noexcept {
    double x = value * p.amplitude;
    x = x + p.offset;
    if (!(x == x)) x = 0.0;
    if (x < -32768.0) x = -32768.0;
    if (x > 32767.0) x = 32767.0;
    auto v = static_cast<std::int16_t>(static_cast<int>(x));
    if (p.rfsoc) v = static_cast<std::int16_t>(v >> 2);
    return v;
}

// Marker bit of sample i: 1 for a non-zero marker value, 0 beyond the marker's end.
inline bool marker_bit(const MarkerView& m, std::size_t i) noexcept {
    if (m.width == 0 || i >= m.length) return false;
    const auto* p = static_cast<const std::uint8_t*>(m.data) + i * m.width;
    for (int b = 0; b < m.width; ++b)
        if (p[b] != 0) return true;
    return false;
}

// Writes `count` samples, little-endian, to `out` (2 * count bytes). Splits large jobs across
// threads. Without values (`len` 0) every sample is 0.
void render_samples(const double* wave, std::size_t len, std::size_t count, const ScaleParams& params,
                    const MarkerView& marker, std::uint8_t* out);

// Samples [begin, end) on the caller's thread, sample i at out_base + 2 * i (zeros for `len` 0).
void render_samples_serial(const double* wave, std::size_t len, std::size_t begin, std::size_t end,
                           const ScaleParams& params, const MarkerView& marker, std::uint8_t* out_base);

// Writes the same samples as native int16 values (for arrays handed back to scripts).
void render_samples_native(const double* wave, std::size_t len, std::size_t count, const ScaleParams& params,
                           const MarkerView& marker, std::int16_t* out);

}  // namespace src::wave

namespace src::wave {

// Sets bit 0 of `count` little-endian samples from the marker (non-zero counts as 1); samples
// beyond the marker's length get bit 0 cleared.
void apply_marker(std::uint8_t* le_samples, std::size_t count, const MarkerView& marker);

}  // namespace src::wave
