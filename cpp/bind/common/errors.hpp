// Raising the host's exceptions with this package's texts.
//
// Every helper sets the Python error and throws nb::python_error, so the exception reaches the
// script with its own class and message. C++ code below them never catches these.
#pragma once

#include "bind/common/api.hpp"

#include <nanobind/nanobind.h>

#include <string>

namespace src::bind {

namespace nb = nanobind;

[[noreturn]] SRC_BIND_API void raise(PyObject* exception_type, const char* message);
[[noreturn]] SRC_BIND_API void raise(PyObject* exception_type, const std::string& message);
[[noreturn]] SRC_BIND_API void raise_assertion(const char* message);
[[noreturn]] SRC_BIND_API void raise_type_error(const char* message);
[[noreturn]] SRC_BIND_API void raise_value_error(const char* message);
[[noreturn]] SRC_BIND_API void raise_value_error(const std::string& message);
[[noreturn]] SRC_BIND_API void raise_key_error(nb::handle key);
// The host packing error (struct.error), fetched once.
[[noreturn]] SRC_BIND_API void raise_struct_error(const char* message);
SRC_BIND_API PyObject* struct_error_type();
// OSError subclass chosen from errno (FileNotFoundError for ENOENT), carrying the file name.
[[noreturn]] SRC_BIND_API void raise_from_errno(int error_number, nb::handle filename);

// Throws when a Python error is pending (after a raw C-API call that failed).
inline void throw_if_error_set() {
    if (PyErr_Occurred()) throw nb::python_error();
}

}  // namespace src::bind
