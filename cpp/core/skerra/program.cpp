/*
 * Lays the records of a description out in program order and answers which wave is nearest to a
 * record. plan_order needs one forward pass that carries the next entry index, the distance from
 * the last wave and that wave's position. The two look-up classes do their scans in the
 * constructor and keep their own tables, so the argument need not outlive them.
 */
#include "core/skerra/program.hpp"

namespace src::skerra {

// For wave, wave, other, wave the record indexes are 0, 2, 3, 4; the connecting jump takes index
// 1.
std::vector<OrderedRecord> plan_order(const std::vector<bool>& is_wave) {
    std::vector<OrderedRecord> out(is_wave.size());
    std::int64_t entry = 0, offset = 0, last_wave = k_none;
    bool previous_is_wave = false;
    for (std::size_t p = 0; p < is_wave.size(); ++p) {
        OrderedRecord& r = out[p];
        r.index = entry;
        r.waveoffset = offset;
        if (is_wave[p]) {
            if (previous_is_wave) {
                r.connection_before = true;
                // The offset and last_wave are read before the lines below replace them, since the
                // jump still belongs to the previous wave.
                r.connection_waveoffset = offset;
                r.connection_from = last_wave;
                r.index = entry + 1;
                ++entry;
            }
            last_wave = static_cast<std::int64_t>(p);
            offset = 0;
            r.waveoffset = 0;
        }
        previous_is_wave = is_wave[p];
        r.last_wave = last_wave;
        ++entry;
        ++offset;
    }
    return out;
}

DescriptionWaves::DescriptionWaves(const std::vector<bool>& is_wave)
    : next_(is_wave.size(), k_none), last_(is_wave.size(), k_none) {
    std::int64_t seen = k_none;
    for (std::size_t p = 0; p < is_wave.size(); ++p) {
        if (is_wave[p]) seen = static_cast<std::int64_t>(p);
        last_[p] = seen;
    }
    // Without this reset, records after the last wave would report it as their next one.
    seen = k_none;
    // The decrement inside the test visits size - 1 down to 0 and does nothing for an empty
    // description, without the unsigned counter wrapping in the body.
    for (std::size_t p = is_wave.size(); p-- > 0;) {
        if (is_wave[p]) seen = static_cast<std::int64_t>(p);
        next_[p] = seen;
    }
}

ProgramWaves::ProgramWaves(const std::vector<ProgramRecord>& program) : last_(program.size(), k_none) {
    // The entry indexes of a compiled program run 0, 1, 2 ...: a table by index holds them, a hash
    // map any others.
    const std::int64_t dense_limit = 2 * static_cast<std::int64_t>(program.size()) + 16;
    first_position_by_index_.reserve(program.size() + 1);
    std::int64_t seen = k_none;
    for (std::size_t p = 0; p < program.size(); ++p) {
        if (program[p].is_wave) seen = static_cast<std::int64_t>(p);
        last_[p] = seen;
        // A record without an index still counts for last_wave but cannot be found by index.
        if (!program[p].index) continue;
        const std::int64_t index = *program[p].index;
        // With 10 records, indexes 0 to 35 go in the table; the limit keeps one huge index from
        // growing it.
        if (index >= 0 && index < dense_limit) {
            const std::size_t slot = static_cast<std::size_t>(index);
            if (slot >= first_position_by_index_.size()) first_position_by_index_.resize(slot + 1, k_none);
            // The first record with an index wins; emplace below likewise keeps an existing key.
            if (first_position_by_index_[slot] == k_none) first_position_by_index_[slot] = static_cast<std::int64_t>(p);
        } else {
            first_position_of_index_.emplace(index, static_cast<std::int64_t>(p));
        }
    }
}

std::int64_t ProgramWaves::position_of_index(std::int64_t index) const {
    // A gap in the table holds k_none; an index past its end misses in the map too, unless it was
    // stored there.
    if (index >= 0 && static_cast<std::uint64_t>(index) < first_position_by_index_.size())
        return first_position_by_index_[static_cast<std::size_t>(index)];
    const auto it = first_position_of_index_.find(index);
    return it == first_position_of_index_.end() ? k_none : it->second;
}

}  // namespace src::skerra
