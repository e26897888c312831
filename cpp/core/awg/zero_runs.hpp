// Zero-run compression of an AWG waveform: the waveform is cut into kept parts and runs of zeros at
// least one window long, found on a coarse scan grid, so the zeros need not be stored in SRAM.
//
// A window is "all zero" when none of its samples differs from 0 (-0.0 is zero, NaN is not). Scan
// positions start at 0 and move by the scan step; after a zero run the scan restarts at its end. A zero
// run found at position i is extended in whole steps for as long as the samples from i to the extended
// window's end (cut off at the end of the wave) stay zero; it ends at the last verified window's end,
// which may lie beyond the wave.
//
// The samples are read once, by the cores in parallel, into one "holds a non-zero sample" flag per
// block; the scan then asks for the first non-zero sample at or after a position by skipping zero
// blocks. Scan positions only move forward and the last answer is remembered, so however many windows
// and extensions test a long zero run, the work stays linear in the wave's length.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace src::awg {

struct WaveSegment {
    bool kept;           // true: samples to store and play; false: a run of zeros
    std::size_t start;   // first sample
    std::size_t end;     // one past the last sample (a trailing zero run may end beyond the wave)
};

// Samples between two scan positions: 800 up to 400000 samples, 4000 up to 1000000, 8000 above.
std::size_t zero_scan_step(std::size_t samples) noexcept;

// The element kinds a waveform arrives in (native byte order).
enum class SampleKind { float64, float32, int8, int16, int32, int64, uint8, uint16, uint32, uint64 };

// A read-only view of `count` contiguous samples.
struct SampleView {
    const void* data = nullptr;
    std::size_t count = 0;
    SampleKind kind = SampleKind::float64;
};

// Where the non-zero samples of a wave are, block by block.
class NonzeroIndex {
public:
    explicit NonzeroIndex(const SampleView& wave);

    // Index of the first non-zero sample at or after `from`, or the wave's length when there is none.
    std::size_t first_from(std::size_t from) const noexcept;

private:
    SampleView wave_;
    std::vector<std::uint8_t> block_has_nonzero_;
};

// The segments of `wave` for zero runs of at least `window` samples (window >= 1). A wave of at most
// `window` samples is one kept part, zeros included.
std::vector<WaveSegment> split_zero_runs(const SampleView& wave, std::size_t window);

// True when every sample is zero (an empty wave included).
bool all_zero(const SampleView& wave);

}  // namespace src::awg
