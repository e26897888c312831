// The Balmor facade's state and the steps its two translation units share: balmor.cpp binds the class,
// its lifecycle and its per-channel settings; balmor_run.cpp the roads that compile waveforms into an SRAM
// image and a jump table and download them.
#pragma once

#include "bind/common/buffers.hpp"
#include "bind/common/errors.hpp"
#include "bind/common/gc.hpp"
#include "bind/common/loggers.hpp"
#include "bind/common/module.hpp"
#include "bind/common/numbers.hpp"
#include "bind/common/objects.hpp"
#include "bind/common/script_slot.hpp"
#include "bind/common/unpacking.hpp"
#include "bind/facades/facade.hpp"

#include <nanobind/nanobind.h>
#include <nanobind/stl/string.h>

#include <initializer_list>
#include <string>
#include <utility>

namespace src::bind::balmor {

using namespace nb::literals;

constexpr const char* k_module = "src.balmor";
constexpr long k_warning = 30;  // below this numeric level the run prints its SRAM and jump tables
constexpr long k_error = 40;    // the facade's default level
constexpr long k_max_iir_sections = 10;

// Texts of the run command's own checks, used again where the facade checks the same values first.
constexpr const char* k_numcycles_message = "循环次数设置异常，应大于0";
constexpr const char* k_startdelay_message = "启动延时设置异常，应为非负整数";

// `assert` statements are skipped when the interpreter runs with -O.
extern bool g_assertions;

// Classes and modules the facade builds with, fetched when the module loads and kept for the life of
// the process (references deliberately not released at exit).
struct Imports {
    nb::handle numpy, sevrin, sram, compiler;
};
extern Imports g_imports;

// ---------------------------------------------------------------- host operations

inline void print_line(const std::string& text) { src::bind::module_attr("builtins", "print")(text); }

// The full text of a value's type, as str(type(value)) shows it ("<class 'numpy.ndarray'>").
inline std::string type_text(nb::handle value) { return text_of(src::bind::type_of(value)); }

// getattr(obj, name, None): None for a missing attribute, any other failure raised.
inline nb::object attribute_or_none(nb::handle obj, const char* name) {
    try {
        return obj.attr(name);
    } catch (nb::python_error& failure) {
        if (!failure.matches(PyExc_AttributeError)) throw;
        return nb::none();
    }
}

inline nb::dict record(std::initializer_list<std::pair<const char*, nb::object>> fields) {
    nb::dict r;
    for (const auto& [name, value] : fields) r[name] = value;
    return r;
}

// AssertionError without text, as a bare `assert` raises.
inline void assert_that(bool condition) {
    if (g_assertions && !condition) raise_assertion("");
}

// ---------------------------------------------------------------- the facade

// Every attribute is script state: a script may rebind it whenever its code runs (an override, a
// channel's __index__, a value's comparison), so each is read held (ScriptSlot) and used through a local.
struct Balmor {
    ScriptSlot host, log_level, logger, handle, version, srate, clock, n_channels, max_v;
    ScriptSlot waves, amplitudes, offsets, outputs, keep_mode, compiler, TOTAL_CHANNEL;
    ScriptSlot continuous_zeros_thrd, continuous_zeros_pts, bitwidths, bitsteps;

    template <class F>
    void for_each_object(F&& visit) {
        for (ScriptSlot* o : {&host, &log_level, &logger, &handle, &version, &srate, &clock, &n_channels, &max_v,
                              &waves, &amplitudes, &offsets, &outputs, &keep_mode, &compiler, &TOTAL_CHANNEL,
                              &continuous_zeros_thrd, &continuous_zeros_pts, &bitwidths, &bitsteps})
            visit(*o);
    }

    nb::object self() { return nb::find(this); }
    bool is_rfsoc() const { return text_equals(version.get(), "v5"); }
    nb::object rfsoc_flag() const { return nb::int_(is_rfsoc() ? 1 : 0); }
    bool prints_tables() const { return log_level.get() < nb::int_(k_warning); }

    void warn(const std::string& text) const { logger.get().attr("warning")(text); }

    nb::object new_sram() const {
        return g_imports.sram("samplerate"_a = srate.get(), "clock"_a = clock.get(), "logger"_a = logger.get());
    }
};

// ---------------------------------------------------------------- shared steps (balmor.cpp)

// A channel that counts from the end of a list is not a channel: the board's channel check refuses it
// before the facade stores anything under it.
void refuse_negative_channel(Balmor& b, nb::handle channel);
// The channels a call serves: every channel for None, one for an int (a bool counts), otherwise the
// caller's iterable, taken once in its own order.
nb::list channel_list(Balmor& b, nb::handle channel);
// The entry of a per-channel list (waves, amplitudes, offsets, outputs, keep_mode) for a channel
// index, with the list's own errors; an index outside the list raises IndexError naming the channel as
// the caller numbered it (`first`: 0 for channel indexes, 1 for channel numbers) and the board's range.
// The list comes held (`b.keep_mode.get()`): the index's __index__ may rebind the facade's attribute.
nb::object channel_item(Balmor& b, const nb::object& list, nb::handle index, long first = 0);
void set_channel_item(Balmor& b, const nb::object& list, nb::handle index, nb::handle value, long first = 0);
// Downloads of an SRAM image / a jump-table stream to one channel; a download the board recorded as
// failed raises RuntimeError before anything further is sent.
void flush_sram(Balmor& b, nb::handle content, nb::handle channel, nb::handle ping_pong);
void flush_table(Balmor& b, nb::handle stream, nb::handle channel, nb::handle ping_pong);
// Prints the image and the table to standard output when the facade's level is below WARNING.
void print_tables(Balmor& b, nb::handle sram, nb::handle table);
// The run command's own range checks of the loop count and the start delay, made on entry.
void require_run_counts(nb::handle jt_cycles, nb::handle startdelay);

// ---------------------------------------------------------------- waveform roads (balmor_run.cpp)

void play_with_mode(Balmor& b, nb::handle ch, long mode, nb::handle trig_adr, nb::handle start_delay,
                    nb::handle cycles, nb::handle cycle_delay, nb::handle keep_mode);
void flash_wave(Balmor& b, nb::handle channel, nb::handle mode);
void set_waver(Balmor& b, nb::handle wave, nb::handle c_index);
void flash_all(Balmor& b, nb::handle mode);
nb::object split(Balmor& b, nb::handle wave);
void set_waver_compressed(Balmor& b, nb::handle wave, nb::handle channel, nb::handle run_mode, nb::handle startdelay,
                          nb::handle jt_cycles);
// The arguments of `run` as the script gave them.
struct RunArguments {
    nb::handle wave, execute, jt_settings, channel, amplitude, offset, rfsoc_flag, jt_cycles, run_mode, wave_cycles,
        ping_pong, keep_mode, transparent, startdelay, readback;
};
// A run's arguments, checked and read once on entry (defaults filled in); the run works on these.
struct RunRequest {
    nb::object wave;                               // the waveforms (32 zero samples when none were given)
    nb::dict description;                          // the run's own copy of the segment description
    nb::object channel;                            // None (every channel), one channel or an iterable
    nb::object amplitude, offset, rfsoc_flag;      // fractions of full scale; the made waveforms' flag
    nb::int_ jt_cycles, run_mode, keep_mode, startdelay, ping_pong;
    bool execute = true, transparent = false, readback = false;
};
// Type and range checks in the order the run makes them (TypeError, AssertionError, ValueError).
RunRequest read_run_request(Balmor& b, const RunArguments& given);
nb::object run(Balmor& b, const RunRequest& request);
void set_skerra(Balmor& b, nb::handle jt_settings, nb::handle channel, nb::handle ping_pong);
void set_envelope(Balmor& b, nb::handle envelope, nb::handle duration, nb::handle phase, nb::handle freq, nb::args args,
                  nb::kwargs kwargs);
void waveform(Balmor& b, nb::handle text, nb::handle key, nb::args args, nb::kwargs kwargs);

}  // namespace src::bind::balmor
