// `a, b, ... = value` as the host does it, with its messages, for values of any kind.
#pragma once

#include "bind/common/api.hpp"
#include "bind/common/errors.hpp"

#include <nanobind/nanobind.h>

#include <cstddef>
#include <vector>

namespace src::bind {

namespace nb = nanobind;

// The iterator of a value being unpacked; a value that does not iterate raises `not_iterable`
// with the host's message.
SRC_BIND_API nb::object unpack_iterator(nb::handle value, PyObject* not_iterable);
// ValueError for unpacking `got` items into `expected` names (got > expected: too many).
[[noreturn]] SRC_BIND_API void raise_unpack_count(std::size_t expected, std::size_t got);

// `a, b, ... = value` with exactly n items, with the host's messages: a value that does not
// iterate raises `not_iterable` (TypeError, as the host does, unless the caller says otherwise),
// a wrong count ValueError. `each(position, item)` sees every item as it is taken, the one too
// many included, before the count is judged.
template <class Each>
std::vector<nb::object> unpack_each(nb::handle value, std::size_t n, Each&& each,
                                    PyObject* not_iterable = PyExc_TypeError) {
    nb::object it = unpack_iterator(value, not_iterable);
    std::vector<nb::object> out;
    out.reserve(n);
    while (PyObject* item = PyIter_Next(it.ptr())) {
        nb::object held = nb::steal(item);
        each(out.size(), nb::handle(held));
        if (out.size() == n) raise_unpack_count(n, n + 1);
        out.push_back(std::move(held));
    }
    throw_if_error_set();
    if (out.size() != n) raise_unpack_count(n, out.size());
    return out;
}

inline std::vector<nb::object> unpack(nb::handle value, std::size_t n, PyObject* not_iterable = PyExc_TypeError) {
    return unpack_each(value, n, [](std::size_t, nb::handle) {}, not_iterable);
}

// The pairs of mapping.items() as a list of exact 2-tuples, unpacked as `for k, v in m.items()`
// would: a caller that indexes the pairs may take PyTuple_GET_ITEM from them.
SRC_BIND_API nb::object item_pairs(nb::handle mapping);

}  // namespace src::bind
