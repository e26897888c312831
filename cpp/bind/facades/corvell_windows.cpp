// src.corvell: the windowed measurements. The script's readout windows of each channel are laid on a
// tick grid and merged into the hardware windows the board opens (the merge is plain C++,
// core/adc/windows), padded with short dummy windows, given one mixer table each and programmed on
// channels 0 to 5; `IQ` leaves the result receive on the facade's pool, `demodulation` runs the whole
// measurement in one call.
#include "bind/facades/corvell.hpp"
#include "bind/shared/adc/demodulation.hpp"
#include "core/adc/windows.hpp"

#include <nanobind/nanobind.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace src::bind::corvell {
namespace {

using src::adc::TickWindow;

constexpr const char* k_no_frequency = "频率未设置";
constexpr std::int64_t k_programmed_channels = 6;  // every measurement programs channels 0 to 5
constexpr std::int64_t k_frequency_slots = 16;     // slots per window in the result receive
constexpr double k_longest_window = 4e-6;          // s; a longer readout window is cut to this

// math.ceil, looked up once per call of the step that needs it.
nb::object math_ceil() { return module_attr("math", "ceil"); }

// ---- windowed measurements ----------------------------------------------------------------------

// The two windowed measurements read the same window records with different tick arithmetic.
struct Flavour {
    bool phase_advance;        // IQ: refers each window's phase to the trigger
    bool samples_as_ticks;     // demodulation: widths count samples of the board's rate
    bool reads_start;          // IQ: a channel's "start" is taken off its trigger delay
    std::int64_t scan_end;     // the scan covers the ticks below this
};
constexpr Flavour k_iq{true, false, true, 600000};
constexpr Flavour k_synchronous{false, true, false, 2000000};

// Values up to 2^53 in magnitude are whole doubles: the host's int and float arithmetic on them
// gives what the same double arithmetic gives.
constexpr double k_exact = 9007199254740992.0;

// A whole number of ticks, cut toward zero or rounded up, as the host's int() or math.ceil() makes
// it; nothing past int64 (or for NaN and infinities), where the host's own conversion answers.
std::optional<std::int64_t> whole_ticks(double ticks, bool round_up) {
    const double whole = round_up ? std::ceil(ticks) : std::trunc(ticks);
    if (!(whole > -9.2e18 && whole < 9.2e18)) return std::nullopt;
    return static_cast<std::int64_t>(whole);
}

// The window's frequency in GHz; without `made`, only what computing it would raise.
nb::object frequency_of(nb::handle record, bool made = true) {
    nb::object delta = mapping_get(record, SRC_TEXT("Delta"));
    if (delta.is_none()) raise_assertion(k_no_frequency);
    if (const auto hz = exact_real(delta)) return made ? nb::float_(*hz / 1e9) : nb::object();
    return delta / nb::float_(1e9);
}

// The window's first tick: IQ rounds "t0" in ns up; demodulation cuts (trigger delay + "t0") in ns
// toward zero.
nb::object start_tick(nb::handle t0, nb::handle trigger_delay, const Flavour& flavour) {
    if (flavour.reads_start) {
        if (const auto seconds = exact_real(t0))
            if (const auto tick = whole_ticks(*seconds * 1e9, true)) return nb::int_(*tick);
        return math_ceil()(t0 * nb::float_(1e9));
    }
    const auto delay = exact_real(trigger_delay), offset = exact_real(t0);
    if (delay && offset && std::fabs(*delay + *offset) <= k_exact)
        if (const auto tick = whole_ticks((*delay + *offset) * 1e9, false)) return nb::int_(*tick);
    return nb::int_((trigger_delay + t0) * nb::float_(1e9));
}

// The window's width as the host computes it from the weight's `end` and `begin`; `rate` is the
// board's sampling rate when it has been read already.
nb::object width_from(nb::handle board, nb::handle end, nb::handle begin, const Flavour& flavour, nb::object rate) {
    nb::object length = end - begin;
    nb::object cap = nb::float_(k_longest_window);
    // min(length, cap): the first unless the cap is smaller.
    nb::object capped = cap < length ? cap : length;
    if (flavour.samples_as_ticks) capped = capped * (rate.is_valid() ? rate : nb::object(board.attr("sampling_rate")));
    return nb::int_(capped * nb::float_(1e9));
}

// The window's width in ticks: its length (capped at 4 µs) in ns, or in samples of the board's rate.
nb::object width_of(nb::handle board, nb::handle record, const Flavour& flavour) {
    nb::object weight = mapping_get(record, SRC_TEXT("weight"));
    nb::object end = weight.attr("end");
    nb::object begin = weight.attr("begin");
    const auto e = exact_real(end), b = exact_real(begin);
    if (!e || !b || std::fabs(*e - *b) > k_exact) return width_from(board, end, begin, flavour, nb::object());
    double capped = k_longest_window < *e - *b ? k_longest_window : *e - *b;
    nb::object rate;
    if (flavour.samples_as_ticks) {
        rate = board.attr("sampling_rate");
        const auto r = exact_real(rate);
        if (!r || std::fabs(capped * *r) > k_exact) return width_from(board, end, begin, flavour, rate);
        capped *= *r;
    }
    if (const auto width = whole_ticks(capped * 1e9, false)) return nb::int_(*width);
    return width_from(board, end, begin, flavour, rate);
}

// One channel of `coefficient` as the planning left it.
struct ChannelPlan {
    nb::object key;
    // The window records planned, as they were read: the mixer tables are made of the same records
    // (the script's list may change while its records' code runs).
    std::vector<nb::object> records;
    nb::object start_delay;     // ns, as rewritten into the caller's trigger delays
};

// The channels in `coefficient` order; channel k's hardware windows (dummies included) and seats are
// part k of `layout`. `board` is the facade's board when the measurement began: one board throughout.
struct WindowPlan {
    nb::object board;
    std::vector<ChannelPlan> channels;
    src::adc::ChannelPlans layout;
    std::int64_t window_count = 0;
};

std::int64_t tick_value(nb::handle tick, nb::handle key, std::int64_t index, std::int64_t scan_end) {
    if (const auto value = index_value(tick)) return *value;
    const std::string window =
        "readout window " + std::to_string(index) + " of channel " + text_of(key) + " starts at tick " + text_of(tick);
    if (tick > nb::int_(0))
        raise_value_error(window + ", past the end of the window scan (" + std::to_string(scan_end) + ")");
    raise_value_error(window + ", before any tick the window table can hold");
}

// Reads every channel's logical windows onto the grid and rewrites the caller's trigger delays into
// start delays (ns), channel by channel; then merges all channels at once and pads each to
// `win_count` windows.
WindowPlan plan_windows(Corvell& c, nb::handle coefficient, nb::handle trigger_delays, std::int64_t win_count,
                        const Flavour& flavour) {
    WindowPlan plan;
    plan.board = c.handle.get();
    src::adc::ChannelWindows logical;
    for (nb::handle pair : item_pairs(coefficient)) {
        ChannelPlan channel;
        const nb::tuple key_and_parameters = nb::borrow<nb::tuple>(pair);
        channel.key = key_and_parameters[0];
        const nb::object parameters = key_and_parameters[1];
        nb::object start;
        if (flavour.reads_start) start = nb::float_(float_value(parameters.attr("get")("start", 0)));
        const nb::object records = parameters.attr("get")("wList", nb::list());
        const std::int64_t planned =
            std::max<std::int64_t>(0, std::min(win_count, static_cast<std::int64_t>(nb::len(records))));

        for (std::int64_t i = 0; i < planned; ++i) {
            nb::object record = records[nb::int_(i)];
            channel.records.push_back(record);
            frequency_of(record, false);
            nb::object t0 = mapping_get(record, SRC_TEXT("t0"));
            // The trigger delay is read for every window (demodulation only), as the host's sum would.
            nb::object delay = flavour.reads_start ? nb::object() : nb::object(trigger_delays[channel.key]);
            nb::object tick = start_tick(t0, delay, flavour);
            nb::object width = width_of(plan.board, record, flavour);
            const TickWindow window{tick_value(tick, channel.key, i, flavour.scan_end), saturated_index(width)};
            // A run the scan cannot close would hand back a dummy window's results for this window.
            if (!src::adc::closes_inside_scan(window, flavour.scan_end))
                raise_value_error("readout window " + std::to_string(i) + " of channel " + text_of(channel.key) +
                                  " ends at tick " + text_of(tick + width) + "; windows must end before tick " +
                                  std::to_string(flavour.scan_end - 1) + ", the last tick of the window scan");
            logical.windows.push_back(window);
        }
        logical.close_channel();

        nb::object delay = trigger_delays[channel.key];
        channel.start_delay = (flavour.reads_start ? delay - start : delay) * nb::float_(1e9);
        trigger_delays[channel.key] = channel.start_delay;
        plan.channels.push_back(std::move(channel));
    }
    {
        src::bind::ScriptWait unlocked;
        plan.layout = src::adc::plan_channels(logical, flavour.scan_end, win_count);
    }
    for (std::size_t k = 0; k < plan.channels.size(); ++k)
        plan.window_count = std::max(plan.window_count, static_cast<std::int64_t>(plan.layout.hardware_count(k)));
    if (plan.window_count == 0)
        raise_value_error("no readout window to measure: no channel of coefficient has a window below index win_count");
    return plan;
}

// Fills `seat2seat` (one map for all channels, the later channel's entry winning; when given) and
// `seats_by_channel` (one map per channel) from the plan.
void record_seats(const WindowPlan& plan, nb::handle seat2seat, nb::handle seats_by_channel) {
    const auto& seats = plan.layout.seats;
    for (std::size_t k = 0; k < plan.channels.size(); ++k) {
        nb::dict own;
        for (std::size_t j = plan.layout.seat_offsets[k]; j < plan.layout.seat_offsets[k + 1]; ++j) {
            const nb::int_ from(static_cast<std::int64_t>(seats[j].first));
            const nb::int_ to(static_cast<std::int64_t>(seats[j].second));
            if (seat2seat.is_valid()) seat2seat[from] = to;
            own[from] = to;
        }
        seats_by_channel[plan.channels[k].key] = own;
    }
}

// channel -> [(start, width), ...] of the channels with at least one hardware window.
nb::dict hardware_windows(const WindowPlan& plan) {
    nb::dict windows;
    const auto& hardware = plan.layout.hardware;
    for (std::size_t k = 0; k < plan.channels.size(); ++k) {
        const std::size_t first = plan.layout.hardware_offsets[k], last = plan.layout.hardware_offsets[k + 1];
        if (first == last) continue;
        nb::list list;
        for (std::size_t j = first; j < last; ++j) list.append(nb::make_tuple(hardware[j].start, hardware[j].width));
        windows[plan.channels[k].key] = list;
    }
    return windows;
}

// The mix entries [frequency GHz, phase rad, width, sampling rate] per channel, and (index,
// frequency) per logical window into `ans`; without `ans`, each channel's frequencies into
// `frequencies` (channel k's at k), from which the result's cut makes them when it needs them.
nb::dict mix_entries(const WindowPlan& plan, const Flavour& flavour, nb::handle ans,
                     std::vector<std::vector<nb::object>>* frequencies = nullptr) {
    if (frequencies != nullptr) frequencies->resize(plan.channels.size());
    nb::dict entries;
    const nb::object two_pi = nb::float_(2.0 * M_PI);
    for (std::size_t k = 0; k < plan.channels.size(); ++k) {
        const ChannelPlan& channel = plan.channels[k];
        const std::int64_t count =
            std::min<std::int64_t>(plan.window_count, static_cast<std::int64_t>(channel.records.size()));
        nb::list channel_entries;
        nb::object answers;
        for (std::int64_t i = 0; i < count; ++i) {
            const nb::object& record = channel.records[static_cast<std::size_t>(i)];
            nb::object frequency = frequency_of(record);
            nb::object phase = mapping_get(record, SRC_TEXT("phase"), nb::int_(0));
            if (flavour.phase_advance) {
                // The reference's phase advance from the trigger to the window, both times rounded up
                // to whole clock periods.
                nb::object period = plan.board.attr("period");
                nb::object t0 = mapping_get(record, SRC_TEXT("t0"), nb::int_(0)) * nb::float_(1e9);
                const nb::object ceil = math_ceil();
                nb::object periods = ceil(channel.start_delay / period) + ceil(t0 / period);
                phase = phase + two_pi * frequency * periods * period;
            }
            nb::list entry;
            entry.append(frequency);
            entry.append(phase);
            entry.append(width_of(plan.board, record, flavour));
            entry.append(plan.board.attr("sampling_rate"));
            if (i == 0) entries[channel.key] = channel_entries;
            channel_entries.append(entry);
            if (frequencies != nullptr) {
                (*frequencies)[k].push_back(std::move(frequency));
                continue;
            }
            if (!answers.is_valid()) answers = ans[channel.key].attr("append");
            answers(nb::make_tuple(i, frequency));
        }
    }
    return entries;
}

// The measurement's results of one channel: a column of complex points (one per trigger) per logical
// window, read from the hardware window that holds it and the window's own frequency slot.
std::vector<nb::object> cut_channel(nb::handle self, nb::handle data, nb::handle channel, nb::handle items,
                                    nb::handle seats) {
    std::vector<nb::object> columns;
    std::int64_t k = 0;
    for (nb::handle item : items) {
        const std::vector<nb::object> entry = unpack(item, 2);
        nb::object hardware_index = seats[nb::int_(k++)];
        columns.push_back(self.attr("toComplex")(data[hardware_index][entry[0]][channel]));
    }
    return columns;
}

// Programs channels 0 to channel_cnt - 1 with the measurement stored in last_iqparams (a channel
// without entries takes the first of each mapping) and puts the result receive on the pool.
void program_and_receive(nb::handle self, Corvell& c) {
    const nb::object measurement = c.last_iqparams.get();
    const auto stored = [&](const char* key) { return measurement.attr("get")(key); };
    nb::object tables = stored("mix_table"), start_delays = stored("start_delays"), m = stored("M"),
               windows = stored("dmo_settings"), feedback = stored("feedback"), feedback_id = stored("feedback_id"),
               wid_count = stored("wid_count"), freq_cnt = stored("freq_cnt");
    for (nb::handle channel : builtin_attr("range")(stored("channel_cnt"))) {
        self.attr("write_mixtable")(entry_or_first(tables, channel), channel);
        nb::object delay = entry_or_first(start_delays, channel);
        nb::object channel_windows = entry_or_first(windows, channel);
        adc::DemodulationStep step;
        step.start_delay = delay;
        step.m = m;
        step.dmo_settings = channel_windows;
        step.feedback = feedback;
        step.feedback_id = feedback_id;
        step.channel = channel;
        call_with(self.attr("demodulation_mode_reg"), nb::tuple(), step.keywords());
    }
    adc::DemodulationRequest receive;
    receive.m = m;
    receive.wid_count = wid_count;
    receive.freq_cnt = freq_cnt;
    const nb::object receive_step = self.attr("demodulation_mode_receive");
    c.f = call_with(c.executor.get().attr("submit"), nb::make_tuple(receive_step), receive.keywords());
}

// The register packet counts a measurement's windows in one byte: a larger count would be refused
// there only after every window was planned and its mixer table sent, so it is refused here.
void require_window_count_fits(nb::handle win_count) {
    if (win_count > nb::int_(255))
        raise_assertion("win_count " + text_of(win_count) + ": 值超出范围(0~255)");
}

}  // namespace

void iq(nb::handle self, nb::handle coefficient, nb::handle trigger_delays, nb::handle shots, nb::handle win_count) {
    require_exact_dict(coefficient, "coefficient");
    require_exact_int(shots, "shots");
    require_exact_int(win_count, "win_count");
    require_window_count_fits(win_count);
    Corvell& c = facade_of(self);
    // Held here as well: the window records are the script's objects, and what they run may rebind
    // the facade's attributes.
    nb::object ans = module_attr(k_module, "defaultdict")(builtin_attr("list"));
    nb::dict seat2seat, seats_by_channel;
    c.ans = ans;
    c.seat2seat = seat2seat;
    c.seats_by_channel = seats_by_channel;

    const WindowPlan plan = plan_windows(c, coefficient, trigger_delays, saturated_index(win_count), k_iq);
    record_seats(plan, seat2seat, seats_by_channel);
    nb::dict entries = mix_entries(plan, k_iq, ans);
    nb::dict start_delays = plain_dict(trigger_delays);
    nb::object tables = self.attr("generat_mix_table_list")(entries);
    nb::dict windows = hardware_windows(plan);
    const nb::int_ window_count(plan.window_count), zero(0), frequency_slots(k_frequency_slots),
        programmed_channels(k_programmed_channels);

    adc::DemodulationRequest measurement;
    measurement.mix_table = tables;
    measurement.start_delays = start_delays;
    measurement.m = shots;
    measurement.dmo_settings = windows;
    measurement.feedback = zero;
    measurement.feedback_id = zero;
    measurement.wid_count = window_count;
    measurement.freq_cnt = frequency_slots;
    measurement.channel_cnt = programmed_channels;
    measurement.write(c.last_iqparams.get());
    program_and_receive(self, c);
}

void retry_measurement(nb::handle self) { program_and_receive(self, facade_of(self)); }

nb::object startcapture(nb::handle self, nb::handle channel) {
    Corvell& c = facade_of(self);
    const nb::object pending = c.f.get();
    if (pending.is_none()) raise(PyExc_AttributeError, "no measurement is pending: call IQ or retry first");
    // Blocks until the receive on the pool has ended (it ends on its own time-out).
    nb::object data = pending.attr("result")();
    nb::object items = measured(self, c.ans, "ans")[channel];
    const nb::object all_seats = measured(self, c.seat2seat, "seat2seat");
    nb::object seats = c.seats_by_channel.get().attr("get")(channel, all_seats);
    const std::vector<nb::object> columns = cut_channel(self, data, channel, items, seats);
    nb::object result = nb::none();
    if (!columns.empty()) {
        nb::list parts;
        for (const nb::object& column : columns) parts.append(column);
        nb::dict along_columns;
        along_columns["axis"] = 1;
        result = call_with(module_attr(k_module, "np").attr("concatenate"), nb::make_tuple(parts), along_columns);
    }
    // Cleared only once the cut succeeded, so a failing cut loses no result.
    c.f = nb::none();
    return result;
}

nb::object to_complex(nb::handle data) {
    nb::object count = data.attr("shape")[nb::int_(1)];
    nb::object head = nb::slice(nb::none(), count, nb::none());
    nb::object unit = builtin_attr("complex")(0.0, 1.0);
    nb::object points = data[nb::int_(0)][head] + data[nb::int_(1)][head] * unit;
    nb::object np = module_attr(k_module, "np");
    nb::dict as_complex;
    as_complex["dtype"] = np.attr("complex128");
    return call_with(np.attr("asarray"), nb::make_tuple(points), as_complex).attr("reshape")(count, 1);
}

nb::object demodulation(nb::handle self, nb::handle coefficient, nb::handle trigger_delays, nb::handle shots,
                        nb::handle win_count, nb::handle raw_data) {
    require_exact_dict(coefficient, "coefficient");
    require_exact_int(shots, "shots");
    require_exact_int(win_count, "win_count");
    require_window_count_fits(win_count);
    Corvell& c = facade_of(self);
    const WindowPlan plan = plan_windows(c, coefficient, trigger_delays, saturated_index(win_count), k_synchronous);
    std::vector<std::vector<nb::object>> frequencies;
    nb::dict entries = mix_entries(plan, k_synchronous, nb::handle(), &frequencies);
    nb::dict start_delays = plain_dict(trigger_delays);
    nb::dict windows = hardware_windows(plan);
    const nb::int_ window_count(plan.window_count);
    nb::object data = self.attr("demodulation_mode")(entries, start_delays, shots, windows, window_count);
    if (truth(raw_data)) return data;
    nb::dict seats_by_channel;
    record_seats(plan, nb::handle(), seats_by_channel);
    nb::dict result;
    for (std::size_t k = 0; k < plan.channels.size(); ++k) {
        if (frequencies[k].empty()) continue;
        nb::handle channel = plan.channels[k].key;
        // (index, frequency) per logical window, as IQ leaves them in `ans`.
        nb::list items;
        for (std::size_t i = 0; i < frequencies[k].size(); ++i) items.append(nb::make_tuple(i, frequencies[k][i]));
        nb::list columns;
        for (const nb::object& column : cut_channel(self, data, channel, items, seats_by_channel[channel]))
            columns.append(column);
        result[channel] = columns;
    }
    return std::move(result);
}


}  // namespace src::bind::corvell
