/*
 * Lays out one SRAM page, the header word and then a slice of the zero-padded image, without
 * building the whole image.
 */
#include "core/awg/download.hpp"

#include <algorithm>
#include <cstring>

namespace src::awg::download {

void fill_sram_page(std::uint8_t* out, std::uint16_t word, const std::uint8_t* content, std::size_t content_size,
                    std::int64_t page, std::size_t page_size) {
    put_word(out, word);
    std::uint8_t* body = out + 2;
    // Image bytes [begin, begin + page_size): the prefix and the fill are zeros, the rest is content.
    const std::size_t begin = static_cast<std::size_t>(page) * page_size;
    const std::size_t end = begin + page_size;
    // Both bounds are clamped into the page, so the three lengths sum to page_size; with 512-byte
    // pages, page 0 gets 512 for both and is all zeros.
    const std::size_t content_begin = std::min(std::max(begin, k_prefix_length), end);
    const std::size_t content_end = std::max(std::min(end, k_prefix_length + content_size), content_begin);
    std::memset(body, 0, content_begin - begin);
    // Inside the prefix, content_begin - k_prefix_length would wrap.
    if (content_end > content_begin)
        std::memcpy(body + (content_begin - begin), content + (content_begin - k_prefix_length),
                    content_end - content_begin);
    std::memset(body + (content_end - begin), 0, end - content_end);
}

}  // namespace src::awg::download
