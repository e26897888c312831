/*
 * Supplies the out-of-line steps of host-style unpacking: the iterator a value is read through,
 * the ValueError for a wrong count, and the items() list of a mapping with its entries brought to
 * exact 2-tuples.
 */
#include "bind/common/unpacking.hpp"
#include "bind/common/objects.hpp"

namespace src::bind {

nb::object unpack_iterator(nb::handle value, PyObject* not_iterable) {
    const nb::object held = nb::borrow(value);
    nb::object it = nb::steal(PyObject_GetIter(value.ptr()));
    if (!it.is_valid()) {
        PyErr_Clear();
        raise(not_iterable, std::string("cannot unpack non-iterable ") + class_name(value) + " object");
    }
    return it;
}

void raise_unpack_count(std::size_t expected, std::size_t got) {
    if (got > expected) raise(PyExc_ValueError, "too many values to unpack (expected " + std::to_string(expected) + ")");
    raise(PyExc_ValueError, "not enough values to unpack (expected " + std::to_string(expected) + ", got " +
                                std::to_string(got) + ")");
}

nb::object item_pairs(nb::handle mapping) {
    const nb::object held = nb::borrow(mapping);
    nb::object pairs = checked(PySequence_List(mapping.attr("items")().ptr()));
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(pairs.ptr()); ++i) {
        PyObject* pair = PyList_GET_ITEM(pairs.ptr(), i);
        if (PyTuple_CheckExact(pair) && PyTuple_GET_SIZE(pair) == 2) continue;
        std::vector<nb::object> items = unpack(pair, 2);
        // PyList_SetItem takes over the released tuple and drops the old entry, so the list owns
        // one reference per slot; an entry such as the list [k, v] ends up as (k, v).
        PyList_SetItem(pairs.ptr(), i, nb::make_tuple(items[0], items[1]).release().ptr());
    }
    return pairs;
}

}  // namespace src::bind
