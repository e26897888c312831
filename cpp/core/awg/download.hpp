// SRAM and jump-table downloads of the AWG board: the page header word and the page layout.
//
// Every page starts with a 16-bit little-endian header word: the channel (mod 8) at bit `offset`
// (13 on RFSoC boards, 14 on the others), the channel group (channel div 8) at bit 11, the ping-pong
// select at bit offset-1, on RFSoC boards the IQ select at bit 10, and the page number (SRAM) or the
// entry address of the page's first entry (jump table) in bits 0-10.
//
// SRAM image: 1024 zero bytes (the reserved 512 samples), the content, zeros up to a whole page.
// Jump-table stream: 16 bytes of loop counters, then 64 entries of 9 bytes per page; the first page
// carries the counters too (592 bytes), the others 576.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace src::awg::download {

constexpr std::size_t k_prefix_length = 1024;
constexpr std::int64_t k_sram_pages = 2048;
// On RFSoC boards bit 10 is the IQ select, so only 1024 page numbers exist.
constexpr std::int64_t k_sram_pages_rfsoc = 1024;
constexpr std::int64_t k_channel_groups = 2;

constexpr std::size_t k_jt_header = 16;
constexpr std::size_t k_jt_page = 576;
constexpr std::int64_t k_jt_entries_per_page = 64;
constexpr std::int64_t k_jt_last_address = 2047;

constexpr std::int64_t k_header_max = 0xFFFF;

inline int channel_offset(bool rfsoc) { return rfsoc ? 13 : 14; }

// Channel, channel group and ping-pong fields of the header word (not masked: a channel that does
// not fit its field runs into the bits above it).
inline std::int64_t channel_field(bool rfsoc, std::int64_t channel, bool ping_pong) {
    const int offset = channel_offset(rfsoc);
    std::int64_t word = ((channel % 8) << offset) | ((channel / 8) << 11);
    if (ping_pong) word |= std::int64_t(1) << (offset - 1);
    return word;
}

inline std::int64_t iq_field(bool rfsoc) { return std::int64_t(1) << (channel_offset(rfsoc) - 3); }

// Pages of an SRAM download of `content_size` bytes: prefix, content, zero fill.
inline std::int64_t sram_page_count(std::size_t content_size, std::size_t page_size) {
    return static_cast<std::int64_t>((k_prefix_length + content_size + page_size - 1) / page_size);
}

// Writes SRAM page `page` (header word, then `page_size` image bytes) into `out` (2 + page_size bytes).
void fill_sram_page(std::uint8_t* out, std::uint16_t word, const std::uint8_t* content, std::size_t content_size,
                    std::int64_t page, std::size_t page_size);

// Whole pages of a jump-table stream of `size` bytes; bytes after the last whole page are not sent.
inline std::int64_t jt_page_count(std::size_t size) {
    return size < k_jt_header ? 0 : static_cast<std::int64_t>((size - k_jt_header) / k_jt_page);
}

// Bytes of a stream of `size` bytes that no whole page carries.
inline std::size_t jt_trailing_bytes(std::size_t size) {
    if (size < k_jt_header) return size;
    return (size - k_jt_header) % k_jt_page;
}

// First byte and size of page `i` of the stream (the first page carries the counter header too).
inline std::size_t jt_page_begin(std::int64_t i) { return i == 0 ? 0 : k_jt_header + k_jt_page * i; }
inline std::size_t jt_page_size(std::int64_t i) { return i == 0 ? k_jt_header + k_jt_page : k_jt_page; }

inline void put_word(std::uint8_t* out, std::uint16_t word) {
    out[0] = static_cast<std::uint8_t>(word & 0xFF);
    out[1] = static_cast<std::uint8_t>(word >> 8);
}

}  // namespace src::awg::download
