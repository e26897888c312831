// The Corvell facade's state and what its two translation units share: corvell.cpp binds the class, its
// lifecycle, views and pass-through acquisitions; corvell_windows.cpp runs the windowed measurements.
#pragma once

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

namespace src::bind::corvell {

// The facade's module: the names the facade loads are looked up on it at call time
// (module_attr(k_module, name)), so a script or a test may replace any of them.
constexpr const char* k_module = "src.corvell";

// dict(mapping)
inline nb::dict plain_dict(nb::handle mapping) {
    return nb::borrow<nb::dict>(call_with(builtin_attr("dict"), nb::make_tuple(mapping), nb::dict()));
}

// Every member is the script's to replace (through its attribute, or by a call it makes while one of
// ours runs): read them with .get(), into a local wherever script code runs before the last use.
struct Corvell {
    ScriptSlot host, logger, handle, avg_fig, demo_fig, raw_fig, iq_data, f, last_iqparams, executor;
    // Set by every IQ; no attribute before the first one.
    ScriptSlot ans, seat2seat;
    // channel -> {logical window index: hardware window index}: the map each channel's results are
    // cut with. The public seat2seat is one map for all channels, in which the last channel's entries
    // win; a channel whose windows merge otherwise would read the wrong windows through it.
    ScriptSlot seats_by_channel;

    template <class F>
    void for_each_object(F&& visit) {
        for (ScriptSlot* o : {&host, &logger, &handle, &avg_fig, &demo_fig, &raw_fig, &iq_data, &f, &last_iqparams,
                              &executor, &ans, &seat2seat, &seats_by_channel})
            visit(*o);
    }
};

// The value of ans or seat2seat, which only an IQ sets: AttributeError naming it before the first.
nb::object measured(nb::handle self, const ScriptSlot& member, const char* name);

inline Corvell& facade_of(nb::handle self) { return nb::cast<Corvell&>(self); }

// ---- windowed measurements (corvell_windows.cpp) -------------------------------------------------

void iq(nb::handle self, nb::handle coefficient, nb::handle trigger_delays, nb::handle shots, nb::handle win_count);
void retry_measurement(nb::handle self);
nb::object startcapture(nb::handle self, nb::handle channel);
nb::object to_complex(nb::handle data);
nb::object demodulation(nb::handle self, nb::handle coefficient, nb::handle trigger_delays, nb::handle shots,
                        nb::handle win_count, nb::handle raw_data);

}  // namespace src::bind::corvell
