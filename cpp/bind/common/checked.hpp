// Taking the new reference a raw C-API call returns: a failed call (null) raises its Python error.
#pragma once

#include <nanobind/nanobind.h>

namespace src::bind {

inline nanobind::object checked(PyObject* result) {
    if (!result) throw nanobind::python_error();
    return nanobind::steal(result);
}

}  // namespace src::bind
