// The jump-table byte stream (what the board downloads and a jump-table file holds): one 32-bit
// LE limit per loop counter, then the entries, padded with zero entries to whole pages of 64.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace src::skerra {

constexpr std::size_t k_page_entries = 64;
// A program with a check branch puts its second branch at entry 100.
constexpr std::int64_t k_second_branch_index = 100;

struct EntryBytes {
    const std::uint8_t* data;
    std::size_t size;
};

// `first_end`: the index of the first END entry when it is the index of an entry below 99.
std::string build_stream(const std::vector<std::uint32_t>& limits, const std::vector<EntryBytes>& entries,
                         std::optional<std::int64_t> first_end);

// A stream read back: four limits, then entries up to and including the first END. A read that
// ends the data before an END is kept as a short (possibly empty) entry; when its opcode word is
// too short to decode, `truncated` is set.
struct ParsedStream {
    std::uint32_t limits[4] = {0, 0, 0, 0};
    std::vector<std::pair<std::size_t, std::size_t>> entries;  // offset, size
    bool truncated = false;
};
ParsedStream parse_stream(const std::uint8_t* data, std::size_t size);

}  // namespace src::skerra
