#include "bind/common/sequences.hpp"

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

nb::tuple list_snapshot(nb::handle list) { return nb::steal<nb::tuple>(checked(PyList_AsTuple(list.ptr())).release()); }

}  // namespace src::bind
