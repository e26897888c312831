// Owning a new reference that a raw C-API call returned, or throwing the pending Python error.
#pragma once

#include <nanobind/nanobind.h>

namespace src::bind {

inline nanobind::object checked(PyObject* result) {
    if (result == nullptr) throw nanobind::python_error();
    return nanobind::steal(result);
}

}  // namespace src::bind
