// Methods bound as the host's own method descriptors, for the few that scripts call in hot loops.
#pragma once

#include "bind/common/api.hpp"

#include <nanobind/nanobind.h>

#include <cstddef>

namespace src::bind {

namespace nb = nanobind;

// A method bound as the host's own method descriptor (METH_FASTCALL | METH_KEYWORDS), for the few
// setters scripts call in hot loops: a call then costs what a call of a built-in method costs.
// The descriptor admits only instances of the class; the function takes its arguments with
// match_arguments and runs its body through translate_exceptions.
//
//     static PyMethodDef def = {"setWord", (PyCFunction)(void (*)())set_word, METH_FASTCALL | METH_KEYWORDS, doc};
//     add_fast_method(cls, &def);   // `def` must outlive the class
SRC_BIND_API void add_fast_method(nb::handle cls, PyMethodDef* def);

// The parameters of a fast method after self: their names, of which the first `required` have no
// default; a parameter not given keeps what `out` held (its default).
struct Parameters {
    const char* function;
    const char* const* names;
    std::size_t count;     // at most 8
    std::size_t required;  // the first `required` names have no default
};
// Places the call's positional and keyword arguments into `out` (one slot per name), with the
// host's TypeError for too many, missing, repeated or unknown arguments.
SRC_BIND_API void match_keywords(const Parameters& parameters, PyObject* const* args, Py_ssize_t nargs,
                                 PyObject* kwnames, PyObject** out);
inline void match_arguments(const Parameters& parameters, PyObject* const* args, Py_ssize_t nargs,
                            PyObject* kwnames, PyObject** out) {
    const auto n = static_cast<std::size_t>(nargs);
    if (kwnames == nullptr && n >= parameters.required && n <= parameters.count) {
        for (std::size_t i = 0; i < n; ++i) out[i] = args[i];  // positional only: the common call
        return;
    }
    match_keywords(parameters, args, nargs, kwnames, out);
}
// The same for keywords given as a mapping (a call that arrives with an argument tuple and dict). The
// slots borrow from `kwargs`: it must be the keyword dict the host made for this call, which no
// script code reaches, so its values stay while the call runs.
SRC_BIND_API void match_keyword_dict(const Parameters& parameters, PyObject* const* args, Py_ssize_t nargs,
                                     nb::handle kwargs, PyObject** out);

}  // namespace src::bind
