#include "core/awg/zero_runs.hpp"

#include "core/parallel/pool.hpp"

#include <algorithm>
#include <atomic>
#include <cstring>

namespace src::awg {

namespace {

// Samples per flag of the index: small enough that a block holding the end of a zero run costs little
// to search sample by sample, large enough that the flags stay a small fraction of the samples.
constexpr std::size_t k_block = 256;
// Below this many blocks a wave is indexed on the caller's thread.
constexpr std::size_t k_min_blocks_per_worker = 1024;
// Blocks a worker takes at a time (128 KiB of double samples).
constexpr std::size_t k_blocks_per_batch = 64;

// How the bits of one sample kind are tested: for floating-point samples the mask drops the sign bit,
// so -0.0 counts as zero and NaN (a non-zero payload) does not.
template <class Word>
struct Bits {
    const unsigned char* bytes;
    Word mask;

    // The sample's bits, read without assuming the caller's element type (the loads compile to plain moves).
    Word word(std::size_t i) const noexcept {
        Word w;
        std::memcpy(&w, bytes + i * sizeof(Word), sizeof(Word));
        return w;
    }

    bool nonzero(std::size_t i) const noexcept { return (word(i) & mask) != 0; }

    // Whether [from, to) holds a non-zero sample; the OR of the block is tested once, so it vectorises.
    bool any(std::size_t from, std::size_t to) const noexcept {
        Word all = 0;
        for (std::size_t i = from; i < to; ++i) all |= word(i) & mask;
        return all != 0;
    }

    std::size_t first(std::size_t from, std::size_t to) const noexcept {
        for (std::size_t i = from; i < to; ++i)
            if (nonzero(i)) return i;
        return to;
    }
};

template <class F>
decltype(auto) with_bits(const SampleView& wave, F&& f) {
    const auto* bytes = static_cast<const unsigned char*>(wave.data);
    switch (wave.kind) {
        case SampleKind::float64:
            return f(Bits<std::uint64_t>{bytes, 0x7FFF'FFFF'FFFF'FFFFull});
        case SampleKind::float32:
            return f(Bits<std::uint32_t>{bytes, 0x7FFF'FFFFu});
        case SampleKind::int8:
        case SampleKind::uint8:
            return f(Bits<std::uint8_t>{bytes, 0xFF});
        case SampleKind::int16:
        case SampleKind::uint16:
            return f(Bits<std::uint16_t>{bytes, 0xFFFF});
        case SampleKind::int32:
        case SampleKind::uint32:
            return f(Bits<std::uint32_t>{bytes, 0xFFFF'FFFFu});
        case SampleKind::int64:
        case SampleKind::uint64:
            break;
    }
    return f(Bits<std::uint64_t>{bytes, ~0ull});
}

std::size_t block_count(std::size_t samples) { return (samples + k_block - 1) / k_block; }

// Calls step(first, end) over batches of blocks [0, blocks) on the worker pool. Every worker takes
// batches from one counter until none are left (or a step answers false), so a core that the machine's
// other work holds up delays the pass by one batch at most. Small waves stay on the caller's thread.
template <class Step>
void in_batches(std::size_t blocks, Step&& step) {
    std::atomic<std::size_t> next{0};
    std::atomic<bool> stop{false};
    const auto take_batches = [&](std::size_t, std::size_t) {
        while (!stop.load(std::memory_order_relaxed)) {
            const std::size_t first = next.fetch_add(k_blocks_per_batch, std::memory_order_relaxed);
            if (first >= blocks) return;
            if (!step(first, std::min(blocks, first + k_blocks_per_batch))) stop = true;
        }
    };
    const std::size_t workers = blocks >= k_min_blocks_per_worker ? src::parallel::usable_cores() : 1;
    src::parallel::for_ranges(workers, workers, take_batches);
}

}  // namespace

std::size_t zero_scan_step(std::size_t samples) noexcept {
    if (samples <= 400000) return 800;
    if (samples <= 1000000) return 4000;
    return 8000;
}

NonzeroIndex::NonzeroIndex(const SampleView& wave) : wave_(wave), block_has_nonzero_(block_count(wave.count)) {
    const std::size_t n = wave.count;
    std::uint8_t* flags = block_has_nonzero_.data();
    with_bits(wave, [&](auto bits) {
        in_batches(block_has_nonzero_.size(), [&](std::size_t first, std::size_t end) {
            for (std::size_t b = first; b < end; ++b) flags[b] = bits.any(b * k_block, std::min(n, (b + 1) * k_block));
            return true;
        });
        return 0;
    });
}

std::size_t NonzeroIndex::first_from(std::size_t from) const noexcept {
    const std::size_t n = wave_.count;
    if (from >= n) return n;
    return with_bits(wave_, [&](auto bits) {
        // The rest of the block holding `from`, then the first block that holds a non-zero sample.
        const std::size_t block = from / k_block;
        const std::size_t block_end = std::min(n, (block + 1) * k_block);
        if (block_has_nonzero_[block]) {
            const std::size_t found = bits.first(from, block_end);
            if (found < block_end) return found;
        }
        const auto begin = block_has_nonzero_.begin();
        const auto next = std::find(begin + static_cast<std::ptrdiff_t>(block + 1), block_has_nonzero_.end(),
                                    std::uint8_t{1});
        if (next == block_has_nonzero_.end()) return n;
        const std::size_t b = static_cast<std::size_t>(next - begin);
        return bits.first(b * k_block, std::min(n, (b + 1) * k_block));
    });
}

std::vector<WaveSegment> split_zero_runs(const SampleView& wave, std::size_t window) {
    const std::size_t n = wave.count;
    const std::size_t step = zero_scan_step(n);
    if (n <= window) return {{true, 0, n}};

    const NonzeroIndex index(wave);
    std::vector<WaveSegment> segments;
    std::size_t kept_from = 0;
    std::size_t i = 0;
    // The first non-zero sample at or after the last position asked for: it stands while the scan
    // does not pass it (nothing between that position and it is non-zero).
    std::size_t nonzero = index.first_from(0);
    while (i < n - window) {
        if (nonzero < i) nonzero = index.first_from(i);
        if (nonzero < i + window) {
            i += step;
            continue;
        }
        if (i > 0 && kept_from != i) segments.push_back({true, kept_from, i});
        // Extend in whole steps while the samples from i to the extended window's end are zero.
        std::size_t j = i + step;
        while (j < n && nonzero >= std::min(j + window, n)) j += step;
        const std::size_t end = j - step + window;
        segments.push_back({false, i, end});
        kept_from = i = end;
    }
    if (kept_from < n) segments.push_back({true, kept_from, n});
    return segments;
}

bool all_zero(const SampleView& wave) {
    const std::size_t n = wave.count;
    std::atomic<bool> found{false};
    with_bits(wave, [&](auto bits) {
        in_batches(block_count(n), [&](std::size_t first, std::size_t end) {
            if (bits.any(first * k_block, std::min(n, end * k_block))) found = true;
            return !found.load(std::memory_order_relaxed);
        });
        return 0;
    });
    return !found.load();
}

}  // namespace src::awg
