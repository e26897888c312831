// Exact-type tests of named arguments, with one message form for every module that uses them:
// `argument "name" must be int, not bool`.
#pragma once

#include "bind/common/errors.hpp"

#include <nanobind/nanobind.h>

#include <string>

namespace src::bind {

namespace nb = nanobind;

[[noreturn]] inline void raise_argument_type(const char* name, const char* expected, nb::handle given) {
    raise(PyExc_TypeError, std::string("argument \"") + name + "\" must be " + expected + ", not " +
                               Py_TYPE(given.ptr())->tp_name);
}

inline void require_exact_int(nb::handle h, const char* name) {
    if (!PyLong_CheckExact(h.ptr())) raise_argument_type(name, "int", h);
}

inline void require_exact_str(nb::handle h, const char* name) {
    if (!PyUnicode_CheckExact(h.ptr())) raise_argument_type(name, "str", h);
}

inline void require_exact_dict(nb::handle h, const char* name) {
    if (!PyDict_CheckExact(h.ptr())) raise_argument_type(name, "dict", h);
}

// Python comparison `a op b` as a bool (the host's TypeError for values that do not compare).
inline bool compare(nb::handle a, nb::handle b, int op) {
    const int r = PyObject_RichCompareBool(a.ptr(), b.ptr(), op);
    if (r < 0) throw nb::python_error();
    return r == 1;
}

// str(x) as UTF-8.
inline std::string text_of(nb::handle h) {
    nb::object s = nb::steal(PyObject_Str(h.ptr()));
    if (!s.is_valid()) throw nb::python_error();
    Py_ssize_t size = 0;
    const char* data = PyUnicode_AsUTF8AndSize(s.ptr(), &size);
    if (data == nullptr) throw nb::python_error();
    return std::string(data, static_cast<std::size_t>(size));
}

}  // namespace src::bind
