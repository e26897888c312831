// Readout windows of the ADC's demodulator on an integer tick grid: the logical windows of one
// channel merged into the hardware windows the board opens, and the short windows that pad a
// channel to a fixed window count.
//
// Plain C++ with no Python: the binding turns the script's window records into ticks, calls these
// per channel and wraps the results.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace src::adc {

// A window of the grid: the ticks start .. start + width, both included. A negative width
// occupies no tick.
struct TickWindow {
    std::int64_t start = 0;
    std::int64_t width = 0;
    bool operator==(const TickWindow& other) const { return start == other.start && width == other.width; }
};

// One channel's logical windows merged over the ticks below `scan_end`.
struct ChannelLayout {
    // Each maximal run of occupied ticks that a free tick below `scan_end` closes, in tick order.
    std::vector<TickWindow> hardware;
    // (logical window index, hardware window index) for every logical window with a tick in the
    // scanned range, in the order the scan meets them (first tick, then logical index). A window of
    // a run that the scan leaves open maps to the index the next recorded window would get.
    std::vector<std::pair<std::size_t, std::size_t>> seats;
};

// The tick-by-tick scan, computed over sorted runs: the scan starts at the earliest start tick of
// any logical window (the negative-width ones included) and stops before `scan_end`. Windows that
// overlap, or that no free tick separates, share one hardware window. When the earliest start tick
// is itself free (a negative-width window lies there) the scan records (start, -1) first, as the
// tick scan does.
ChannelLayout merge_windows(const std::vector<TickWindow>& logical, std::int64_t scan_end);

// Free ticks in front of each padding window, and its width.
constexpr std::int64_t k_dummy_margin = 80;
constexpr std::int64_t k_dummy_width = 20;

// Appends padding windows until `hardware` holds `count` windows: window k (from 0) starts
// k_dummy_margin × (k + 1) + k_dummy_width × k ticks after the end of the last window. A channel
// without any window gets none.
void pad_with_dummies(std::vector<TickWindow>& hardware, std::int64_t count);

// Whether the scan closes the run that holds `window`: its last tick lies below scan_end - 1, so a
// free tick follows it inside the scan. Negative widths count as zero.
bool closes_inside_scan(const TickWindow& window, std::int64_t scan_end) noexcept;

}  // namespace src::adc
