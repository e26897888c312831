#include "core/adc/windows.hpp"

#include <algorithm>

namespace src::adc {

namespace {

// The occupied ticks of one logical window below the end of the scan.
struct Span {
    std::int64_t first, last;
    std::size_t index;
};

}  // namespace

ChannelLayout merge_windows(const std::vector<TickWindow>& logical, std::int64_t scan_end) {
    ChannelLayout layout;
    if (logical.empty()) return layout;
    std::int64_t earliest = logical.front().start;
    for (const TickWindow& w : logical) earliest = std::min(earliest, w.start);
    if (earliest >= scan_end) return layout;

    std::vector<Span> spans;
    spans.reserve(logical.size());
    for (std::size_t i = 0; i < logical.size(); ++i) {
        const TickWindow& w = logical[i];
        if (w.width < 0 || w.start >= scan_end) continue;
        // Written so that no sum can overflow: start < scan_end here.
        const std::int64_t last = w.width > scan_end - 1 - w.start ? scan_end - 1 : w.start + w.width;
        spans.push_back({w.start, last, i});
    }
    // The scan meets windows by first tick; at one tick in the order they were marked.
    std::stable_sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) { return a.first < b.first; });

    std::size_t count = 0;
    if (spans.empty() || spans.front().first != earliest) {
        // The scan opens with its run flag set, so a free first tick closes an empty run.
        layout.hardware.push_back({earliest, -1});
        count = 1;
    }
    for (std::size_t k = 0; k < spans.size();) {
        const std::int64_t run_first = spans[k].first;
        std::int64_t run_last = spans[k].last;
        const std::size_t begin = k;
        for (++k; k < spans.size() && spans[k].first <= run_last + 1; ++k) run_last = std::max(run_last, spans[k].last);
        for (std::size_t j = begin; j < k; ++j) layout.seats.emplace_back(spans[j].index, count);
        // A run that reaches the last tick of the scan meets no free tick and is never recorded.
        if (run_last < scan_end - 1) {
            layout.hardware.push_back({run_first, run_last - run_first});
            ++count;
        }
    }
    return layout;
}

void pad_with_dummies(std::vector<TickWindow>& hardware, std::int64_t count) {
    if (hardware.empty()) return;
    const std::int64_t end = hardware.back().start + hardware.back().width;
    for (std::int64_t k = 0; static_cast<std::int64_t>(hardware.size()) < count; ++k)
        hardware.push_back({end + k_dummy_margin * (k + 1) + k_dummy_width * k, k_dummy_width});
}

bool closes_inside_scan(const TickWindow& window, std::int64_t scan_end) noexcept {
    const std::int64_t width = std::max<std::int64_t>(window.width, 0);
    return window.start < scan_end - 1 - width;
}

}  // namespace src::adc
