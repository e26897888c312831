// numpy arrays that C++ fills: a result that numpy makes (numpy.empty, numpy.empty_like) comes from
// a function looked up at call time, which a script may have replaced; the count written into it is
// ours. So the array's own size is checked against that count before its memory is handed out.
#pragma once

#include "bind/common/errors.hpp"
#include "bind/common/objects.hpp"

#include <nanobind/nanobind.h>
#include <nanobind/ndarray.h>

#include <cstddef>
#include <string>

namespace src::bind {

namespace nb = nanobind;

// The first of `count` values to write into `array`, a C-contiguous numpy array of T that `array`
// keeps alive (the caller holds it); TypeError when it is none, ValueError when it holds another
// number of values.
template <class T>
T* values_to_fill(nb::handle array, std::size_t count) {
    auto typed = nb::cast<nb::ndarray<T, nb::c_contig, nb::device::cpu>>(array);
    if (typed.size() != count)
        raise_value_error("the result array made by numpy holds " + std::to_string(typed.size()) + " values, not the " +
                          std::to_string(count) + " to be written (" + class_name(array) + ")");
    return typed.data();
}

}  // namespace src::bind
