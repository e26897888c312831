// Program order of a segment description and the wave look-ups the compiler makes on it.
//
// A completed description is a sequence of records, some of them waves. In program order every
// record takes one entry, and two waves that follow each other directly get a connecting jump
// between them (it takes the entry just before the second wave). The look-ups answer, in O(1),
// the nearest wave around a record: in description order, and in program order by entry index.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

namespace src::skerra {

constexpr std::int64_t k_none = -1;

struct OrderedRecord {
    std::int64_t index = 0;       // entry index of the record
    std::int64_t waveoffset = 0;  // entries after the most recent wave at or before it
    std::int64_t last_wave = k_none;  // description position of that wave
    // A connecting jump right before this record (both waves): its entry index is index - 1.
    bool connection_before = false;
    std::int64_t connection_waveoffset = 0;
    std::int64_t connection_from = k_none;  // description position of the wave it leaves from
};

// One result per record of the description, in description order.
std::vector<OrderedRecord> plan_order(const std::vector<bool>& is_wave);

// A record of the program as the look-ups see it: its entry index (when it has an integer one)
// and whether its segment is a wave.
struct ProgramRecord {
    std::optional<std::int64_t> index;
    bool is_wave = false;
};

// Waves around each record of the description.
class DescriptionWaves {
public:
    explicit DescriptionWaves(const std::vector<bool>& is_wave);
    // Description position of the nearest wave at or after / at or before `position`; k_none.
    std::int64_t next_wave(std::size_t position) const { return next_[position]; }
    std::int64_t last_wave(std::size_t position) const { return last_[position]; }

private:
    std::vector<std::int64_t> next_, last_;
};

// Waves of the program, found by entry index.
class ProgramWaves {
public:
    explicit ProgramWaves(const std::vector<ProgramRecord>& program);
    // Program position of the first record whose entry index is `index`; k_none.
    std::int64_t position_of_index(std::int64_t index) const;
    // Program position of the last wave at or before program position `position`; k_none.
    std::int64_t last_wave(std::size_t position) const { return last_[position]; }

private:
    std::vector<std::int64_t> last_;
    std::vector<std::int64_t> first_position_by_index_;  // small indexes (k_none: no record)
    std::unordered_map<std::int64_t, std::int64_t> first_position_of_index_;  // the others
};

}  // namespace src::skerra
