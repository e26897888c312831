// SRC_MODULE: how every extension module of the package starts.
//
// nanobind 3 keeps its runtime pointer in a per-library variable that NB_MODULE sets for the module
// being loaded. The shared glue library (libsrc_bind) calls nanobind too, so each module hands the
// pointer on before it binds anything (nanobind 2 shares one pointer already: nothing to hand on). Use SRC_MODULE(name, m) { ... } in place of NB_MODULE.
#pragma once

#include "bind/common/api.hpp"
#include "bind/common/compat.hpp"
#include "bind/common/errors.hpp"
#include "bind/common/inherited_names.hpp"
#include "bind/common/interpreter_exit.hpp"

#include <nanobind/nanobind.h>

namespace src::bind {

SRC_BIND_API void set_shared_runtime(void* runtime) noexcept;

// Whether nanobind lists at exit what is still alive then: only when the environment variable
// SRC_LEAK_WARNINGS is "1", as the test suite's leak check sets it. A capture thread or a daemon
// thread that lives until the process ends holds package objects by design, so at a script's
// normal exit such a list is noise.
SRC_BIND_API bool exit_leak_list_wanted() noexcept;

inline void attach_shared_layer() noexcept {
    if constexpr (runtime_per_library) set_shared_runtime(module_runtime());
    exit_leak_list(exit_leak_list_wanted());
}

// For def_rw on a plain Python attribute: the setter accepts None like any other value.
inline auto any_value() { return ::nanobind::for_setter(::nanobind::arg("value").none()); }

}  // namespace src::bind

// For a module whose import must fail with its own error rather than nanobind's ImportError (a
// platform library that cannot be loaded): `guard()` runs first and the module is made only when it
// returns. Define the module with `#define PyInit_<name> src_<name>_bind_module` around its
// SRC_MODULE, then SRC_GUARDED_MODULE_ENTRY(<name>, guard) after the #undef.
#define SRC_GUARDED_MODULE_ENTRY(name, guard)                                          \
    extern "C" NB_EXPORT PyObject* PyInit_##name(void) {                               \
        return ::src::bind::translate_exceptions([]() -> ::nanobind::object {          \
            guard();                                                                  \
            return ::nanobind::steal(src_##name##_bind_module());                     \
        });                                                                           \
    }

// Every module registers the package's exit hook when it is imported: the releases of the GIL in
// every module (ScriptWait) rely on it to close Python to their threads before the interpreter
// finalises, and to wait for the calls under way then. The names its classes inherit and hide while
// they are bound (inherited_names.hpp) are shown again when its initialisation ends.
#define SRC_MODULE(name, variable)                                  \
    static void src_module_body_##name(::nanobind::module_&);        \
    NB_MODULE(name, src_module_handle_##name) {                       \
        ::src::bind::attach_shared_layer();                          \
        ::src::bind::ensure_exit_hook();                             \
        const ::src::bind::InheritedNamesScope inherited_names;      \
        src_module_body_##name(src_module_handle_##name);            \
    }                                                                 \
    static void src_module_body_##name(::nanobind::module_& variable)
