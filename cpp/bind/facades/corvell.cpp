// src.corvell: Corvell, the script-facing facade of one ADC board (a Prennik kept as `handle`).
//
// This unit binds the handshake, the pass-through acquisitions and the views, which plot results on
// matplotlib figures; the windowed measurements (`IQ`, `startcapture`, `demodulation`) are in
// corvell_windows.cpp.
//
// The board class, the pool class, pyplot and the other names the facade loads are looked up on this
// module at call time, and the facade's own operations on the facade, so a script or a test may
// replace any of them.
#include "bind/facades/corvell.hpp"

#include <nanobind/nanobind.h>

#include <cstdint>
#include <string>
#include <vector>

namespace src::bind::corvell {
namespace {

constexpr std::int64_t k_pool_workers = 4;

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
    if (readback_answers(c.handle, builtin_attr("range")(retry), c.logger)) return;
    self.attr("close")();
    raise_unreachable();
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


}  // namespace
}  // namespace src::bind::corvell

using namespace src::bind;
using namespace src::bind::corvell;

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
