// Building the host's containers at their final size: a bytes object filled in place, a list whose
// slots are set once, the small pairs a replay hands out by the million. nanobind's object API makes
// them one step at a time; these make them in one allocation, for the paths where that shows. And a
// list's items held as they are now, for walks that run script code.
#pragma once

#include "bind/common/api.hpp"
#include "bind/common/errors.hpp"

#include <nanobind/nanobind.h>

#include <cstddef>
#include <cstdint>

namespace src::bind {

namespace nb = nanobind;

// A new bytes object of `size` bytes, not yet shared; `data` receives the address of its bytes, which
// the caller fills (also with the GIL released) before it hands the object out. MemoryError when too
// large.
SRC_BIND_API nb::bytes fresh_bytes(std::size_t size, std::uint8_t*& data);

// A new list of `size` empty slots; set every slot once with fill_slot before the list is handed
// out (an empty slot left behind reads as a crash in the script). MemoryError when too large.
SRC_BIND_API nb::list list_of_slots(std::size_t size);
// Puts `item` in slot `index` of a list made by list_of_slots, taking over the reference. Inline: a
// replay fills millions of slots.
inline void fill_slot(nb::handle list, std::size_t index, nb::object item) noexcept {
    PyList_SET_ITEM(list.ptr(), static_cast<Py_ssize_t>(index), item.release().ptr());
}

// The items of a list (or a subclass) as they are now, in a new tuple that holds them: for a walk
// whose steps run script code, which may change or empty the list meanwhile (the list's own storage,
// read in place, could then move or lose the items under the walk). The list is held, and read
// only once the tuple is made.
SRC_BIND_API nb::tuple list_snapshot(nb::handle list);

// (number, value) as an untracked tuple, made in one step: the replay hands out millions of these,
// and building them through objects costs a fifth of the replay. The pair takes its own reference to
// `second`, before it allocates (an allocation may run the collector's finalisers).
inline nb::object untracked_number_pair(double first, nb::handle second) {
    nb::object value = nb::borrow(second);
    PyObject* number = PyFloat_FromDouble(first);
    if (number == nullptr) throw nb::python_error();
    PyObject* pair = PyTuple_New(2);
    if (pair == nullptr) {
        Py_DECREF(number);
        throw nb::python_error();
    }
    PyTuple_SET_ITEM(pair, 0, number);
    PyTuple_SET_ITEM(pair, 1, value.release().ptr());
    PyObject_GC_UnTrack(pair);
    return nb::steal(pair);
}

}  // namespace src::bind
