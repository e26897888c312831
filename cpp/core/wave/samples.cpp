// Keep a*b + c as two roundings, as the reference arithmetic does (no fused multiply-add).
#pragma GCC optimize("fp-contract=off")

#include "core/wave/samples.hpp"

#include "core/parallel/pool.hpp"

#include <algorithm>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <cstring>
#include <type_traits>

namespace src::wave {

namespace {

// Below this many samples a job stays on one thread.
constexpr std::size_t k_min_chunk = 1u << 18;

// The output is bytes at any address (an SRAM image fragment may start at an odd byte) or int16
// values: sample k is stored at byte 2k through memcpy, which is one plain store either way.
inline void put_sample(unsigned char* dest, std::size_t k, std::int16_t v) noexcept {
    std::memcpy(dest + 2 * k, &v, sizeof v);
}

inline std::int16_t little_endian(std::int16_t v) noexcept {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    return static_cast<std::int16_t>(__builtin_bswap16(static_cast<std::uint16_t>(v)));
#else
    return v;
#endif
}

// Branch-free form of scale_sample, so the loop vectorises.
template <bool Rfsoc>
inline std::int16_t sample_of(double value, double amplitude, double offset) noexcept {
    double x = value * amplitude;
    x = x + offset;
    x = (x == x) ? x : 0.0;
    x = x < -32768.0 ? -32768.0 : x;
    x = x > 32767.0 ? 32767.0 : x;
    auto v = static_cast<std::int16_t>(static_cast<std::int32_t>(x));
    if constexpr (Rfsoc) v = static_cast<std::int16_t>(v >> 2);
    return v;
}

#if defined(__SSE2__)
// The unmarked byte image on x86: eight samples per step, written around the cache (the image is
// not read again here), which saves the read of every output line before it is written.
template <bool Rfsoc>
void run_streaming(const double* values, std::size_t n, double amplitude, double offset, unsigned char* dest) noexcept {
    std::size_t i = 0;
    for (; i < n && (reinterpret_cast<std::uintptr_t>(dest + 2 * i) & 15) != 0; ++i)
        put_sample(dest, i, sample_of<Rfsoc>(values[i], amplitude, offset));
    const __m128d a = _mm_set1_pd(amplitude);
    const __m128d o = _mm_set1_pd(offset);
    const __m128d low = _mm_set1_pd(-32768.0);
    const __m128d high = _mm_set1_pd(32767.0);
    for (; i + 8 <= n; i += 8) {
        __m128i pairs[4];
        for (int k = 0; k < 4; ++k) {
            __m128d x = _mm_add_pd(_mm_mul_pd(_mm_loadu_pd(values + i + 2 * k), a), o);
            x = _mm_and_pd(x, _mm_cmpord_pd(x, x));  // NaN to 0
            x = _mm_min_pd(_mm_max_pd(x, low), high);
            pairs[k] = _mm_cvttpd_epi32(x);
        }
        __m128i s = _mm_packs_epi32(_mm_unpacklo_epi64(pairs[0], pairs[1]), _mm_unpacklo_epi64(pairs[2], pairs[3]));
        if constexpr (Rfsoc) s = _mm_srai_epi16(s, 2);
        _mm_stream_si128(reinterpret_cast<__m128i*>(dest + 2 * i), s);
    }
    for (; i < n; ++i) put_sample(dest, i, sample_of<Rfsoc>(values[i], amplitude, offset));
    _mm_sfence();
}
#endif

// Samples of a contiguous run of the wave (no wrap inside); the marker words cover the first
// `marked` of them, the rest get bit 0 cleared when a marker is present.
template <typename MarkerWord, bool Rfsoc, bool Bytes>
void run(const double* values, std::size_t n, double amplitude, double offset, const MarkerWord* marker,
         std::size_t marked, void* out) noexcept {
    auto* dest = static_cast<unsigned char*>(out);
    if constexpr (std::is_void_v<MarkerWord>) {
#if defined(__SSE2__) && !(defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__)
        if (Bytes && n >= 64) {
            run_streaming<Rfsoc>(values, n, amplitude, offset, dest);
            return;
        }
#endif
        for (std::size_t i = 0; i < n; ++i) {
            const std::int16_t v = sample_of<Rfsoc>(values[i], amplitude, offset);
            put_sample(dest, i, Bytes ? little_endian(v) : v);
        }
    } else {
        for (std::size_t i = 0; i < marked; ++i) {
            const std::int16_t v = sample_of<Rfsoc>(values[i], amplitude, offset);
            const std::int16_t m = static_cast<std::int16_t>((v & ~1) | (marker[i] != 0 ? 1 : 0));
            put_sample(dest, i, Bytes ? little_endian(m) : m);
        }
        for (std::size_t i = marked; i < n; ++i) {
            const std::int16_t v = static_cast<std::int16_t>(sample_of<Rfsoc>(values[i], amplitude, offset) & ~1);
            put_sample(dest, i, Bytes ? little_endian(v) : v);
        }
    }
}

template <typename MarkerWord, typename Out>
void render_range(const double* wave, std::size_t len, std::size_t begin, std::size_t end, const ScaleParams& p,
                  const MarkerView& marker, Out* out) noexcept {
    constexpr bool bytes = sizeof(Out) == 1;
    const auto* words = static_cast<const MarkerWord*>(marker.data);
    std::size_t i = begin;
    std::size_t j = begin % len;
    while (i < end) {
        const std::size_t n = std::min(len - j, end - i);
        void* dest = bytes ? static_cast<void*>(out + 2 * i) : static_cast<void*>(out + i);
        const MarkerWord* m = nullptr;
        std::size_t marked = 0;
        if constexpr (!std::is_void_v<MarkerWord>) {
            marked = i < marker.length ? std::min(n, marker.length - i) : 0;
            m = words + (marked ? i : 0);
        }
        if (p.rfsoc)
            run<MarkerWord, true, bytes>(wave + j, n, p.amplitude, p.offset, m, marked, dest);
        else
            run<MarkerWord, false, bytes>(wave + j, n, p.amplitude, p.offset, m, marked, dest);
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
    if (len == 0) {  // no values to repeat: zero samples, and no sample index is taken modulo 0
        std::memset(static_cast<void*>(out), 0, 2 * count);
        return;
    }
    parallel::parallel_for(count, k_min_chunk, [&](std::size_t begin, std::size_t end) {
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
    if (begin >= end) return;
    if (len == 0)
        std::memset(out_base + 2 * begin, 0, 2 * (end - begin));
    else
        dispatch_range(wave, len, begin, end, params, marker, out_base);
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
