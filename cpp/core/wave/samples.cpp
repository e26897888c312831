// Keep a*b + c as two roundings, as the reference arithmetic does (no fused multiply-add).
#pragma GCC optimize("fp-contract=off")

#include "core/wave/samples.hpp"

#include "core/wave/parallel.hpp"

#include <algorithm>
#include <cstring>
#include <type_traits>

namespace src::wave {

namespace {

// Below this many samples a job stays on one thread.
constexpr std::size_t k_min_chunk = 1u << 18;

template <typename Out>
inline void store(Out* out, std::size_t i, std::int16_t v) noexcept {
    if constexpr (sizeof(Out) == 1) {
        const auto u = static_cast<std::uint16_t>(v);
        out[2 * i] = static_cast<std::uint8_t>(u & 0xFF);
        out[2 * i + 1] = static_cast<std::uint8_t>(u >> 8);
    } else {
        out[i] = v;
    }
}

// Samples [begin, end) of a contiguous run of the wave (no wrap inside).
template <typename MarkerWord, typename Out>
void run(const double* values, std::size_t n, const ScaleParams& p, const MarkerWord* marker, std::size_t marker_from,
         std::size_t marker_len, Out* out) noexcept {
    for (std::size_t i = 0; i < n; ++i) {
        std::int16_t v = scale_sample(values[i], p);
        if constexpr (!std::is_void_v<MarkerWord>) {
            const std::size_t k = marker_from + i;
            const std::uint16_t bit = (k < marker_len && marker[k] != 0) ? 1 : 0;
            v = static_cast<std::int16_t>((static_cast<std::uint16_t>(v) & 0xFFFEu) | bit);
        }
        store(out, i, v);
    }
}

template <typename MarkerWord, typename Out>
void render_range(const double* wave, std::size_t len, std::size_t begin, std::size_t end, const ScaleParams& p,
                  const MarkerView& marker, Out* out) noexcept {
    const auto* words = static_cast<const MarkerWord*>(marker.data);
    std::size_t i = begin;
    std::size_t j = begin % len;
    while (i < end) {
        const std::size_t n = std::min(len - j, end - i);
        Out* dest = out + (sizeof(Out) == 1 ? 2 * i : i);
        run<MarkerWord, Out>(wave + j, n, p, words, i, marker.length, dest);
        i += n;
        j = 0;
    }
}

// Picks the marker word width once for a whole range.
template <typename Out>
void dispatch_range(const double* wave, std::size_t len, std::size_t begin, std::size_t end, const ScaleParams& params,
                    const MarkerView& marker, Out* out) noexcept {
    switch (marker.width) {
        case 1: render_range<std::uint8_t>(wave, len, begin, end, params, marker, out); break;
        case 2: render_range<std::uint16_t>(wave, len, begin, end, params, marker, out); break;
        case 4: render_range<std::uint32_t>(wave, len, begin, end, params, marker, out); break;
        case 8: render_range<std::uint64_t>(wave, len, begin, end, params, marker, out); break;
        default: render_range<void>(wave, len, begin, end, params, marker, out); break;
    }
}

template <typename Out>
void render_any(const double* wave, std::size_t len, std::size_t count, const ScaleParams& params,
                const MarkerView& marker, Out* out) {
    if (count == 0) return;
    parallel_for(count, k_min_chunk, [&](std::size_t begin, std::size_t end) {
        dispatch_range(wave, len, begin, end, params, marker, out);
    });
}

}  // namespace

void render_samples(const double* wave, std::size_t len, std::size_t count, const ScaleParams& params,
                    const MarkerView& marker, std::uint8_t* out) {
    render_any(wave, len, count, params, marker, out);
}

void render_samples_serial(const double* wave, std::size_t len, std::size_t begin, std::size_t end,
                           const ScaleParams& params, const MarkerView& marker, std::uint8_t* out_base) {
    if (begin < end) dispatch_range(wave, len, begin, end, params, marker, out_base);
}

void render_samples_native(const double* wave, std::size_t len, std::size_t count, const ScaleParams& params,
                           const MarkerView& marker, std::int16_t* out) {
    render_any(wave, len, count, params, marker, out);
}

}  // namespace src::wave

namespace src::wave {

namespace {
template <typename MarkerWord>
void merge_words(std::uint8_t* s, std::size_t count, const MarkerWord* m, std::size_t marker_len) noexcept {
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t bit = (i < marker_len && m[i] != 0) ? 1 : 0;
        s[2 * i] = static_cast<std::uint8_t>((s[2 * i] & 0xFEu) | bit);
    }
}
}  // namespace

void apply_marker(std::uint8_t* le_samples, std::size_t count, const MarkerView& marker) {
    switch (marker.width) {
        case 1: merge_words(le_samples, count, static_cast<const std::uint8_t*>(marker.data), marker.length); break;
        case 2: merge_words(le_samples, count, static_cast<const std::uint16_t*>(marker.data), marker.length); break;
        case 4: merge_words(le_samples, count, static_cast<const std::uint32_t*>(marker.data), marker.length); break;
        case 8: merge_words(le_samples, count, static_cast<const std::uint64_t*>(marker.data), marker.length); break;
        default: break;
    }
}

}  // namespace src::wave
