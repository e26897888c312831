#include "bind/common/sequences.hpp"
#include "bind/common/compat.hpp"

namespace src::bind {

nb::bytes fresh_bytes(std::size_t size, std::uint8_t*& data) {
    if (size > static_cast<std::size_t>(PY_SSIZE_T_MAX)) raise(Error::memory, "byte string too long");
    nb::object made = checked(PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(size)));
    data = reinterpret_cast<std::uint8_t*>(PyBytes_AS_STRING(made.ptr()));
    return nb::steal<nb::bytes>(made.release());
}

nb::list list_of_slots(std::size_t size) {
    if (size > static_cast<std::size_t>(PY_SSIZE_T_MAX) / sizeof(PyObject*)) raise(Error::memory, "list too long");
    return nb::steal<nb::list>(checked(PyList_New(static_cast<Py_ssize_t>(size))).release());
}

nb::tuple list_snapshot(nb::handle list) {
    const nb::object held = nb::borrow(list);
    for (;;) {
        // The tuple is made before the list is read: making it may run the collector, whose
        // finalisers may change the list (the host's own copy reads the list's storage from before).
        const Py_ssize_t size = PyList_GET_SIZE(list.ptr());
        nb::object items = checked(PyTuple_New(size));
        if (PyList_GET_SIZE(list.ptr()) != size) continue;  // changed meanwhile: made again for its new size
        for (Py_ssize_t i = 0; i < size; ++i)
            PyTuple_SET_ITEM(items.ptr(), i, Py_NewRef(PyList_GET_ITEM(list.ptr(), i)));
        return nb::steal<nb::tuple>(items.release());
    }
}

}  // namespace src::bind
