/*
 * Writes loop limits and encoded entries as one byte string and reads such bytes back. The writer
 * works out the zero padding first, so it can reserve the output once, then appends everything in
 * stream order. The reader walks the bytes with a single offset and stops at the first END or at
 * an entry that does not decode.
 */
#include "core/skerra/stream.hpp"

#include "core/encoding/bytes.hpp"
#include "core/skerra/entry.hpp"

#include <algorithm>

namespace src::skerra {

std::string build_stream(const std::vector<std::uint32_t>& limits, const std::vector<EntryBytes>& entries,
                         std::optional<std::int64_t> first_end) {
    std::size_t block = 0;
    // With first_end 10 the block is 99 - 10 = 89 zero entries, which take indices 11 to 99, so
    // the entry after that END lands on index 100.
    if (first_end && *first_end >= 0 && *first_end < static_cast<std::int64_t>(entries.size()) &&
        *first_end < k_second_branch_index - 1)
        block = static_cast<std::size_t>(k_second_branch_index - 1 - *first_end);
    const std::size_t count = entries.size() + block;
    // The outer modulo adds nothing to a full page: 109 entries need 64 - 45 = 19 more, 128 need
    // 0.
    const std::size_t fill = (k_page_entries - count % k_page_entries) % k_page_entries;

    std::size_t bytes = 4 * limits.size() + (block + fill) * k_entry_size;
    for (const EntryBytes& e : entries) bytes += e.size;
    std::string out;
    out.reserve(bytes);
    for (std::uint32_t limit : limits) {
        char field[4];
        encoding::put_le(reinterpret_cast<std::uint8_t*>(field), limit, 4);
        out.append(field, 4);
    }
    for (std::size_t i = 0; i < entries.size(); ++i) {
        out.append(reinterpret_cast<const char*>(entries[i].data), entries[i].size);
        if (block != 0 && static_cast<std::int64_t>(i) == *first_end) out.append(block * k_entry_size, '\0');
    }
    out.append(fill * k_entry_size, '\0');
    return out;
}

ParsedStream parse_stream(const std::uint8_t* data, std::size_t size) {
    ParsedStream parsed;
    std::size_t at = 0;
    for (std::uint32_t& limit : parsed.limits) {
        // `at` never passes `size`, so the subtraction cannot wrap; once the data is used up, n is
        // 0 and the limit is read from no bytes.
        const std::size_t n = std::min<std::size_t>(4, size - at);
        limit = static_cast<std::uint32_t>(encoding::get_le(data + at, n));
        at += n;
    }
    for (;;) {
        const std::size_t n = std::min(k_entry_size, size - at);
        parsed.entries.emplace_back(at, n);
        std::int64_t word[3];
        // The opcode word starts at byte 6 and `word` holds three bytes, so k_entry_size must not
        // exceed 9.
        const std::size_t word_size = n > 6 ? n - 6 : 0;
        for (std::size_t i = 0; i < word_size; ++i) word[i] = data[at + 6 + i];
        at += n;
        std::string text;
        if (!decode(word, word_size, text)) {
            parsed.truncated = true;
            break;
        }
        if (text == "END") break;
    }
    return parsed;
}

}  // namespace src::skerra
