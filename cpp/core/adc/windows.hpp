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

// The logical windows of many channels in one table: channel k owns the windows from
// windows[offsets[k]] up to, not including, windows[offsets[k + 1]].
struct ChannelWindows {
    std::vector<TickWindow> windows;
    std::vector<std::size_t> offsets{0};

    // Ends the channel being filled; the windows appended since belong to it.
    void close_channel() { offsets.push_back(windows.size()); }
    std::size_t channel_count() const noexcept { return offsets.size() - 1; }
};

// Every channel of a ChannelWindows merged and padded, in flat tables: channel k's hardware windows
// are hardware[hardware_offsets[k]] up to hardware[hardware_offsets[k + 1]], its seats likewise
// (hardware indexes counted within the channel). Channel k's part is what merge_windows gives for
// it alone, padded to the count asked for (see k_dummy_margin).
struct ChannelPlans {
    std::vector<TickWindow> hardware;
    std::vector<std::size_t> hardware_offsets{0};
    std::vector<std::pair<std::size_t, std::size_t>> seats;
    std::vector<std::size_t> seat_offsets{0};

    std::size_t channel_count() const noexcept { return hardware_offsets.size() - 1; }
    std::size_t hardware_count(std::size_t channel) const noexcept {
        return hardware_offsets[channel + 1] - hardware_offsets[channel];
    }
};

// Merges every channel over the ticks below `scan_end` and pads each to `count` windows, without an
// allocation per channel: planning thousands of channels costs little more than their windows.
ChannelPlans plan_channels(const ChannelWindows& logical, std::int64_t scan_end, std::int64_t count);

// Free ticks in front of each padding window, and its width: a channel is padded with windows until
// it holds the count asked for, padding window k (from 0) starting k_dummy_margin × (k + 1) +
// k_dummy_width × k ticks after the end of its last window. A channel without any window gets none.
constexpr std::int64_t k_dummy_margin = 80;
constexpr std::int64_t k_dummy_width = 20;

// Whether the scan closes the run that holds `window`: its last tick lies below scan_end - 1, so a
// free tick follows it inside the scan. Negative widths count as zero.
bool closes_inside_scan(const TickWindow& window, std::int64_t scan_end) noexcept;

}  // namespace src::adc
