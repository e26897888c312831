// Record-by-record access to the host's dicts, the item lists made of them and texts, for code that
// walks a large mapping on a hot path (the jump-table compiler reads and links every record of a
// segment description): borrowed handles, no Python object made per look-up, the host's errors.
#pragma once

#include "bind/common/api.hpp"
#include "bind/common/errors.hpp"
#include "bind/common/numbers.hpp"

#include <nanobind/nanobind.h>

#include <cstddef>
#include <optional>

namespace src::bind {

namespace nb = nanobind;

// Exactly the host's dict: its look-ups and stores run no script code of the dict's own.
inline bool is_exact_dict(nb::handle h) noexcept { return PyDict_CheckExact(h.ptr()); }

// dict[key] of a dict as a borrowed handle (valid while the dict holds it, and so only while the
// caller holds the dict); an invalid handle when the dict lacks the key. Raises what the key's hash
// or == raises. Both are held for the look-up, whose hash and == may be script code.
inline nb::handle dict_lookup(nb::handle dict, nb::handle key) {
    const nb::object held_dict = nb::borrow(dict), held_key = nb::borrow(key);
    PyObject* value = PyDict_GetItemWithError(dict.ptr(), key.ptr());
    if (value == nullptr) throw_if_error_set();
    return nb::handle(value);
}

// dict[key] = value on a dict, straight into its table (held for the key's hash and ==, which may
// be script code; the host holds the key and the value itself).
inline void dict_store(nb::handle dict, nb::handle key, nb::handle value) {
    const nb::object held = nb::borrow(dict);
    checked_status(PyDict_SetItem(dict.ptr(), key.ptr(), value.ptr()));
}

inline std::size_t dict_size(nb::handle dict) noexcept { return static_cast<std::size_t>(PyDict_GET_SIZE(dict.ptr())); }

// Calls `each(key, value)` for the items of a dict in order; stops when `each` returns false, and
// answers whether it ran through. The dict, and each key and value for its call, are held here: a
// callee that runs script code may change the dict meanwhile (the walk then goes on with the dict as
// it stands, as the host's item walk does).
template <class Each>
bool for_each_item(nb::handle dict, Each&& each) {
    const nb::object held = nb::borrow(dict);
    Py_ssize_t at = 0;
    PyObject *key = nullptr, *value = nullptr;
    while (PyDict_Next(held.ptr(), &at, &key, &value)) {
        const nb::object held_key = nb::borrow(key), held_value = nb::borrow(value);
        if (!each(nb::handle(held_key), nb::handle(held_value))) return false;
    }
    return true;
}

// A list's length and items (borrowed), for lists that nothing else changes meanwhile (the item
// lists of item_pairs).
inline std::size_t list_size(nb::handle list) noexcept { return static_cast<std::size_t>(PyList_GET_SIZE(list.ptr())); }
inline nb::handle list_item(nb::handle list, std::size_t i) noexcept {
    return nb::handle(PyList_GET_ITEM(list.ptr(), static_cast<Py_ssize_t>(i)));
}
inline void list_append(nb::handle list, nb::handle item) { checked_status(PyList_Append(list.ptr(), item.ptr())); }

// The key and the value of an item pair of item_pairs (an exact 2-tuple), borrowed.
inline nb::handle pair_key(nb::handle pair) noexcept { return nb::handle(PyTuple_GET_ITEM(pair.ptr(), 0)); }
inline nb::handle pair_value(nb::handle pair) noexcept { return nb::handle(PyTuple_GET_ITEM(pair.ptr(), 1)); }

// The UTF-8 of exact text, held by the text itself (valid while it lives); nullptr for anything
// else and for text that has no UTF-8 form (a lone surrogate).
inline const char* exact_text_utf8(nb::handle h) noexcept {
    if (!PyUnicode_CheckExact(h.ptr())) return nullptr;
    const char* utf8 = PyUnicode_AsUTF8(h.ptr());
    if (utf8 == nullptr) PyErr_Clear();
    return utf8;
}

// container[key]; nothing when that raises KeyError (any other error of the look-up raises).
inline std::optional<nb::object> item_unless_missing(nb::handle container, nb::handle key) {
    const nb::object held_container = nb::borrow(container), held_key = nb::borrow(key);
    PyObject* value = PyObject_GetItem(container.ptr(), key.ptr());
    if (value != nullptr) return nb::steal(value);
    if (!PyErr_ExceptionMatches(PyExc_KeyError)) throw nb::python_error();
    PyErr_Clear();
    return std::nullopt;
}

// Whether an attribute `name` is set on the instance itself (its __dict__), not looked up. The dict
// is held for the look-up (a key of its own with the same hash as `name` runs its __eq__, script code
// that may give the instance another __dict__).
inline bool instance_dict_has(nb::handle instance, const char* name) {
    PyObject** slot = _PyObject_GetDictPtr(instance.ptr());
    if (slot == nullptr || *slot == nullptr) return false;
    const nb::object dict = nb::borrow(*slot);
    return PyDict_GetItemString(dict.ptr(), name) != nullptr;
}

// A new bytearray of `size` bytes copied from `data`.
inline nb::object bytearray_of(const char* data, std::size_t size) {
    return checked(PyByteArray_FromStringAndSize(data, static_cast<Py_ssize_t>(size)));
}

}  // namespace src::bind
