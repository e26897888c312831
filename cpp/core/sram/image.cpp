#pragma GCC optimize("fp-contract=off")

#include "core/sram/image.hpp"

#include "core/parallel/pool.hpp"

#include <algorithm>
#include <cstring>

namespace src::sram {

namespace {

constexpr std::size_t k_min_chunk_bytes = 1u << 19;

// The two bytes of the piece's last sample (zeros for an empty or odd-length piece).
void last_sample(const Piece& p, std::uint8_t out[2]) {
    out[0] = out[1] = 0;
    if (p.length < 2 || p.length % 2 != 0) return;
    if (p.bytes) {
        out[0] = p.bytes[p.length - 2];
        out[1] = p.bytes[p.length - 1];
        return;
    }
    if (p.wave_len == 0) return;
    const std::size_t i = p.length / 2 - 1;
    // The waveform repeats to fill the piece: for length 8 the last sample is i = 3, which with
    // wave_len 3 reads wave[0]. The marker index is not wrapped.
    auto v = static_cast<std::uint16_t>(wave::scale_sample(p.wave[i % p.wave_len], p.params));
    if (p.marker.width != 0) v = static_cast<std::uint16_t>((v & 0xFFFEu) | (wave::marker_bit(p.marker, i) ? 1 : 0));
    out[0] = static_cast<std::uint8_t>(v & 0xFF);
    out[1] = static_cast<std::uint8_t>(v >> 8);
}

// Bytes [begin, end) of one piece, counted from the piece's own start.
void fill_piece(const Piece& p, const std::uint8_t last[2], std::size_t begin, std::size_t end, std::uint8_t* base) {
    const std::size_t own_end = std::min(end, p.length);
    if (begin < own_end) {
        if (p.bytes) {
            std::memcpy(base + begin, p.bytes + begin, own_end - begin);
        } else if (p.wave_len == 0) {
            std::memset(base + begin, 0, own_end - begin);
        } else {
            // Byte ranges are split on even boundaries, so they hold whole samples.
            wave::render_samples_serial(p.wave, p.wave_len, begin / 2, own_end / 2, p.params, p.marker, base);
        }
    }
    // b % 2 keeps low and high bytes in place: a piece of 6 bytes padded to 16 repeats last[0],
    // last[1] over bytes 6 to 15. An odd length is padded with zeros.
    for (std::size_t b = std::max(begin, p.length); b < end; ++b) base[b] = (p.length % 2 == 0) ? last[b % 2] : 0;
}

}  // namespace

bool padded_length(std::size_t length, std::size_t address_bytes, std::size_t& padded) {
    padded = length;
    if (address_bytes == 0 || length % address_bytes == 0) return true;
    // 100 bytes in units of 16 give 100 - 4 + 16 = 112; only the final addition can overflow.
    return !__builtin_add_overflow(length - length % address_bytes, address_bytes, &padded);
}

void assemble_image(const std::vector<Piece>& pieces, std::uint8_t* out, std::size_t total) {
    std::vector<std::uint8_t> lasts(2 * pieces.size());
    for (std::size_t k = 0; k < pieces.size(); ++k) last_sample(pieces[k], &lasts[2 * k]);
    const std::size_t words = total / 2 + total % 2;
    // Chunks are cut on even bytes; a piece that starts on an odd byte keeps the job in one chunk.
    const bool even = std::all_of(pieces.begin(), pieces.end(), [](const Piece& p) { return p.offset % 2 == 0; });
    // Work is counted in 16-bit words, so no sample is split between chunks. A minimum of words +
    // 1 is more than the whole job.
    parallel::parallel_for(words, even ? k_min_chunk_bytes / 2 : words + 1, [&](std::size_t w0, std::size_t w1) {
        const std::size_t begin = 2 * w0;
        const std::size_t end = std::min(total, 2 * w1);
        // Everything in this chunk below `covered` is already written. As it only grows, zeroing a
        // gap cannot wipe an earlier piece, even if pieces are out of order; where pieces overlap,
        // the later one in the list wins.
        std::size_t covered = begin;
        for (std::size_t k = 0; k < pieces.size(); ++k) {
            const Piece& p = pieces[k];
            const std::size_t p_end = p.offset + p.padded;
            if (p_end <= begin || p.offset >= end) continue;
            const std::size_t from = std::max(begin, p.offset);
            const std::size_t to = std::min(end, p_end);
            if (from > covered) std::memset(out + covered, 0, from - covered);
            fill_piece(p, &lasts[2 * k], from - p.offset, to - p.offset, out + p.offset);
            covered = std::max(covered, to);
        }
        if (covered < end) std::memset(out + covered, 0, end - covered);
    });
}

bool set_marker_bits(std::uint8_t* image, std::size_t size, std::size_t start, std::size_t count, bool bit) {
    if (start >= size) return true;
    const std::size_t end = std::min(size, start + count);
    if ((end - start) % 2 != 0) return false;
    // The low byte comes first, so stepping by two from `start` touches bit 0 of each sample;
    // `start` must therefore be the first byte of a sample.
    for (std::size_t b = start; b < end; b += 2) image[b] = static_cast<std::uint8_t>((image[b] & 0xFEu) | (bit ? 1 : 0));
    return true;
}

bool blank_samples(std::int64_t blank_length, std::int64_t wave_samples, std::int64_t& count) {
    // The waveform's part-granule as the host's modulo takes it: never negative.
    const std::int64_t part = ((wave_samples % k_blank_granule) + k_blank_granule) % k_blank_granule;
    std::int64_t whole = 0;
    if (__builtin_mul_overflow(blank_length, k_blank_granule, &whole)) return false;
    count = whole - part;  // cannot overflow: whole is a multiple of 32 and part below 32
    return true;
}

bool mark_address(std::uint8_t* image, std::size_t size, std::int64_t offset, std::int64_t address_bytes, bool bit) {
    if (offset < 0 || address_bytes <= 0) return false;
    const auto step = static_cast<std::uint64_t>(address_bytes);
    // A partly filled last address counts: 100 bytes in steps of 16 make 7 addresses. Because
    // offset stays below this number, offset * step is below size and cannot overflow; address 6
    // is then cut to bytes 96 to 99.
    const std::uint64_t addresses = size / step + (size % step ? 1 : 0);
    if (static_cast<std::uint64_t>(offset) >= addresses) return false;
    set_marker_bits(image, size, static_cast<std::size_t>(offset) * step, static_cast<std::size_t>(step), bit);
    return true;
}

}  // namespace src::sram
