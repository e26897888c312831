#include "core/adc/windows.hpp"

#include <algorithm>

namespace src::adc {

namespace {

// The occupied ticks of one logical window below the end of the scan.
struct Span {
    std::int64_t first, last;
    std::size_t index;
};

using Seats = std::vector<std::pair<std::size_t, std::size_t>>;

// Merges one channel's logical windows logical[0 .. n), appending its hardware windows to `hardware`
// and its seats to `seats` (hardware indexes counted from the channel's first window). `spans` is
// scratch space that the caller keeps from one channel to the next.
void merge_into(const TickWindow* logical, std::size_t n, std::int64_t scan_end, std::vector<Span>& spans,
                std::vector<TickWindow>& hardware, Seats& seats) {
    if (n == 0) return;
    std::int64_t earliest = logical[0].start;
    for (std::size_t i = 1; i < n; ++i) earliest = std::min(earliest, logical[i].start);
    if (earliest >= scan_end) return;

    spans.clear();
    for (std::size_t i = 0; i < n; ++i) {
        const TickWindow& w = logical[i];
        if (w.width < 0 || w.start >= scan_end) continue;
        // Written so that no sum can overflow: start < scan_end here.
        const std::int64_t last = w.width > scan_end - 1 - w.start ? scan_end - 1 : w.start + w.width;
        spans.push_back({w.start, last, i});
    }
    // The scan meets windows by first tick; at one tick in the order they were marked. The index
    // breaks ties, so a plain sort gives the stable order without the buffer a stable sort allocates.
    std::sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) {
        return a.first < b.first || (a.first == b.first && a.index < b.index);
    });

    std::size_t count = 0;
    if (spans.empty() || spans.front().first != earliest) {
        // The scan opens with its run flag set, so a free first tick closes an empty run.
        hardware.push_back({earliest, -1});
        count = 1;
    }
    for (std::size_t k = 0; k < spans.size();) {
        const std::int64_t run_first = spans[k].first;
        std::int64_t run_last = spans[k].last;
        const std::size_t begin = k;
        for (++k; k < spans.size() && spans[k].first <= run_last + 1; ++k) run_last = std::max(run_last, spans[k].last);
        for (std::size_t j = begin; j < k; ++j) seats.emplace_back(spans[j].index, count);
        // A run that reaches the last tick of the scan meets no free tick and is never recorded.
        if (run_last < scan_end - 1) {
            hardware.push_back({run_first, run_last - run_first});
            ++count;
        }
    }
}

// Pads the channel whose hardware windows start at hardware[first] (the last ones of the vector).
void pad_from(std::vector<TickWindow>& hardware, std::size_t first, std::int64_t count) {
    if (hardware.size() == first) return;
    const std::int64_t end = hardware.back().start + hardware.back().width;
    for (std::int64_t k = 0; static_cast<std::int64_t>(hardware.size() - first) < count; ++k)
        hardware.push_back({end + k_dummy_margin * (k + 1) + k_dummy_width * k, k_dummy_width});
}

}  // namespace

ChannelLayout merge_windows(const std::vector<TickWindow>& logical, std::int64_t scan_end) {
    ChannelLayout layout;
    std::vector<Span> spans;
    spans.reserve(logical.size());
    merge_into(logical.data(), logical.size(), scan_end, spans, layout.hardware, layout.seats);
    return layout;
}

ChannelPlans plan_channels(const ChannelWindows& logical, std::int64_t scan_end, std::int64_t count) {
    ChannelPlans plans;
    const std::size_t channels = logical.channel_count();
    plans.hardware.reserve(logical.windows.size() + channels);
    plans.hardware_offsets.reserve(channels + 1);
    plans.seats.reserve(logical.windows.size());
    plans.seat_offsets.reserve(channels + 1);
    std::vector<Span> spans;
    for (std::size_t k = 0; k < channels; ++k) {
        const std::size_t first = logical.offsets[k];
        const std::size_t hardware_first = plans.hardware.size();
        merge_into(logical.windows.data() + first, logical.offsets[k + 1] - first, scan_end, spans, plans.hardware,
                   plans.seats);
        pad_from(plans.hardware, hardware_first, count);
        plans.hardware_offsets.push_back(plans.hardware.size());
        plans.seat_offsets.push_back(plans.seats.size());
    }
    return plans;
}

bool closes_inside_scan(const TickWindow& window, std::int64_t scan_end) noexcept {
    const std::int64_t width = std::max<std::int64_t>(window.width, 0);
    return window.start < scan_end - 1 - width;
}

}  // namespace src::adc
