// The Brevant facade's module as its two translation units share it: brevant.cpp binds the facade;
// brevant_channels.cpp the channel check and the decorator that wraps the facade's methods with it.
#pragma once

#include "bind/common/errors.hpp"
#include "bind/common/gc.hpp"
#include "bind/common/loggers.hpp"
#include "bind/common/module.hpp"
#include "bind/common/numbers.hpp"
#include "bind/common/objects.hpp"
#include "bind/common/script_slot.hpp"
#include "bind/facades/facade.hpp"

#include <nanobind/nanobind.h>

#include <string>

namespace src::bind::brevant {

// The facade's module: the board class, the logger factory and the builders are looked up on it at
// call time (module_attr(k_module, name)), so a script or a test may replace them.
constexpr const char* k_module = "src.brevant";

// numpy's classes that the channel check tests for, fetched when the module loads and kept for the
// life of the process.
struct NumpyTypes {
    nb::handle numpy, ndarray, int32, uint32;
};
extern NumpyTypes g_numpy;

// The replacement of a method whose channel argument stands at position `arg_index` (the instance
// at 0): the method runs only for a valid channel; a refusal is logged at info level. Binds to an
// instance like a function, and carries the wrapped method's name and documentation.
struct ChannelChecked {
    ScriptSlot method, arg_index;

    template <class F>
    void for_each_object(F&& visit) {
        visit(method);
        visit(arg_index);
    }
};

// Whether `ch` (one channel number, or a list or array of them) lies in 1..total_count, and the
// message that refuses it ("[func_name]: ...").
struct Verdict {
    bool valid;
    std::string message;
};
Verdict check_channel(nb::handle func_name, nb::handle total_count, nb::handle ch);

// Binds ChannelChecked, channel_check and channel_check_wrapper on the module (g_numpy set first).
void bind_channel_check(nb::module_& m);
// The decorator channel_check_wrapper(arg_index) returns.
nb::object channel_check_wrapper(nb::handle arg_index);

}  // namespace src::bind::brevant
