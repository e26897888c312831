// src.corvell: Corvell, the script-facing facade of one ADC board (a Prennik kept as `handle`).
//
// Besides the handshake and the pass-through acquisitions it runs the windowed measurements: the
// script's readout windows of each channel are laid on a tick grid and merged into the hardware
// windows the board opens (the merge is plain C++, core/adc/windows), padded with short dummy windows,
// given one mixer table each, and programmed on channels 0 to 5. `IQ` leaves the result receive on
// the facade's pool of 4 workers for `startcapture` to collect; `demodulation` runs the whole
// measurement in one call. The views plot results on matplotlib figures.
//
// The board class, the pool class, pyplot and the other names the facade loads are looked up on this
// module at call time, and the facade's own operations on the facade, so a script or a test may
// replace any of them.
#include "bind/common/toolkit.hpp"
#include "core/adc/windows.hpp"

#include <nanobind/nanobind.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace nb = nanobind;
using namespace src::bind;
using src::adc::TickWindow;

namespace {

constexpr const char* k_module = "src.corvell";
constexpr const char* k_connected = "设备初始化成功，可以连接至设备";
constexpr const char* k_unreachable = "无法连接至设备, 驱动程序关闭";
constexpr const char* k_no_frequency = "频率未设置";

constexpr std::int64_t k_pool_workers = 4;
constexpr std::int64_t k_programmed_channels = 6;  // every measurement programs channels 0 to 5
constexpr std::int64_t k_frequency_slots = 16;     // slots per window in the result receive
constexpr double k_longest_window = 4e-6;          // s; a longer readout window is cut to this

nb::object bound(const char* name) { return module_attr(k_module, name); }
nb::object ceil_of(nb::handle value) { return module_attr("math", "ceil")(value); }
nb::object int_of(nb::handle value) { return checked(PyNumber_Long(value.ptr())); }

nb::dict plain_dict(nb::handle mapping) {
    return nb::borrow<nb::dict>(call_with(builtin_attr("dict"), nb::make_tuple(mapping), nb::dict()));
}

void require_exact_list(nb::handle value, const char* name) {
    if (!PyList_CheckExact(value.ptr())) raise_argument_type(name, "list", value);
}

// A bare int becomes the list holding it; anything else stays as it is.
nb::object as_selection(nb::handle value) {
    if (!PyLong_Check(value.ptr())) return nb::borrow(value);
    nb::list one;
    one.append(value);
    return std::move(one);
}

struct Corvell {
    nb::object host, logger, handle, avg_fig, demo_fig, raw_fig, iq_data, f, last_iqparams, executor;
    // Set by every IQ; no attribute before the first one.
    nb::object ans, seat2seat;
    // channel -> {logical window index: hardware window index}: the map each channel's results are
    // cut with. The public seat2seat is one map for all channels, in which the last channel's entries
    // win; a channel whose windows merge otherwise would read the wrong windows through it.
    nb::object seats_by_channel;

    template <class F>
    void for_each_object(F&& visit) {
        for (nb::object* o : {&host, &logger, &handle, &avg_fig, &demo_fig, &raw_fig, &iq_data, &f, &last_iqparams,
                              &executor, &ans, &seat2seat, &seats_by_channel})
            visit(*o);
    }
};

Corvell& facade_of(nb::handle self) { return nb::cast<Corvell&>(self); }

void construct(Corvell* self, nb::handle host, nb::kwargs kwargs) {
    // The board, its builders and its receiver log on the facade's logger, whatever logger the script passed.
    nb::dict options = facade_options(k_module, host, kwargs, nb::str("INFO"));
    nb::object logger = options["logger"];
    nb::object handle = call_with(bound("Prennik"), nb::make_tuple(host), options);
    nb::object figures = bound("pyplot");
    nb::dict pool;
    pool["max_workers"] = k_pool_workers;
    nb::object executor = call_with(bound("ThreadPoolExecutor"), nb::tuple(), pool);
    new (self) Corvell{nb::borrow(host), logger, handle, figures, figures, figures, nb::dict(), nb::none(),
                       nb::dict(), executor, nb::object(), nb::object(), nb::dict()};
}

// ---- lifecycle ----------------------------------------------------------------------------------

void close_facade(Corvell& c) {
    // The board is closed even when the last readback fails: its transport must not outlive the facade's use.
    try {
        c.handle.attr("readback")();
    } catch (...) {
        c.handle.attr("close")();
        throw;
    }
    c.handle.attr("close")();
}

void open_facade(nb::handle self, nb::handle try_readback, nb::handle retry) {
    Corvell& c = facade_of(self);
    c.handle.attr("open")();
    if (!truth(try_readback)) return;
    for (nb::handle attempt : builtin_attr("range")(retry)) {
        (void)attempt;
        if (!c.handle.attr("readback")().is_none()) {
            c.logger.attr("info")(k_connected);
            return;
        }
    }
    self.attr("close")();
    raise(PyExc_ConnectionError, k_unreachable);
}

nb::object readback(Corvell& c) {
    nb::object reply = c.handle.attr("readback")();
    if (reply.is_none())
        raise_type_error("no readback reply came from board " + text_of(c.host) + " within 1 s");
    return c.handle.attr("marrik").attr("parseReadBack")(reply);
}

nb::list amend_channels(Corvell& c, nb::handle channels) {
    nb::object numbers = bound("np").attr("array")(channels);
    nb::object below = checked(PyObject_RichCompare(numbers.ptr(), c.handle.attr("channelnumber").ptr(), Py_LT));
    return nb::borrow<nb::list>(builtin_attr("list")(numbers[below]));
}

// ---- views --------------------------------------------------------------------------------------

// What tells the three families of views apart.
struct Family {
    const char* board_data;       // the board's result slot read when no data is given
    nb::object Corvell::*figure;  // the figure used when none is given
};
const Family k_raw{"_raw_mode_data", &Corvell::raw_fig};
const Family k_avg{"_avg_mode_data", &Corvell::avg_fig};
const Family k_demo{"_demo_mode_data", &Corvell::demo_fig};

nb::object data_or_board(Corvell& c, nb::handle data, const Family& family) {
    return data.is_none() ? nb::object(c.handle.attr(family.board_data)) : nb::borrow(data);
}

// The figure to draw on: the caller's as it is, else the family's, cleared first.
nb::object drawing_figure(Corvell& c, nb::handle fig, const Family& family) {
    if (!fig.is_none()) return nb::borrow(fig);
    nb::object figure = c.*family.figure;
    figure.attr("clf")();
    return figure;
}

nb::object shown_figure(Corvell& c, nb::handle fig, const Family& family) {
    return fig.is_none() ? c.*family.figure : nb::borrow(fig);
}

void finish_drawing(nb::handle figure, nb::handle legend_parameters, nb::handle show) {
    if (!legend_parameters.is_none()) call_with(figure.attr("legend"), nb::tuple(), plain_dict(legend_parameters));
    if (truth(show)) figure.attr("show")();
}

void save_figure(Corvell& c, nb::handle filename, nb::handle fig, nb::handle options, const Family& family) {
    require_exact_str(filename, "filename");
    call_with(shown_figure(c, fig, family).attr("savefig"), nb::make_tuple(filename), options);
}

// savefigure and showplot of one family.
template <class Class>
void bind_show_and_save(Class& cls, const char* save_name, const char* show_name, const Family& family) {
    using namespace nb::literals;
    const Family* f = &family;
    cls.def(
        save_name,
        [f](Corvell& c, nb::handle filename, nb::handle fig, nb::kwargs options) {
            save_figure(c, filename, fig, options, *f);
        },
        "filename"_a.none(), "fig"_a.none() = nb::none(), "kwargs"_a);
    cls.def(
        show_name,
        [f](Corvell& c, nb::handle fig, nb::kwargs) {
            nb::object figure = shown_figure(c, fig, *f);
            figure.attr("show")();
            return figure;
        },
        "fig"_a.none() = nb::none(), "kwargs"_a);
}

nb::object raw_mode_parse(Corvell& c, nb::handle data, nb::handle channel) {
    nb::object rows = data_or_board(c, data, k_raw);
    return rows[amend_channels(c, as_selection(channel))];
}

nb::object demodulation_mode_parse(Corvell& c, nb::handle data, nb::handle window, nb::handle freq,
                                   nb::handle channel, nb::handle iq) {
    nb::object result = data_or_board(c, data, k_demo);
    nb::object windows = as_selection(window), slots = as_selection(freq);
    nb::list channels = amend_channels(c, as_selection(channel));
    // One combined index over the first four axes: the selections pair up position by position.
    return result[nb::make_tuple(windows, slots, channels, iq)];
}

nb::object raw_mode_draw(Corvell& c, nb::handle data, nb::handle fig, nb::handle channel,
                         nb::handle legend_parameters, nb::handle show) {
    nb::object rows = data_or_board(c, data, k_raw);
    nb::object figure = drawing_figure(c, fig, k_raw);
    for (nb::handle k : amend_channels(c, as_selection(channel))) {
        nb::dict label;
        label["label"] = nb::str(("channel=" + text_of(k)).c_str());
        call_with(figure.attr("plot"), nb::make_tuple(rows[k]), label);
    }
    finish_drawing(figure, legend_parameters, show);
    return figure;
}

nb::object avg_mode_draw(Corvell& c, nb::handle data, nb::handle fig, nb::handle show) {
    nb::object trace = data_or_board(c, data, k_avg);
    nb::object figure = drawing_figure(c, fig, k_avg);
    figure.attr("plot")(trace);
    finish_drawing(figure, nb::none(), show);
    return figure;
}

nb::object demodulation_mode_draw(Corvell& c, nb::handle data, nb::handle fig, nb::handle window, nb::handle freq,
                                  nb::handle channel, nb::handle legend_parameters, nb::handle show) {
    nb::object result = data_or_board(c, data, k_demo);
    nb::object figure = drawing_figure(c, fig, k_demo);
    nb::object windows = as_selection(window), slots = as_selection(freq);
    nb::list channels = amend_channels(c, as_selection(channel));
    // Every combination of the three selections, one level of the data at a time.
    for (nb::handle i : windows)
        for (nb::handle j : slots)
            for (nb::handle k : channels) {
                const std::vector<nb::object> iq = unpack(result[i][j][k], 2, PyExc_TypeError);
                nb::dict label;
                label["label"] = nb::str(("w=" + text_of(i) + ", f=" + text_of(j) + ", c=" + text_of(k)).c_str());
                call_with(figure.attr("scatter"), nb::make_tuple(iq[0], iq[1]), label);
            }
    finish_drawing(figure, legend_parameters, show);
    return figure;
}

// ---- acquisition operations ---------------------------------------------------------------------

// A list of per-channel values becomes the dictionary position -> value; anything else stays.
nb::object by_channel(nb::handle values) {
    if (!PyList_Check(values.ptr())) return nb::borrow(values);
    nb::dict mapping;
    std::int64_t position = 0;
    for (nb::handle value : values) mapping[nb::int_(position++)] = value;
    return std::move(mapping);
}

nb::dict generat_mix_table_list(Corvell& c, nb::handle mix_table) {
    require_exact_dict(mix_table, "mix_table");
    nb::dict tables_by_channel;
    for (nb::handle pair : item_pairs(mix_table)) {
        nb::handle channel = PyTuple_GET_ITEM(pair.ptr(), 0);
        nb::list tables;
        for (nb::handle entry : nb::borrow(PyTuple_GET_ITEM(pair.ptr(), 1))) {
            // The fourth item is carried, not used: the board's rate at the time of the call counts.
            const std::vector<nb::object> mix = unpack(entry, 4, PyExc_TypeError);
            tables.append(c.handle.attr("mixer_table")(mix[0], mix[1], mix[2], c.handle.attr("sampling_rate")));
        }
        tables_by_channel[channel] = c.handle.attr("_generate_mixtable")(tables);
    }
    return tables_by_channel;
}

nb::object demodulation_mode(nb::handle self, nb::handle mix_table_parameters, nb::handle start_delays, nb::handle m,
                             nb::handle dmo_settings, nb::handle wid_count, nb::handle freq_cnt,
                             nb::handle channel_cnt, nb::handle feedback, nb::handle feedback_id,
                             nb::handle test_feedback, nb::handle test_cnt) {
    nb::object delays = by_channel(start_delays);
    nb::object windows = by_channel(dmo_settings);
    nb::object tables = self.attr("generat_mix_table_list")(mix_table_parameters);
    nb::dict run;
    run["mix_table"] = tables;
    run["start_delays"] = delays;
    run["M"] = m;
    run["dmo_settings"] = windows;
    run["wid_count"] = wid_count;
    run["freq_cnt"] = freq_cnt;
    run["channel_cnt"] = channel_cnt;
    run["feedback"] = feedback;
    run["feedback_id"] = feedback_id;
    run["test_feedback"] = test_feedback;
    run["test_cnt"] = test_cnt;
    return call_with(facade_of(self).handle.attr("demodulation_mode"), nb::tuple(), run);
}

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

nb::object frequency_of(nb::handle record) {
    nb::object delta = record.attr("get")("Delta");
    if (delta.is_none()) raise_assertion(k_no_frequency);
    return delta / nb::float_(1e9);
}

// The window's width in ticks: its length (capped at 4 µs) in ns, or in samples of the board's rate.
nb::object width_of(Corvell& c, nb::handle record, const Flavour& flavour) {
    nb::object weight = record.attr("get")("weight");
    nb::object length = weight.attr("end") - weight.attr("begin");
    nb::object cap = nb::float_(k_longest_window);
    // min(length, cap): the first unless the cap is smaller.
    nb::object capped = compare(cap, length, Py_LT) ? cap : length;
    if (flavour.samples_as_ticks) capped = capped * c.handle.attr("sampling_rate");
    return int_of(capped * nb::float_(1e9));
}

// One channel of `coefficient` as the planning left it.
struct ChannelPlan {
    nb::object key, records;
    nb::object start_delay;     // ns, as rewritten into the caller's trigger delays
    std::vector<TickWindow> hardware;
};

struct WindowPlan {
    std::vector<ChannelPlan> channels;
    std::int64_t window_count = 0;
};

std::int64_t tick_value(nb::handle tick, nb::handle key, std::int64_t index, std::int64_t scan_end) {
    if (const auto value = index_value(tick)) return *value;
    const std::string window =
        "readout window " + std::to_string(index) + " of channel " + text_of(key) + " starts at tick " + text_of(tick);
    if (compare(tick, 0, Py_GT))
        raise_value_error(window + ", past the end of the window scan (" + std::to_string(scan_end) + ")");
    raise_value_error(window + ", before any tick the window table can hold");
}

// Lays every channel's logical windows on the grid, merges them, rewrites the caller's trigger delays
// into start delays (ns) and pads the channels to `win_count` windows. Fills `seat2seat` (one map
// for all channels) and `seats_by_channel` (one map per channel).
WindowPlan plan_windows(Corvell& c, nb::handle coefficient, nb::handle trigger_delays, std::int64_t win_count,
                        const Flavour& flavour, nb::handle seat2seat, nb::handle seats_by_channel) {
    WindowPlan plan;
    for (nb::handle pair : item_pairs(coefficient)) {
        ChannelPlan channel;
        channel.key = nb::borrow(PyTuple_GET_ITEM(pair.ptr(), 0));
        nb::handle parameters = PyTuple_GET_ITEM(pair.ptr(), 1);
        nb::object start;
        if (flavour.reads_start) start = nb::float_(float_value(parameters.attr("get")("start", 0)));
        channel.records = parameters.attr("get")("wList", nb::list());
        const std::int64_t records = static_cast<std::int64_t>(nb::len(channel.records));
        const std::int64_t planned = std::max<std::int64_t>(0, std::min(win_count, records));

        std::vector<TickWindow> logical;
        for (std::int64_t i = 0; i < planned; ++i) {
            nb::object record = channel.records[nb::int_(i)];
            frequency_of(record);
            nb::object t0 = record.attr("get")("t0");
            nb::object tick = flavour.reads_start
                                  ? ceil_of(t0 * nb::float_(1e9))
                                  : int_of((trigger_delays[channel.key] + t0) * nb::float_(1e9));
            nb::object width = width_of(c, record, flavour);
            const TickWindow window{tick_value(tick, channel.key, i, flavour.scan_end), saturated_index(width)};
            // A run the scan cannot close would hand back a dummy window's results for this window.
            if (!src::adc::closes_inside_scan(window, flavour.scan_end))
                raise_value_error("readout window " + std::to_string(i) + " of channel " + text_of(channel.key) +
                                  " ends at tick " + text_of(tick + width) + "; windows must end before tick " +
                                  std::to_string(flavour.scan_end - 1) + ", the last tick of the window scan");
            logical.push_back(window);
        }

        nb::object delay = trigger_delays[channel.key];
        channel.start_delay = (flavour.reads_start ? delay - start : delay) * nb::float_(1e9);
        trigger_delays[channel.key] = channel.start_delay;

        src::adc::ChannelLayout layout = src::adc::merge_windows(logical, flavour.scan_end);
        nb::dict own;
        for (const auto& [logical_index, hardware_index] : layout.seats) {
            const nb::int_ from(static_cast<std::int64_t>(logical_index));
            const nb::int_ to(static_cast<std::int64_t>(hardware_index));
            seat2seat[from] = to;
            own[from] = to;
        }
        seats_by_channel[channel.key] = own;
        channel.hardware = std::move(layout.hardware);
        plan.channels.push_back(std::move(channel));
    }
    for (ChannelPlan& channel : plan.channels) {
        src::adc::pad_with_dummies(channel.hardware, win_count);
        plan.window_count = std::max(plan.window_count, static_cast<std::int64_t>(channel.hardware.size()));
    }
    if (plan.window_count == 0)
        raise_value_error("no readout window to measure: no channel of coefficient has a window below index win_count");
    return plan;
}

// channel -> [(start, width), ...] of the channels with at least one hardware window.
nb::dict hardware_windows(const WindowPlan& plan) {
    nb::dict windows;
    for (const ChannelPlan& channel : plan.channels) {
        if (channel.hardware.empty()) continue;
        nb::list list;
        for (const TickWindow& w : channel.hardware) list.append(nb::make_tuple(w.start, w.width));
        windows[channel.key] = list;
    }
    return windows;
}

// The mix entries [frequency GHz, phase rad, width, sampling rate] per channel, and (index,
// frequency) per logical window into `ans`.
nb::dict mix_entries(Corvell& c, const WindowPlan& plan, const Flavour& flavour, nb::handle ans) {
    nb::dict entries;
    const nb::object two_pi = nb::float_(2.0 * M_PI);
    for (const ChannelPlan& channel : plan.channels) {
        const std::int64_t count = std::min<std::int64_t>(plan.window_count, nb::len(channel.records));
        for (std::int64_t i = 0; i < count; ++i) {
            nb::object record = channel.records[nb::int_(i)];
            nb::object frequency = frequency_of(record);
            nb::object phase = record.attr("get")("phase", 0);
            if (flavour.phase_advance) {
                // The reference's phase advance from the trigger to the window, both times rounded up
                // to whole clock periods.
                nb::object period = c.handle.attr("period");
                nb::object t0 = record.attr("get")("t0", 0) * nb::float_(1e9);
                nb::object periods = ceil_of(channel.start_delay / period) + ceil_of(t0 / period);
                phase = phase + two_pi * frequency * periods * period;
            }
            nb::list entry;
            entry.append(frequency);
            entry.append(phase);
            entry.append(width_of(c, record, flavour));
            entry.append(c.handle.attr("sampling_rate"));
            if (!entries.contains(channel.key)) entries[channel.key] = nb::list();
            nb::borrow<nb::list>(entries[channel.key]).append(entry);
            ans[channel.key].attr("append")(nb::make_tuple(i, frequency));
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
    const auto stored = [&](const char* key) { return c.last_iqparams.attr("get")(key); };
    nb::object tables = stored("mix_table"), start_delays = stored("start_delays"), m = stored("M"),
               windows = stored("dmo_settings"), feedback = stored("feedback"), feedback_id = stored("feedback_id"),
               wid_count = stored("wid_count"), freq_cnt = stored("freq_cnt");
    for (nb::handle channel : builtin_attr("range")(stored("channel_cnt"))) {
        self.attr("write_mixtable")(entry_or_first(tables, channel), channel);
        nb::dict step;
        step["start_delay"] = entry_or_first(start_delays, channel);
        step["M"] = m;
        step["dmo_settings"] = entry_or_first(windows, channel);
        step["feedback"] = feedback;
        step["feedback_id"] = feedback_id;
        step["channel"] = channel;
        call_with(self.attr("demodulation_mode_reg"), nb::tuple(), step);
    }
    nb::dict receive;
    receive["M"] = m;
    receive["wid_count"] = wid_count;
    receive["freq_cnt"] = freq_cnt;
    c.f = call_with(c.executor.attr("submit"), nb::make_tuple(self.attr("demodulation_mode_receive")), receive);
}

void iq(nb::handle self, nb::handle coefficient, nb::handle trigger_delays, nb::handle shots, nb::handle win_count) {
    require_exact_dict(coefficient, "coefficient");
    require_exact_int(shots, "shots");
    require_exact_int(win_count, "win_count");
    Corvell& c = facade_of(self);
    // Held here as well: the window records are the script's objects, and what they run may rebind
    // the facade's attributes.
    nb::object ans = bound("defaultdict")(builtin_attr("list"));
    nb::dict seat2seat, seats_by_channel;
    c.ans = ans;
    c.seat2seat = seat2seat;
    c.seats_by_channel = seats_by_channel;

    const WindowPlan plan = plan_windows(c, coefficient, trigger_delays, saturated_index(win_count), k_iq,
                                         seat2seat, seats_by_channel);
    nb::dict entries = mix_entries(c, plan, k_iq, ans);
    nb::dict start_delays = plain_dict(trigger_delays);
    nb::object tables = self.attr("generat_mix_table_list")(entries);
    nb::dict windows = hardware_windows(plan);
    const nb::int_ window_count(plan.window_count);

    nb::object params = c.last_iqparams;
    params["mix_table"] = tables;
    params["start_delays"] = start_delays;
    params["M"] = shots;
    params["dmo_settings"] = windows;
    params["feedback"] = 0;
    params["feedback_id"] = 0;
    params["wid_count"] = window_count;
    params["freq_cnt"] = k_frequency_slots;
    params["channel_cnt"] = k_programmed_channels;
    program_and_receive(self, c);
}

void retry_measurement(nb::handle self) { program_and_receive(self, facade_of(self)); }

nb::object startcapture(nb::handle self, nb::handle channel) {
    Corvell& c = facade_of(self);
    if (c.f.is_none()) raise(PyExc_AttributeError, "no measurement is pending: call IQ or retry first");
    // Blocks until the receive on the pool has ended (it ends on its own time-out).
    nb::object data = c.f.attr("result")();
    nb::object items = c.ans[channel];
    nb::object seats = c.seats_by_channel.attr("get")(channel, c.seat2seat);
    const std::vector<nb::object> columns = cut_channel(self, data, channel, items, seats);
    nb::object result = nb::none();
    if (!columns.empty()) {
        nb::list parts;
        for (const nb::object& column : columns) parts.append(column);
        nb::dict along_columns;
        along_columns["axis"] = 1;
        result = call_with(bound("np").attr("concatenate"), nb::make_tuple(parts), along_columns);
    }
    // Cleared only once the cut succeeded, so a failing cut loses no result.
    c.f = nb::none();
    return result;
}

nb::object to_complex(nb::handle data) {
    nb::object count = data.attr("shape")[nb::int_(1)];
    nb::object head = nb::slice(nb::none(), count, nb::none());
    nb::object unit = checked(PyComplex_FromDoubles(0.0, 1.0));
    nb::object points = data[nb::int_(0)][head] + data[nb::int_(1)][head] * unit;
    nb::object np = bound("np");
    nb::dict as_complex;
    as_complex["dtype"] = np.attr("complex128");
    return call_with(np.attr("asarray"), nb::make_tuple(points), as_complex).attr("reshape")(count, 1);
}

nb::object demodulation(nb::handle self, nb::handle coefficient, nb::handle trigger_delays, nb::handle shots,
                        nb::handle win_count, nb::handle raw_data) {
    require_exact_dict(coefficient, "coefficient");
    require_exact_int(shots, "shots");
    require_exact_int(win_count, "win_count");
    Corvell& c = facade_of(self);
    nb::dict seat2seat, seats_by_channel;
    const WindowPlan plan = plan_windows(c, coefficient, trigger_delays, saturated_index(win_count), k_synchronous,
                                         seat2seat, seats_by_channel);
    nb::object ans = bound("defaultdict")(builtin_attr("list"));
    nb::dict entries = mix_entries(c, plan, k_synchronous, ans);
    nb::dict start_delays = plain_dict(trigger_delays);
    nb::dict windows = hardware_windows(plan);
    const nb::int_ window_count(plan.window_count);
    nb::object data = self.attr("demodulation_mode")(entries, start_delays, shots, windows, window_count);
    if (truth(raw_data)) return data;
    nb::dict result;
    for (nb::handle pair : item_pairs(ans)) {
        nb::handle channel = PyTuple_GET_ITEM(pair.ptr(), 0);
        nb::list columns;
        for (const nb::object& column :
             cut_channel(self, data, channel, PyTuple_GET_ITEM(pair.ptr(), 1), seats_by_channel[channel]))
            columns.append(column);
        result[channel] = columns;
    }
    return std::move(result);
}

}  // namespace

SRC_MODULE(corvell, m) {
    m.attr("Prennik") = nb::module_::import_("src.adc.prennik").attr("Prennik");
    bind_logger_factory(m);
    m.attr("defaultdict") = nb::module_::import_("collections").attr("defaultdict");
    m.attr("pyplot") = nb::module_::import_("matplotlib.pyplot");
    m.attr("np") = nb::module_::import_("numpy");
    m.attr("math") = nb::module_::import_("math");
    m.attr("ThreadPoolExecutor") = nb::module_::import_("concurrent.futures").attr("ThreadPoolExecutor");

    using namespace nb::literals;
    const auto zero = [] { return nb::int_(0); };
    nb::class_<Corvell> cls(m, "Corvell", nb::dynamic_attr(), nb::type_slots(gc_slots<Corvell>()),
                            "One ADC board for scripts: handshake, acquisitions, windowed I/Q measurements, views.");
    cls.def("__init__", &construct, "host"_a.none(), "kwargs"_a)
        .def_rw("host", &Corvell::host, any_value())
        .def_rw("logger", &Corvell::logger, any_value())
        .def_rw("handle", &Corvell::handle, any_value())
        .def_rw("_avg_fig", &Corvell::avg_fig, any_value())
        .def_rw("_demo_fig", &Corvell::demo_fig, any_value())
        .def_rw("_raw_fig", &Corvell::raw_fig, any_value())
        .def_rw("IQ_data", &Corvell::iq_data, any_value())
        .def_rw("f", &Corvell::f, any_value())
        .def_rw("last_iqparams", &Corvell::last_iqparams, any_value())
        .def_rw("executor", &Corvell::executor, any_value());
    for (auto [name, member] : {std::pair{"ans", &Corvell::ans}, std::pair{"seat2seat", &Corvell::seat2seat}})
        cls.def_prop_rw(
            name,
            [member = member, name = name](nb::handle self) {
                const nb::object& value = facade_of(self).*member;
                if (!value.is_valid())
                    raise(PyExc_AttributeError, "'" + class_name(self) + "' object has no attribute '" + name + "'");
                return value;
            },
            [member = member](Corvell& c, nb::handle value) { c.*member = nb::borrow(value); }, any_value());

    // Lifecycle.
    cls.def("open", &open_facade, "try_readback"_a.none() = true, "retry"_a.none() = 3)
        .def("readback", &readback)
        .def("reset", [](Corvell& c) { c.handle.attr("reset")(); })
        .def("close", &close_facade)
        .def("_amendchannels", &amend_channels, "channels"_a.none());

    bind_show_and_save(cls, "raw_mode_savefigure", "raw_mode_showplot", k_raw);
    bind_show_and_save(cls, "avg_mode_savefigure", "avg_mode_showplot", k_avg);
    bind_show_and_save(cls, "demodulation_mode_savefigure", "demodulation_mode_showplot", k_demo);

    // Raw mode: views and acquisition.
    cls.def(
           "raw_mode_parse",
           [](Corvell& c, nb::handle data, nb::handle channel, nb::kwargs) { return raw_mode_parse(c, data, channel); },
           "raw_mode_data"_a.none() = nb::none(), "channel"_a.none() = 0, "kwargs"_a)
        .def(
            "raw_mode_draw",
            [](Corvell& c, nb::handle data, nb::handle fig, nb::handle channel, nb::handle legend, nb::handle show,
               nb::kwargs) { return raw_mode_draw(c, data, fig, channel, legend, show); },
            "raw_mode_data"_a.none() = nb::none(), "fig"_a.none() = nb::none(), "channel"_a.none() = 0,
            "legend_parameters"_a.none() = nb::none(), "show"_a.none() = false, "kwargs"_a)
        .def(
            "raw_mode",
            [](Corvell& c, nb::handle start_delay, nb::handle width, nb::handle channel, nb::kwargs) {
                require_exact_int(channel, "channel");
                nb::dict call_options;
                call_options["start_delay"] = start_delay;
                call_options["width"] = width;
                call_options["channel"] = channel;
                return call_with(c.handle.attr("raw_mode"), nb::tuple(), call_options);
            },
            "start_delay"_a.none(), "width"_a.none(), "channel"_a.none() = 0, "kwargs"_a)
        .def(
            "raw_mode_reg",
            [](Corvell& c, nb::handle start_delay, nb::handle trig_count, nb::handle width, nb::handle n,
               nb::handle channel, nb::kwargs) {
                require_exact_int(channel, "channel");
                c.handle.attr("raw_mode_reg")(start_delay, trig_count, width, n, channel);
            },
            "start_delay"_a.none(), "trig_count"_a.none(), "width"_a.none(), "n"_a.none(), "channel"_a.none() = 0,
            "kwargs"_a)
        .def(
            "raw_mode_receive",
            [](Corvell& c, nb::handle trig_count, nb::handle width, nb::handle n, nb::kwargs) {
                return c.handle.attr("raw_mode_receive")(trig_count, width, n);
            },
            "trig_count"_a.none(), "width"_a.none(), "n"_a.none(), "kwargs"_a);

    // Averaged mode: views, acquisition and the two table writes.
    cls.def("avg_mode_parse", [](Corvell& c, nb::handle data) { return data_or_board(c, data, k_avg); },
             "avg_mode_data"_a.none() = nb::none())
        .def(
            "avg_mode_draw",
            [](Corvell& c, nb::handle data, nb::handle fig, nb::handle show, nb::kwargs) {
                return avg_mode_draw(c, data, fig, show);
            },
            "avg_mode_data"_a.none() = nb::none(), "fig"_a.none() = nb::none(), "show"_a.none() = false, "kwargs"_a)
        .def(
            "avg_mode",
            [](Corvell& c, nb::handle start_delay, nb::handle trig_count, nb::handle width, nb::handle channel,
               nb::kwargs) {
                require_exact_int(channel, "channel");
                nb::dict call_options;
                call_options["start_delay"] = start_delay;
                call_options["trig_count"] = trig_count;
                call_options["width"] = width;
                call_options["n"] = trig_count;  // every trigger is added into the one trace
                call_options["channel"] = channel;
                return call_with(c.handle.attr("avg_mode"), nb::tuple(), call_options);
            },
            "start_delay"_a.none(), "trig_count"_a.none(), "width"_a.none(), "channel"_a.none() = 0, "kwargs"_a)
        .def(
            "avg_mode_reg",
            [](Corvell& c, nb::handle start_delay, nb::handle trig_count, nb::handle width, nb::handle n,
               nb::handle channel, nb::kwargs) {
                require_exact_int(channel, "channel");
                c.handle.attr("avg_mode_reg")(start_delay, trig_count, width, n, channel);
            },
            "start_delay"_a.none(), "trig_count"_a.none(), "width"_a.none(), "n"_a.none(), "channel"_a.none() = 0,
            "kwargs"_a)
        .def(
            "avg_mode_receive",
            [](Corvell& c, nb::handle trig_count, nb::handle width, nb::handle n, nb::kwargs) {
                return c.handle.attr("avg_mode_receive")(trig_count, width, n);
            },
            "trig_count"_a.none(), "width"_a.none(), "n"_a.none(), "kwargs"_a)
        .def(
            "write_mixtable",
            [](Corvell& c, nb::handle mix_table, nb::handle channel, nb::kwargs) {
                require_exact_int(channel, "channel");
                c.handle.attr("write_mixtable")(mix_table, channel);
            },
            "mix_table"_a.none(), "channel"_a.none() = 0, "kwargs"_a)
        .def(
            "write_feedback",
            [](Corvell& c, nb::handle center_i, nb::handle center_q, nb::handle cos, nb::handle sin,
               nb::handle dis_value, nb::handle channel, nb::kwargs) {
                const std::pair<const char*, nb::handle> tables[] = {{"center_i", center_i}, {"center_q", center_q},
                                                                     {"cos", cos},           {"sin", sin},
                                                                     {"dis_value", dis_value}};
                for (const auto& [name, table] : tables) require_exact_list(table, name);
                c.handle.attr("write_feedback")(center_i, center_q, cos, sin, dis_value, channel);
            },
            "center_i"_a.none(), "center_q"_a.none(), "cos"_a.none(), "sin"_a.none(), "dis_value"_a.none(),
            "channel"_a.none() = 0, "kwargs"_a);

    // Demodulation: views, the windowed measurements and the pass-throughs.
    cls.def(
           "demodulation_mode_parse",
           [](Corvell& c, nb::handle data, nb::handle window, nb::handle freq, nb::handle channel, nb::handle iq,
              nb::kwargs) { return demodulation_mode_parse(c, data, window, freq, channel, iq); },
           "demo_mode_data"_a.none() = nb::none(), "window"_a.none() = 0, "freq"_a.none() = 0,
           "channel"_a.none() = 0, "IQ"_a.none() = nb::make_tuple(0, 1), "kwargs"_a)
        .def(
            "demodulation_mode_draw",
            [](Corvell& c, nb::handle data, nb::handle fig, nb::handle window, nb::handle freq, nb::handle channel,
               nb::handle legend, nb::handle show,
               nb::kwargs) { return demodulation_mode_draw(c, data, fig, window, freq, channel, legend, show); },
            "demo_mode_data"_a.none() = nb::none(), "fig"_a.none() = nb::none(), "window"_a.none() = 0,
            "freq"_a.none() = 0, "channel"_a.none() = 0, "legend_parameters"_a.none() = nb::none(),
            "show"_a.none() = false, "kwargs"_a)
        .def(
            "IQ",
            [](nb::handle self, nb::handle coefficient, nb::handle trigger_delays, nb::handle shots,
               nb::handle win_count, nb::handle /* channel_cnt */, nb::handle /* raw_data */) {
                iq(self, coefficient, trigger_delays, shots, win_count);
            },
            "coefficient"_a.none(), "trigger_delays"_a.none(), "shots"_a.none(), "win_count"_a.none(),
            "channel_cnt"_a.none() = 4, "raw_data"_a.none() = false)
        .def("retry", &retry_measurement)
        .def("startcapture", &startcapture, "channel"_a.none() = 0)
        .def("demodulation", &demodulation, "coefficient"_a.none(), "trigger_delays"_a.none(), "shots"_a.none(),
             "win_count"_a.none(), "raw_data"_a.none() = false)
        .def("toComplex", [](Corvell&, nb::handle data) { return to_complex(data); }, "data"_a.none())
        .def(
            "demodulation_mode",
            [](nb::handle self, nb::handle mix_table_parameters, nb::handle start_delays, nb::handle m,
               nb::handle dmo_settings, nb::handle wid_count, nb::handle freq_cnt, nb::handle channel_cnt,
               nb::handle feedback, nb::handle feedback_id, nb::handle test_feedback, nb::handle test_cnt, nb::kwargs) {
                return demodulation_mode(self, mix_table_parameters, start_delays, m, dmo_settings, wid_count,
                                         freq_cnt, channel_cnt, feedback, feedback_id, test_feedback, test_cnt);
            },
            "mix_table_parameters"_a.none(), "start_delays"_a.none(), "M"_a.none(), "dmo_settings"_a.none(),
            "wid_count"_a.none(), "freq_cnt"_a.none() = 16, "channel_cnt"_a.none() = 6, "feedback"_a.none() = zero(),
            "feedback_id"_a.none() = zero(), "test_feedback"_a.none() = zero(), "test_cnt"_a.none() = zero(),
            "kwargs"_a)
        .def(
            "demodulation_mode_reg",
            [](Corvell& c, nb::handle start_delay, nb::handle m, nb::handle dmo_settings, nb::handle feedback,
               nb::handle channel, nb::handle feedback_id, nb::handle test_feedback, nb::handle test_cnt, nb::kwargs) {
                require_exact_int(channel, "channel");
                c.handle.attr("demodulation_mode_reg")(start_delay, m, dmo_settings, feedback, channel, feedback_id,
                                                       test_feedback, test_cnt);
            },
            "start_delay"_a.none(), "M"_a.none(), "dmo_settings"_a.none(), "feedback"_a.none() = zero(),
            "channel"_a.none() = 0, "feedback_id"_a.none() = zero(), "test_feedback"_a.none() = zero(),
            "test_cnt"_a.none() = zero(), "kwargs"_a)
        .def(
            "demodulation_mode_receive",
            [](Corvell& c, nb::handle m, nb::handle wid_count, nb::handle freq_cnt, nb::kwargs) {
                require_exact_int(freq_cnt, "freq_cnt");
                return c.handle.attr("demodulation_mode_receive")(m, wid_count, freq_cnt);
            },
            "M"_a.none(), "wid_count"_a.none(), "freq_cnt"_a.none() = 16, "kwargs"_a)
        .def(
            "generat_mix_table_list",
            [](Corvell& c, nb::handle mix_table, nb::kwargs) { return generat_mix_table_list(c, mix_table); },
            "mix_table"_a.none(), "kwargs"_a);
}
