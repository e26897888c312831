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

// The channel records and builders both editors keep as plain attributes.
struct SRC_BIND_API EditorState {
    nb::object channels_count;
    nb::object modes, outputs, biases, dynamic_biases, dynamic_time_lens;
    nb::object calvent;
    nb::object opt_table;
    nb::object logger;

    // The members, for the cyclic garbage collector.
    template <class F>
    void for_each_object(F&& visit) {
        for (nb::object* o : {&channels_count, &modes, &outputs, &biases, &dynamic_biases, &dynamic_time_lens,
                              &calvent, &opt_table, &logger})
            visit(*o);
    }

    void reset();  // new lists with the initial values
    std::int64_t channel_count() const;
    Brassok& table() const;
    infrastructure::Generator& registry() const;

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
    nb::bytes memory_content() const { return table().getOptTableBytes(); }
};

// Binds the attributes every editor shows as plain, writable attributes.
template <class Editor, class... Extra>
void bind_editor_state(nb::class_<Editor, Extra...>& cls) {
    const auto any = src::bind::any_value;
    cls.def_rw("channels_count", &Editor::channels_count, any())
        .def_rw("modes", &Editor::modes, any())
        .def_rw("outputs", &Editor::outputs, any())
        .def_rw("biases", &Editor::biases, any())
        .def_rw("dynamic_biases", &Editor::dynamic_biases, any())
        .def_rw("dynamic_time_lens", &Editor::dynamic_time_lens, any())
        .def_rw("calvent", &Editor::calvent, any())
        .def_rw("opt_table", &Editor::opt_table, any())
        .def_rw("logger", &Editor::logger, any());
}

// Builder of the editor's registry packet and logger from the editor's keyword options.
SRC_BIND_API nb::object make_builder(const char* module, const char* cls, nb::dict options);
SRC_BIND_API nb::object make_editor_logger(const char* module, nb::dict options);

// The lazy iterator of 769-byte memory packets of an editor: on the first request it takes the
// stream with editor.getMemroyContent() and the start byte (editor.single_channel, or 0).
SRC_BIND_API nb::object memory_packets(nb::handle editor, bool zero_start);

}  // namespace src::bind::vade
