// The window merge of the ADC facade's measurements on its own, for the tests that hold it against a
// tick-by-tick reading and for the benchmark: windows go in as (start, width) pairs of ticks.
#include "bind/common/toolkit.hpp"
#include "core/adc/windows.hpp"

#include <nanobind/nanobind.h>
#include <nanobind/ndarray.h>
#include <nanobind/stl/pair.h>
#include <nanobind/stl/vector.h>

#include <memory>

namespace nb = nanobind;

namespace {

using Pairs = std::vector<std::pair<std::int64_t, std::int64_t>>;
using Seats = std::vector<std::pair<std::size_t, std::size_t>>;

std::vector<src::adc::TickWindow> windows_of(const Pairs& pairs) {
    std::vector<src::adc::TickWindow> windows;
    windows.reserve(pairs.size());
    for (const auto& [start, width] : pairs) windows.push_back({start, width});
    return windows;
}

Pairs pairs_of(const src::adc::TickWindow* first, const src::adc::TickWindow* last) {
    Pairs pairs;
    for (; first != last; ++first) pairs.emplace_back(first->start, first->width);
    return pairs;
}

src::adc::ChannelWindows channel_windows(const std::vector<Pairs>& channels) {
    src::adc::ChannelWindows logical;
    std::size_t total = 0;
    for (const Pairs& channel : channels) total += channel.size();
    logical.windows.reserve(total);
    logical.offsets.reserve(channels.size() + 1);
    for (const Pairs& channel : channels) {
        for (const auto& [start, width] : channel) logical.windows.push_back({start, width});
        logical.close_channel();
    }
    return logical;
}

// A vector of `columns`-wide rows of T-sized items as a numpy array that owns it.
template <class Item, class T>
nb::object owned_rows(std::vector<Item> items, std::size_t columns) {
    static_assert(sizeof(Item) == sizeof(T) * 2 || sizeof(Item) == sizeof(T), "rows of plain integers");
    auto held = std::make_unique<std::vector<Item>>(std::move(items));
    T* data = reinterpret_cast<T*>(held->data());
    const std::size_t rows = held->size();
    nb::capsule owner(held.get(), [](void* p) noexcept { delete static_cast<std::vector<Item>*>(p); });
    held.release();
    if (columns == 1) return nb::ndarray<nb::numpy, T, nb::ndim<1>>(data, {rows}, owner).cast();
    return nb::ndarray<nb::numpy, T, nb::ndim<2>>(data, {rows, columns}, owner).cast();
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
        Seats seats = layout.seats;
        const auto* hardware = layout.hardware.data();
        return std::make_pair(pairs_of(hardware, hardware + layout.hardware.size()), seats);
    });
    // plan(channels, scan_end, count) -> per channel (hardware windows padded to count, seats)
    m.def("plan", [](const std::vector<Pairs>& channels, std::int64_t scan_end, std::int64_t count) {
        const src::adc::ChannelWindows logical = channel_windows(channels);
        src::adc::ChannelPlans plans;
        {
            nb::gil_scoped_release unlocked;
            plans = src::adc::plan_channels(logical, scan_end, count);
        }
        std::vector<std::pair<Pairs, Seats>> out;
        for (std::size_t k = 0; k < plans.channel_count(); ++k) {
            const auto* hardware = plans.hardware.data();
            const auto* seats = plans.seats.data();
            out.emplace_back(pairs_of(hardware + plans.hardware_offsets[k], hardware + plans.hardware_offsets[k + 1]),
                             Seats(seats + plans.seat_offsets[k], seats + plans.seat_offsets[k + 1]));
        }
        return out;
    });
    // plan_arrays(channels, scan_end, count) -> (hardware, hardware_offsets, seats, seat_offsets): the
    // plan of every channel as four arrays, hardware (n, 2) int64 rows (start, width), seats (n, 2)
    // uint64 rows (logical index, hardware index), channel k's rows from offsets[k] to offsets[k + 1].
    m.def("plan_arrays", [](const std::vector<Pairs>& channels, std::int64_t scan_end, std::int64_t count) {
        src::adc::ChannelPlans plans;
        {
            const src::adc::ChannelWindows logical = channel_windows(channels);
            nb::gil_scoped_release unlocked;
            plans = src::adc::plan_channels(logical, scan_end, count);
        }
        return nb::make_tuple(owned_rows<src::adc::TickWindow, std::int64_t>(std::move(plans.hardware), 2),
                              owned_rows<std::size_t, std::uint64_t>(std::move(plans.hardware_offsets), 1),
                              owned_rows<std::pair<std::size_t, std::size_t>, std::uint64_t>(std::move(plans.seats), 2),
                              owned_rows<std::size_t, std::uint64_t>(std::move(plans.seat_offsets), 1));
    });
    m.def("closes_inside_scan", [](std::int64_t start, std::int64_t width, std::int64_t scan_end) {
        return src::adc::closes_inside_scan({start, width}, scan_end);
    });
}
