// src.nestrum: Nestrum, instrument-style access to one VADE board (a Dunbrel) by property name. Of
// the properties only "Offset" (a channel's static bias, limited to ±max_v) and "Output" reach the
// board; "Waveform" and "Amplitude" are kept in the facade's stores and read back from there.
#include "bind/common/errors.hpp"
#include "bind/common/gc.hpp"
#include "bind/common/loggers.hpp"
#include "bind/common/module.hpp"
#include "bind/common/numbers.hpp"
#include "bind/common/objects.hpp"
#include "bind/common/script_slot.hpp"
#include "bind/facades/facade.hpp"

#include <nanobind/nanobind.h>

#include <optional>

namespace nb = nanobind;
using namespace src::bind;

namespace {

// The module in which construct looks up the Dunbrel class and facade_options looks for the logger
// factory, so it has to match the name this module is imported under.
constexpr const char* k_module = "src.nestrum";
// Sets the length of each store, the upper bound in store_position and the last channel open
// switches off, so the three stay in step.
constexpr std::int64_t k_total_channel = 8;

// Each call makes a list of its own, but its eight entries all refer to the one object passed in.
// That suits the starting values used here (None and plain numbers or a bool), which cannot be
// changed in place; a mutable value would be shared by all channels.
nb::list filled(nb::handle value) {
    nb::list store;
    for (std::int64_t i = 0; i < k_total_channel; ++i) store.append(value);
    return store;
}

// The store position ch - 1 when it is an index of the stores; nothing for any other channel
// (those still reach the board, whose editor logs and skips them). The subtraction is the host's,
// so a channel that is no number fails as it would there.
std::optional<std::int64_t> store_position(nb::handle ch) {
    nb::object position = ch - nb::int_(1);
    // A difference that cannot serve as a list index counts as "no store", not as an error; only a
    // failing subtraction raises.
    if (!is_index(position)) return std::nullopt;
    const std::int64_t value = saturated_index(position);
    // Channel 1 gives 0 and channel 8 gives 7. Channel 0 gives -1, which has to be refused here
    // because a Python list would take it as its last entry and change channel 8; channel 9 gives
    // 8 and is refused as well.
    if (value < 0 || value >= k_total_channel) return std::nullopt;
    return value;
}

// none stands for whatever property_of does not recognise, so write and read can handle that case
// in the same switch as the real properties.
enum class Property { none, waveform, amplitude, offset, output };

// The match is exact, including case: "Offset" gives offset, while "offset" gives none. A name
// that is not a string is answered before any comparison. A new property needs an entry here, a
// case in both write and read, and a place in the list that unknown_property prints.
Property property_of(nb::handle name) {
    if (!nb::isinstance<nb::str>(name)) return Property::none;
    for (auto [text, property] : {std::pair{"Waveform", Property::waveform}, std::pair{"Amplitude", Property::amplitude},
                                  std::pair{"Offset", Property::offset}, std::pair{"Output", Property::output}})
        if (name.equal(nb::str(text))) return property;
    return Property::none;
}

// Only a missing `ch` falls back to channel 1. An explicit ch=None is passed on as None and fails
// in the subtraction of store_position.
nb::object channel_option(nb::dict kwargs) {
    return kwargs.contains("ch") ? nb::object(kwargs["ch"]) : nb::object(nb::int_(1));
}

// Every member is the script's to replace, also while one of our calls runs its code: each is read
// with .get() into an owned value, afresh at each step as the facade's attribute stands then.
struct Nestrum {
    // The order matters: construct fills these by position. The last four are the stores, lists in
    // which channel ch sits at index ch - 1.
    ScriptSlot host, logger, handle, max_v, waves, amplitudes, offsets, outputs;

    template <class F>
    void for_each_object(F&& visit) {
        // A slot added to the struct has to be added to this list too, or visitors will not reach
        // it. They receive the slots by reference, so they can change them as well as look at
        // them.
        for (ScriptSlot* o : {&host, &logger, &handle, &max_v, &waves, &amplitudes, &offsets, &outputs}) visit(*o);
    }

    // Opens the board first, since the handshake and all later steps talk to it. With a false
    // `try_readback` the handshake is skipped and a board that does not answer is not noticed at
    // this point.
    void open(nb::handle try_readback) {
        handle.get().attr("open")();
        if (truth(try_readback)) {
            // range(1) holds one item, so a single readback decides. The board is closed before
            // the exception leaves, so the script is not left with an open handle after a failed
            // open.
            if (!readback_answers(handle.get(), builtin_attr("range")(1), logger.get())) {
                close();
                raise_unreachable();
            }
        }
        // Channels are counted from 1, as the board's methods take them. The calls go straight to
        // the board and not through set_output, which would play after each channel and write to
        // the outputs store; here the store keeps its values and the one play below covers all
        // eight switches.
        for (std::int64_t ch = 1; ch <= k_total_channel; ++ch) handle.get().attr("setOutput")(ch, false);
        handle.get().attr("play")();
        handle.get().attr("resetVADE")();
    }

    // Both resets need the board still open, so the close comes last. An exception from one step
    // ends the method and the steps after it do not run. Besides the script, open calls this after
    // a failed handshake.
    void close() {
        handle.get().attr("reset")();
        handle.get().attr("resetVADE")();
        handle.get().attr("close")();
    }

    // The channel is taken from the keywords before the name is examined, but it is checked only
    // inside store, so an unknown name warns without looking at the channel. `self` is the Python
    // object of this same instance; the two setters that reach the board need it to call play.
    void write(nb::handle self, nb::handle name, nb::handle value, nb::dict kwargs) {
        nb::object ch = channel_option(kwargs);
        switch (property_of(name)) {
            case Property::waveform: store(waves, ch, value); break;
            case Property::amplitude: store(amplitudes, ch, value); break;
            // Offset and Output take the same path as the script's own set_offset and set_output,
            // so a bias is limited, stored, sent and played alike whichever way it is set.
            case Property::offset: set_offset(self, value, ch); break;
            case Property::output: set_output(self, value, ch); break;
            case Property::none: unknown_property("write", name, "nothing was written"); break;
        }
    }

    // A name outside the table does nothing; a typo is told, not silently dropped.
    void unknown_property(const char* operation, nb::handle name, const char* outcome) const {
        // repr puts quotes around a string and also copes with names that are not strings. For a
        // board A, write("offset", 1) logs: [A] write: unknown property 'offset' (properties:
        // Waveform, Amplitude, Offset, Output); nothing was written.
        const std::string text = "[" + text_of(host.get()) + "] " + operation + ": unknown property " +
                                 text_of(nb::repr(name)) + " (properties: Waveform, Amplitude, Offset, Output); " + outcome;
        logger.get().attr("warning")(nb::str(text.c_str()));
    }

    // The channel is worked out first, so one that is no number raises even when the name is
    // unknown. The name comes next: an unknown one warns whatever the channel is.
    nb::object read(nb::handle name, nb::dict kwargs) const {
        const auto position = store_position(channel_option(kwargs));
        nb::object store_of_name;
        switch (property_of(name)) {
            case Property::waveform: store_of_name = waves.get(); break;
            case Property::amplitude: store_of_name = amplitudes.get(); break;
            case Property::offset: store_of_name = offsets.get(); break;
            case Property::output: store_of_name = outputs.get(); break;
            case Property::none: unknown_property("read", name, "None returned"); return nb::none();
        }
        // Tested only after the switch, so a channel outside the stores answers None without
        // hiding the warning for a wrong name. For example, read("Offset", ch=3) returns
        // offsets[2], while ch=9 returns None.
        if (!position) return nb::none();
        return store_of_name[nb::int_(*position)];
    }

    // The store is the one of `self.<store>[ch - 1] = value`: read before the channel's arithmetic,
    // which is script code and may rebind the attribute.
    static void store(const ScriptSlot& store_slot, nb::handle ch, nb::handle value) {
        const nb::object values = store_slot.get();
        // A channel outside 1 to 8 is skipped without a message. In the lists that construct
        // makes, the entry refers to the very object passed in, so an array the script changes
        // afterwards reads back changed.
        if (const auto position = store_position(ch)) values[nb::int_(*position)] = value;
    }

    void set_offset(nb::handle self, nb::handle value, nb::handle ch) {
        // The limited value is what gets both stored and sent: with max_v at 5, a request for 7.5
        // stores 5 and calls setBias with 5, and read then answers 5.
        nb::object offset = offset_check(value);
        store(offsets, ch, offset);
        // The channel is handed over as the script gave it, counted from 1, even when store
        // skipped it.
        handle.get().attr("setBias")(ch, offset);
        // Called through the Python object and not on the handle, so a play that a subclass or the
        // instance itself defines is the one that runs.
        self.attr("play")();
    }

    // Unlike the offset, the value is neither checked nor converted: a 1 is stored and sent as 1
    // and reads back as 1, not True.
    void set_output(nb::handle self, nb::handle value, nb::handle ch) {
        store(outputs, ch, value);
        handle.get().attr("setOutput")(ch, value);
        self.attr("play")();
    }

    // value limited to -max_v .. max_v (strict comparisons: the limits themselves pass unchanged). One
    // limit throughout: the comparisons are the script's code, which may rebind max_v.
    nb::object offset_check(nb::handle value) const {
        const nb::object limit = max_v.get();
        // The negation and the comparisons are Python operations, so a value or a max_v that does
        // not support them raises here, before set_offset has stored or sent anything.
        nb::object lowest = -limit;
        // Out of range, the result is the limit object itself, so its type can differ from the
        // input's: with the initial integer limit, 7.5 gives 5 and -6.0 gives -5. In range, the
        // caller's own object comes back.
        if (value < lowest) return lowest;
        if (value > limit) return limit;
        return nb::borrow(value);
    }
};

// `self` points to raw storage until the placement new at the end. Everything that can run script
// code or raise, such as the logger factory and the board's constructor, is done before it, so a
// failure there leaves no half-built Nestrum.
void construct(Nestrum* self, nb::handle host, nb::kwargs kwargs) {
    // The board and its editor log on the facade's logger, whatever logger the script passed.
    nb::dict options = facade_options(k_module, host, kwargs, nb::str("INFO"));
    nb::object logger = options["logger"];
    // The class is looked up by name at each construction. The board gets its name as the
    // positional argument and the other options as keywords, `log_level` among them when the
    // script gave it, since facade_options reads that key without removing it.
    nb::object handle = call_with(module_attr(k_module, "Dunbrel"), nb::make_tuple(host), options);
    // The values follow the order of the slots: limit 5, waveforms None, amplitudes 5, offsets 0,
    // outputs True. These are what read answers until something is set; nothing is sent to the
    // board for them.
    new (self) Nestrum{nb::borrow(host), logger,       handle,       nb::int_(5),
                       filled(nb::none()), filled(nb::int_(5)), filled(nb::int_(0)), filled(nb::bool_(true))};
}

// The texts below spell out the channel count 8, the limit of 5 V and the property names by hand,
// so a change to k_total_channel, to the initial max_v or to property_of needs an edit here too.
constexpr const char* k_module_doc =
    "The instrument-style facade of one DC-bias (VADE) board: Nestrum.\n\n"
    "Properties are set and read by name per channel (1 to 8). Only \"Offset\" (a static bias in V, limited\n"
    "to +-max_v) and \"Output\" reach the board; \"Waveform\" and \"Amplitude\" are only stored.";

constexpr const char* k_class_doc =
    "Instrument-style access to a VADE board: properties by name per channel (1 to 8).";

constexpr const char* k_init_doc = R"(Builds the facade and its board object (a Dunbrel) for the board named `host`.

Args:
    host: the board's name in the configuration.
    **kwargs: board options: `log_level` (default "INFO"), `timeout`, `netif`, `netif_ip` and
        whatever the board class takes. A `logger` among them is replaced by the facade's logger,
        named after the board.

Raises:
    ValueError: when the logger factory makes no logger for `host` and that logger has no handlers;
        when `host` is not a board of the configuration; for a configuration value that cannot be
        right, named with its key (see Orrund).)";

constexpr const char* k_open_doc =
    R"(Opens the board, checks once that it answers a readback (when asked), switches every output off,
plays that state and resets the board's VADE.

Args:
    try_readback: whether to perform the readback handshake (one attempt).

Raises:
    ConnectionError: "无法连接至设备, 驱动程序关闭" when the board did not answer. It is closed first.)";

constexpr const char* k_close_doc = R"(Resets the board and its VADE and closes it.

Raises:
    OSError: EBADF when the board is closed already: after a close, and after an open that failed
        its handshake, since that open closes the board. Nothing is sent.)";

constexpr const char* k_write_doc = R"(Sets property `name` of channel `ch`.

Args:
    name: "Waveform" (a sample array, -1 to 1; stored), "Amplitude" (V peak to peak; stored),
        "Offset" (the static bias in V, limited to +-max_v; sent and played) or "Output" (True or
        False; sent and played). Another name logs a warning and writes nothing.
    value: the property's value.
    **kwargs: `ch`, the channel 1 to 8 (default 1); other keywords are ignored.)";

constexpr const char* k_read_doc = R"(The stored value of property `name` of channel `ch`.

Args:
    name: "Waveform", "Amplitude", "Offset" or "Output"; another name logs a warning.
    **kwargs: `ch`, the channel 1 to 8 (default 1); other keywords are ignored.

Returns:
    the value last set through the facade (never read from the board); None for another name or a
    channel outside 1 to 8.)";

// The shape and range named here are for the script to keep: store takes the object as it is.
constexpr const char* k_set_waver_doc = R"(Stores a channel's waveform (the board does not receive it).

Args:
    wave: a one-dimensional sample array, -1 to 1.
    ch: the channel 1 to 8; another channel stores nothing.)";

constexpr const char* k_set_amplitude_doc = R"(Stores a channel's amplitude (the board does not receive it).

Args:
    value: the amplitude in V peak to peak.
    ch: the channel 1 to 8; another channel stores nothing.)";

constexpr const char* k_set_offset_doc = R"(Sets a channel's static bias and plays it.

Args:
    value: the bias in V, limited to -max_v ... max_v (+-5 V).
    ch: the channel 1 to 8. Another is stored nowhere and handed to the board, whose editor logs and
        skips it; the board's play and the facade's still send two 17-byte registry packets (17 zero
        bytes when nothing is pending).)";

constexpr const char* k_set_output_doc = R"(Switches a channel's output and plays it.

Args:
    value: True for on, False for off.
    ch: the channel 1 to 8. Another is stored nowhere and handed to the board, whose editor logs and
        skips it; the board's play and the facade's still send two 17-byte registry packets (17 zero
        bytes when nothing is pending).)";

constexpr const char* k_play_doc = "Makes the board play its current settings.";

// The range follows max_v as it stands at the time of the call, so a script that sets max_v to 3
// gets 3 back for a value of 4.
constexpr const char* k_offset_check_doc = R"(A bias limited to the facade's range.

Args:
    value: the bias in V.

Returns:
    `value` limited to -max_v ... max_v (the limits themselves unchanged).)";

}  // namespace

SRC_MODULE(nestrum, m) {
    m.doc() = k_module_doc;
    // Has to be an attribute of this module because construct fetches the class from here. If that
    // import fails, importing this module fails with it.
    m.attr("Dunbrel") = nb::module_::import_("src.vade.dunbrel").attr("Dunbrel");
    bind_logger_factory(m);

    using namespace nb::literals;
    // The slots hold Python objects that may refer back to the facade, so the type takes part in
    // garbage collection; without that, such a cycle would never be freed. dynamic_attr lets a
    // script add attributes of its own to an instance.
    nb::class_<Nestrum> cls(m, "Nestrum", nb::dynamic_attr(), nb::type_slots(gc_slots<Nestrum>()), k_class_doc);
    // A copy for scripts to read: assigning to it changes neither the stores nor the channel
    // check.
    cls.attr("TOTAL_CHANNEL") = k_total_channel;
    cls.def("__init__", &construct, "host"_a.none(), "kwargs"_a,
            nb::sig("def __init__(self, host: str, **kwargs) -> None"), k_init_doc)
        .def_rw("host", &Nestrum::host, any_value(), "The board's name in the configuration (str).")
        .def_rw("logger", &Nestrum::logger, any_value(), "The facade's logger, shared with the board.")
        .def_rw("handle", &Nestrum::handle, any_value(), "The board object (Dunbrel) the facade drives.")
        .def_rw("max_v", &Nestrum::max_v, any_value(), "The bias limit in V (5).")
        .def_rw("waves", &Nestrum::waves, any_value(), "Per channel (index = channel - 1): the waveform last given.")
        .def_rw("amplitudes", &Nestrum::amplitudes, any_value(),
                "Per channel: the amplitude last given, V peak to peak (5 to start with).")
        .def_rw("offsets", &Nestrum::offsets, any_value(), "Per channel: the bias last set, V, after limiting.")
        .def_rw("outputs", &Nestrum::outputs, any_value(), "Per channel: the output switch last set.")
        .def("open", &Nestrum::open, "try_readback"_a.none() = true,
             nb::sig("def open(self, try_readback: bool = True) -> None"), k_open_doc)
        .def("close", &Nestrum::close, k_close_doc)
        .def(
            "write",
            [](nb::handle self, nb::handle name, nb::handle value, nb::kwargs kwargs) {
                // The binding takes the Python object because write passes it on for the call of
                // play; inst_ptr then yields the C++ instance behind that same object. The
                // set_offset and set_output bindings below do likewise.
                nb::inst_ptr<Nestrum>(self)->write(self, name, value, kwargs);
            },
            "name"_a.none(), "value"_a.none(), "kwargs"_a,
            nb::sig("def write(self, name: str, value: typing.Any, **kwargs) -> None"), k_write_doc)
        .def(
            "read", [](const Nestrum& n, nb::handle name, nb::kwargs kwargs) { return n.read(name, kwargs); },
            "name"_a.none(), "kwargs"_a, nb::sig("def read(self, name: str, **kwargs) -> typing.Any"), k_read_doc)
        .def(
            "set_waver", [](Nestrum& n, nb::handle wave, nb::handle ch) { Nestrum::store(n.waves, ch, wave); },
            "wave"_a.none(), "ch"_a.none(), nb::sig("def set_waver(self, wave: numpy.ndarray, ch: int) -> None"),
            k_set_waver_doc)
        .def(
            "set_amplitude", [](Nestrum& n, nb::handle value, nb::handle ch) { Nestrum::store(n.amplitudes, ch, value); },
            "value"_a.none(), "ch"_a.none(), nb::sig("def set_amplitude(self, value: float, ch: int) -> None"),
            k_set_amplitude_doc)
        .def(
            "set_offset",
            [](nb::handle self, nb::handle value, nb::handle ch) { nb::inst_ptr<Nestrum>(self)->set_offset(self, value, ch); },
            "value"_a.none(), "ch"_a.none(), nb::sig("def set_offset(self, value: float, ch: int) -> None"),
            k_set_offset_doc)
        .def(
            "set_output",
            [](nb::handle self, nb::handle value, nb::handle ch) { nb::inst_ptr<Nestrum>(self)->set_output(self, value, ch); },
            "value"_a.none(), "ch"_a.none(), nb::sig("def set_output(self, value: bool, ch: int) -> None"),
            k_set_output_doc)
        .def("play", [](Nestrum& n) { n.handle.get().attr("play")(); }, k_play_doc)
        .def("offset_check", &Nestrum::offset_check, "value"_a.none(),
             nb::sig("def offset_check(self, value: float) -> float"), k_offset_check_doc);
}
