// The window merge of the ADC facade's measurements on its own, for the tests that hold it against a
// tick-by-tick reading and for the benchmark: windows go in as (start, width) pairs of ticks.
#include "bind/common/toolkit.hpp"
#include "core/adc/windows.hpp"

#include <nanobind/nanobind.h>
#include <nanobind/stl/pair.h>
#include <nanobind/stl/vector.h>

namespace nb = nanobind;

namespace {

using Pairs = std::vector<std::pair<std::int64_t, std::int64_t>>;

std::vector<src::adc::TickWindow> windows_of(const Pairs& pairs) {
    std::vector<src::adc::TickWindow> windows;
    windows.reserve(pairs.size());
    for (const auto& [start, width] : pairs) windows.push_back({start, width});
    return windows;
}

Pairs pairs_of(const std::vector<src::adc::TickWindow>& windows) {
    Pairs pairs;
    for (const auto& w : windows) pairs.emplace_back(w.start, w.width);
    return pairs;
}

}  // namespace

SRC_MODULE(window_plan, m) {
    // merge(windows, scan_end) -> (hardware windows, [(logical index, hardware index), ...])
    m.def("merge", [](const Pairs& logical, std::int64_t scan_end) {
        src::adc::ChannelLayout layout;
        {
            nb::gil_scoped_release unlocked;
            layout = src::adc::merge_windows(windows_of(logical), scan_end);
        }
        std::vector<std::pair<std::size_t, std::size_t>> seats = layout.seats;
        return std::make_pair(pairs_of(layout.hardware), seats);
    });
    // plan(channels, scan_end, count) -> per channel (hardware windows padded to count, seats)
    m.def("plan", [](const std::vector<Pairs>& channels, std::int64_t scan_end, std::int64_t count) {
        std::vector<std::pair<Pairs, std::vector<std::pair<std::size_t, std::size_t>>>> out;
        out.reserve(channels.size());
        nb::gil_scoped_release unlocked;
        for (const Pairs& channel : channels) {
            src::adc::ChannelLayout layout = src::adc::merge_windows(windows_of(channel), scan_end);
            src::adc::pad_with_dummies(layout.hardware, count);
            out.emplace_back(pairs_of(layout.hardware), std::move(layout.seats));
        }
        return out;
    });
    m.def("closes_inside_scan", [](std::int64_t start, std::int64_t width, std::int64_t scan_end) {
        return src::adc::closes_inside_scan({start, width}, scan_end);
    });
}
