// numpy arrays that C++ fills: a result that numpy makes (numpy.empty, numpy.empty_like) comes from
// a function looked up at call time, which a script may have replaced; the count written into it is
// ours. So the array's own size is checked against that count before its memory is handed out, and
// the memory must be the array's own.
#pragma once

#include "bind/common/api.hpp"
#include "bind/common/errors.hpp"
#include "bind/common/objects.hpp"

#include <nanobind/nanobind.h>
#include <nanobind/ndarray.h>

#include <cstddef>
#include <string>

namespace src::bind {

namespace nb = nanobind;

// TypeError unless `array` is a numpy array (a subclass too) whose exports are numpy's own. The
// export nanobind reads the address through is let go before the values are written, so the memory
// must live as long as the array the caller holds: an export that a script's class supplies (its
// own __dlpack__ or __buffer__) may hand out memory that goes with the export.
SRC_BIND_API void require_own_memory(nb::handle array);

// The first of `count` values to write into `array`, a C-contiguous numpy array of T that `array`
// keeps alive (the caller holds it); TypeError when it is none, ValueError when it holds another
// number of values.
template <class T>
T* values_to_fill(nb::handle array, std::size_t count) {
    require_own_memory(array);
    auto typed = nb::cast<nb::ndarray<T, nb::c_contig, nb::device::cpu>>(array);
    if (typed.size() != count)
        raise_value_error("the result array made by numpy holds " + std::to_string(typed.size()) + " values, not the " +
                          std::to_string(count) + " to be written (" + class_name(array) + ")");
    return typed.data();
}

}  // namespace src::bind
