// What the two VADE editors (src.vade.fennix and src.vade.fennaro) share: the bias encoding, the
// channel guard `channelCheck`, the per-channel records, the time table and its compilation into
// the operation table, and the lazy iterator of memory packets.
#pragma once

#include "bind/common/api.hpp"
#include "bind/common/toolkit.hpp"
#include "bind/shared/infrastructure/generator.hpp"
#include "bind/shared/vade/brassok.hpp"
#include "core/vade/time_table.hpp"

#include <nanobind/nanobind.h>

#include <cstdint>
#include <string>

namespace src::bind::vade {

namespace nb = nanobind;

// round(0xFFFFF / 10 * bias - 0.000001), ties to even, no range check; a Python int.
SRC_BIND_API nb::object bias_encode(nb::handle bias);

// bias_encode, refused with ValueError when the code does not fit the instruction's signed
// 20-bit value field (about ±5 V), so no level is ever played as another.
SRC_BIND_API nb::object checked_bias_code(nb::handle bias);

// 1 <= ch <= editor.channels_count.
SRC_BIND_API bool channel_in_range(nb::handle editor, nb::handle ch);
// Logs the skip message of an out-of-range channel at info level on the editor's logger.
SRC_BIND_API void log_channel_skip(nb::handle editor, nb::handle ch, nb::handle func_name);
// channel_in_range; otherwise logs the skip message with `func_name` and returns false.
SRC_BIND_API bool channel_allowed(nb::handle editor, nb::handle ch, nb::handle func_name);
// The registry builder's setMode(args...); a mode text it cannot read as hex raises the same ValueError
// naming the channel and the modes there are (its own range and type messages stand).
SRC_BIND_API void write_mode(nb::handle builder, nb::handle ch, nb::handle mode, nb::tuple args);

// channelCheck(func): a wrapper that carries func's name and documentation (functools.wraps),
// binds as a method, and calls func only for a channel in range.
SRC_BIND_API nb::object channel_check(nb::handle func);

// Binds channelCheck, biasEncode and the helper types into an editor module (the helper types are
// registered by whichever editor module loads first).
SRC_BIND_API void bind_editor_functions(nb::module_& m);

// Replaces each named method of `cls` by channelCheck(method).
SRC_BIND_API void guard_setters(nb::handle cls, std::initializer_list<const char*> names);

// The channel records and builders both editors keep as plain attributes. A script may replace any of
// them whenever its code runs (a channel's __index__, a level's __float__, a builder's setter): each is
// read into an owned local (.get()) before a call that can run script code.
struct SRC_BIND_API EditorState {
    ScriptSlot channels_count;
    ScriptSlot modes, outputs, biases, dynamic_biases, dynamic_time_lens;
    ScriptSlot calvent;
    ScriptSlot opt_table;
    ScriptSlot logger;

    // The members, for the cyclic garbage collector.
    template <class F>
    void for_each_object(F&& visit) {
        for (ScriptSlot* o : {&channels_count, &modes, &outputs, &biases, &dynamic_biases, &dynamic_time_lens,
                              &calvent, &opt_table, &logger})
            visit(*o);
    }

    void reset();  // new lists with the initial values
    std::int64_t channel_count() const;
    // The Brassok of an opt_table (TypeError for anything else), valid while that object is held.
    static Brassok& table_of(nb::handle table);
    // The Generator of a calvent (TypeError for anything else), valid while that object is held.
    static infrastructure::Generator& registry_of(nb::handle calvent);

    // list[ch - 1] = value on one of the records.
    static void record(nb::handle list, nb::handle ch, nb::handle value);

    // The codes of a new timed sequence, checked with its step lengths before anything is
    // recorded: every level encodable in 20 bits, at least one level per step length, step
    // lengths finite numbers whose running time stays within ±2^48 ns. Errors name channel `ch`.
    static nb::list prepare_sequence(nb::handle ch, nb::handle biases, nb::handle time_lens);

    src::vade::TimeTable build_time_table() const;
    nb::dict time_table_dict(const src::vade::TimeTable& table) const;
    // Rebuilds opt_table; `consume` resets the records once the table is built (Fennix).
    bool compile(bool consume);
    nb::bytes memory_content() const {
        const nb::object table = opt_table.get();
        return table_of(table).getOptTableBytes();
    }
};

// The registry builder's payload guarded for a write (put back unless committed), the builder held
// meanwhile: a script's setter that the write calls may set another calvent on the editor.
// Hidden like nanobind's objects it holds: it is all inline, so nothing of it is exported.
class __attribute__((visibility("hidden"))) RegistryGuard {
public:
    explicit RegistryGuard(nb::handle calvent)
        : builder_(nb::borrow(calvent)), guard_(EditorState::registry_of(builder_)) {}
    void commit() noexcept { guard_.commit(); }

private:
    nb::object builder_;  // made before the guard, released after it
    infrastructure::PayloadGuard guard_;
};

// Binds one plain, writable attribute with its type in the signature and its documentation.
template <class Editor, class Owner, class Member, class... Extra>
void bind_plain_attribute(nb::class_<Editor, Extra...>& cls, const char* name, Member Owner::*member,
                          const char* type, const char* doc) {
    const std::string getter = std::string("def ") + name + "(self, /) -> " + type;
    const std::string setter = std::string("def ") + name + "(self, value: " + type + ", /) -> None";
    cls.def_rw(name, member, src::bind::any_value(), nb::for_getter(nb::sig(getter.c_str())),
               nb::for_setter(nb::sig(setter.c_str())), doc);
}

// Binds the attributes every editor shows as plain, writable attributes.
template <class Editor, class... Extra>
void bind_editor_state(nb::class_<Editor, Extra...>& cls) {
    bind_plain_attribute(cls, "channels_count", &Editor::channels_count, "int",
                         "Number of channels (8): channels 1 to channels_count are valid, and every record has one "
                         "entry per channel.");
    bind_plain_attribute(cls, "modes", &Editor::modes, "list[int]",
                         "Run mode recorded per channel (entry ch - 1): 0 disabled, 1 trigger mode, 2 continuous.");
    bind_plain_attribute(cls, "outputs", &Editor::outputs, "list[bool]",
                         "Output switch recorded per channel (entry ch - 1), the value passed, unconverted.");
    bind_plain_attribute(cls, "biases", &Editor::biases, "list[int]",
                         "Static bias code recorded per channel (entry ch - 1): signed 20-bit DAC code of biasEncode.");
    bind_plain_attribute(cls, "dynamic_biases", &Editor::dynamic_biases, "list[list[int] | None]",
                         "Per channel None, or the bias codes (signed 20-bit DAC codes) of its timed sequence.");
    bind_plain_attribute(cls, "dynamic_time_lens", &Editor::dynamic_time_lens,
                         "list[typing.Sequence[float] | None]",
                         "Per channel None, or the step lengths in ns of its timed sequence: the very list or tuple "
                         "the caller passed. A channel takes part in a compile exactly when its entry is not None.");
    bind_plain_attribute(cls, "calvent", &Editor::calvent, "src.infrastructure.generator.Generator",
                         "Builder of the registry packet the setters write.");
    bind_plain_attribute(cls, "opt_table", &Editor::opt_table, "src.vade.brassok.Brassok",
                         "Operation table that compile() fills (25 MHz clock, 40-ns cycles).");
    bind_plain_attribute(cls, "logger", &Editor::logger, "logging.Logger",
                         "Logger of the editor; the channel check logs refused channels on it at info level.");
}

// Builder of the editor's registry packet and logger from the editor's keyword options.
SRC_BIND_API nb::object make_builder(const char* module, const char* cls, nb::dict options);
SRC_BIND_API nb::object make_editor_logger(const char* module, nb::dict options);

// The lazy iterator of 769-byte memory packets of an editor: on the first request it takes the
// stream with editor.getMemroyContent() and the start byte (editor.single_channel, or 0).
SRC_BIND_API nb::object memory_packets(nb::handle editor, bool zero_start);

}  // namespace src::bind::vade
