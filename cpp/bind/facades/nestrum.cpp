// src.nestrum: Nestrum, instrument-style access to one VADE board (a Dunbrel) by property name. Of
// the properties only "Offset" (a channel's static bias, limited to ±max_v) and "Output" reach the
// board; "Waveform" and "Amplitude" are kept in the facade's stores and read back from there.
#include "bind/common/toolkit.hpp"
#include "bind/facades/facade.hpp"

#include <nanobind/nanobind.h>

#include <optional>

namespace nb = nanobind;
using namespace src::bind;

namespace {

constexpr const char* k_module = "src.nestrum";
constexpr std::int64_t k_total_channel = 8;

nb::list filled(nb::handle value) {
    nb::list store;
    for (std::int64_t i = 0; i < k_total_channel; ++i) store.append(value);
    return store;
}

// The store position ch - 1 when it is an index of the stores; nothing for any other channel
// (those still reach the board, whose editor logs and skips them). The subtraction is the host's,
// so a channel that is no number fails as it would there.
std::optional<std::int64_t> store_position(nb::handle ch) {
    nb::object position = checked(PyNumber_Subtract(ch.ptr(), nb::int_(1).ptr()));
    if (!PyIndex_Check(position.ptr())) return std::nullopt;
    const std::int64_t value = saturated_index(position);
    if (value < 0 || value >= k_total_channel) return std::nullopt;
    return value;
}

enum class Property { none, waveform, amplitude, offset, output };

Property property_of(nb::handle name) {
    if (!PyUnicode_Check(name.ptr())) return Property::none;
    for (auto [text, property] : {std::pair{"Waveform", Property::waveform}, std::pair{"Amplitude", Property::amplitude},
                                  std::pair{"Offset", Property::offset}, std::pair{"Output", Property::output}})
        if (compare(name, nb::str(text), Py_EQ)) return property;
    return Property::none;
}

nb::object channel_option(nb::handle kwargs) {
    PyObject* ch = PyDict_GetItemString(kwargs.ptr(), "ch");
    return ch != nullptr ? nb::borrow(ch) : nb::object(nb::int_(1));
}

struct Nestrum {
    nb::object host, logger, handle, max_v, waves, amplitudes, offsets, outputs;

    template <class F>
    void for_each_object(F&& visit) {
        for (nb::object* o : {&host, &logger, &handle, &max_v, &waves, &amplitudes, &offsets, &outputs}) visit(*o);
    }

    void open(nb::handle try_readback) {
        handle.attr("open")();
        if (truth(try_readback)) {
            if (!readback_answers(handle, builtin_attr("range")(1), logger)) {
                close();
                raise_unreachable();
            }
        }
        for (std::int64_t ch = 1; ch <= k_total_channel; ++ch) handle.attr("setOutput")(ch, false);
        handle.attr("play")();
        handle.attr("resetVADE")();
    }

    void close() {
        handle.attr("reset")();
        handle.attr("resetVADE")();
        handle.attr("close")();
    }

    void write(nb::handle self, nb::handle name, nb::handle value, nb::handle kwargs) {
        nb::object ch = channel_option(kwargs);
        switch (property_of(name)) {
            case Property::waveform: store(waves, ch, value); break;
            case Property::amplitude: store(amplitudes, ch, value); break;
            case Property::offset: set_offset(self, value, ch); break;
            case Property::output: set_output(self, value, ch); break;
            case Property::none: unknown_property("write", name, "nothing was written"); break;
        }
    }

    // A name outside the table does nothing; a typo is told, not silently dropped.
    void unknown_property(const char* operation, nb::handle name, const char* outcome) const {
        const std::string text = "[" + text_of(host) + "] " + operation + ": unknown property " +
                                 text_of(nb::repr(name)) + " (properties: Waveform, Amplitude, Offset, Output); " + outcome;
        logger.attr("warning")(nb::str(text.c_str()));
    }

    nb::object read(nb::handle name, nb::handle kwargs) const {
        const auto position = store_position(channel_option(kwargs));
        nb::object store_of_name;
        switch (property_of(name)) {
            case Property::waveform: store_of_name = waves; break;
            case Property::amplitude: store_of_name = amplitudes; break;
            case Property::offset: store_of_name = offsets; break;
            case Property::output: store_of_name = outputs; break;
            case Property::none: unknown_property("read", name, "None returned"); return nb::none();
        }
        if (!position) return nb::none();
        return store_of_name[nb::int_(*position)];
    }

    static void store(nb::handle values, nb::handle ch, nb::handle value) {
        if (const auto position = store_position(ch)) values[nb::int_(*position)] = value;
    }

    void set_offset(nb::handle self, nb::handle value, nb::handle ch) {
        nb::object offset = offset_check(value);
        store(offsets, ch, offset);
        handle.attr("setBias")(ch, offset);
        self.attr("play")();
    }

    void set_output(nb::handle self, nb::handle value, nb::handle ch) {
        store(outputs, ch, value);
        handle.attr("setOutput")(ch, value);
        self.attr("play")();
    }

    // value limited to -max_v .. max_v (strict comparisons: the limits themselves pass unchanged)
    nb::object offset_check(nb::handle value) const {
        nb::object lowest = checked(PyNumber_Negative(max_v.ptr()));
        if (compare(value, lowest, Py_LT)) return lowest;
        if (compare(value, max_v, Py_GT)) return max_v;
        return nb::borrow(value);
    }
};

void construct(Nestrum* self, nb::handle host, nb::kwargs kwargs) {
    // The board and its editor log on the facade's logger, whatever logger the script passed.
    nb::dict options = facade_options(k_module, host, kwargs, nb::str("INFO"));
    nb::object logger = options["logger"];
    nb::object arguments = nb::make_tuple(host);
    nb::object handle = checked(PyObject_Call(module_attr(k_module, "Dunbrel").ptr(), arguments.ptr(), options.ptr()));
    new (self) Nestrum{nb::borrow(host), logger,       handle,       nb::int_(5),
                       filled(nb::none()), filled(nb::int_(5)), filled(nb::int_(0)), filled(nb::bool_(true))};
}

}  // namespace

SRC_MODULE(nestrum, m) {
    m.attr("Dunbrel") = nb::module_::import_("src.vade.dunbrel").attr("Dunbrel");
    bind_logger_factory(m);

    using namespace nb::literals;
    nb::class_<Nestrum> cls(m, "Nestrum", nb::dynamic_attr(), nb::type_slots(gc_slots<Nestrum>()),
                            "Instrument-style access to a VADE board: properties by name per channel.");
    cls.attr("TOTAL_CHANNEL") = k_total_channel;
    cls.def("__init__", &construct, "host"_a.none(), "kwargs"_a)
        .def_rw("host", &Nestrum::host, any_value())
        .def_rw("logger", &Nestrum::logger, any_value())
        .def_rw("handle", &Nestrum::handle, any_value())
        .def_rw("max_v", &Nestrum::max_v, any_value())
        .def_rw("waves", &Nestrum::waves, any_value())
        .def_rw("amplitudes", &Nestrum::amplitudes, any_value())
        .def_rw("offsets", &Nestrum::offsets, any_value())
        .def_rw("outputs", &Nestrum::outputs, any_value())
        .def("open", &Nestrum::open, "try_readback"_a.none() = true)
        .def("close", &Nestrum::close)
        .def(
            "write",
            [](nb::handle self, nb::handle name, nb::handle value, nb::kwargs kwargs) {
                nb::inst_ptr<Nestrum>(self)->write(self, name, value, kwargs);
            },
            "name"_a.none(), "value"_a.none(), "kwargs"_a, "Sets property `name` of channel `ch` (keyword, default 1).")
        .def(
            "read", [](const Nestrum& n, nb::handle name, nb::kwargs kwargs) { return n.read(name, kwargs); },
            "name"_a.none(), "kwargs"_a,
             "The stored property `name` of channel `ch` (keyword, default 1); None for other names.")
        .def(
            "set_waver", [](Nestrum& n, nb::handle wave, nb::handle ch) { Nestrum::store(n.waves, ch, wave); },
            "wave"_a.none(), "ch"_a.none())
        .def(
            "set_amplitude", [](Nestrum& n, nb::handle value, nb::handle ch) { Nestrum::store(n.amplitudes, ch, value); },
            "value"_a.none(), "ch"_a.none())
        .def(
            "set_offset",
            [](nb::handle self, nb::handle value, nb::handle ch) { nb::inst_ptr<Nestrum>(self)->set_offset(self, value, ch); },
            "value"_a.none(), "ch"_a.none())
        .def(
            "set_output",
            [](nb::handle self, nb::handle value, nb::handle ch) { nb::inst_ptr<Nestrum>(self)->set_output(self, value, ch); },
            "value"_a.none(), "ch"_a.none())
        .def("play", [](Nestrum& n) { n.handle.attr("play")(); })
        .def("offset_check", &Nestrum::offset_check, "value"_a.none());
}
