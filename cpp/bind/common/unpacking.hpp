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

// The next item of an iterator, or an invalid object at its end (a pending error raised): for a loop
// that must not take an item before it knows it needs one.
inline nb::object next_item(nb::handle iterator) {
    const nb::object held = nb::borrow(iterator);  // its __next__ may be script code
    nb::object item = nb::steal(PyIter_Next(iterator.ptr()));
    if (!item.is_valid()) throw_if_error_set();
    return item;
}

// The host's fast sequence of a value: a list or tuple itself, anything else iterated once into a
// new list (TypeError `message` when it does not iterate). size() is read anew each time, since
// script code may change a list meanwhile; for the same reason an item is handed out held, and an
// index the list no longer reaches raises IndexError.
class SRC_BIND_API FastSequence {
public:
    // The value is held while it is iterated (its __iter__ and __next__ may be script code).
    FastSequence(nb::handle value, const char* message)
        : held_(checked(PySequence_Fast(nb::borrow(value).ptr(), message))) {}
    std::size_t size() const { return static_cast<std::size_t>(PySequence_Fast_GET_SIZE(held_.ptr())); }
    nb::object operator[](std::size_t i) const {
        if (i >= size()) raise(PyExc_IndexError, "list changed size while it was read");
        return nb::borrow(PySequence_Fast_GET_ITEM(held_.ptr(), static_cast<Py_ssize_t>(i)));
    }

private:
    nb::object held_;
};

// The pairs of mapping.items() as a list of exact 2-tuples, unpacked as `for k, v in m.items()`
// would: a caller that indexes the pairs may take PyTuple_GET_ITEM from them.
SRC_BIND_API nb::object item_pairs(nb::handle mapping);

}  // namespace src::bind
