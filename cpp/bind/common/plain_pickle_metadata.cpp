// What the metadata of a reply's dtypes reaches, fixed once a dtype holds it (FixedMetadata in
// plain_pickle_parts.hpp).
#include "bind/common/plain_pickle_parts.hpp"

namespace src::bind::plain {

namespace {

// Values that hold no other object: nothing to walk and nothing to check.
bool holds_nothing(PyObject* value) {
    return value == Py_None || PyBool_Check(value) || PyLong_CheckExact(value) || PyFloat_CheckExact(value) ||
           PyComplex_CheckExact(value) || PyUnicode_CheckExact(value) || PyBytes_CheckExact(value) ||
           PyByteArray_CheckExact(value);
}

bool is_container(PyObject* value) {
    return PyList_CheckExact(value) || PyTuple_CheckExact(value) || PyDict_CheckExact(value);
}

}  // namespace

// Walks what `metadata` reaches without recursion: each container once (one fixed already is left
// as it is, with all it reaches), and every other value that holds objects (numpy arrays and
// scalars, stand-ins) is looked at. An array whose state came needs no walk: its dtype's metadata
// was fixed when the dtype was made.
void FixedMetadata::fix(nb::handle metadata, Reading& reading) {
    HeldObjects pending;  // held: a step may run a signal handler
    const auto meet = [&](PyObject* value) {
        if (holds_nothing(value)) return;
        if (is_container(value) && !fixed_.insert(value).second) return;
        pending.push(nb::borrow(value));
    };
    meet(metadata.ptr());
    while (pending.size() != 0) {
        reading.step();
        const nb::object next = pending.take_back();
        PyObject* const p = next.ptr();
        if (PyList_CheckExact(p)) {
            for (Py_ssize_t i = 0; i < PyList_GET_SIZE(p); ++i) meet(PyList_GET_ITEM(p, i));
        } else if (PyTuple_CheckExact(p)) {
            for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(p); ++i) meet(PyTuple_GET_ITEM(p, i));
        } else if (PyDict_CheckExact(p)) {
            Py_ssize_t at = 0;
            PyObject *key = nullptr, *value = nullptr;
            while (PyDict_Next(p, &at, &key, &value)) {
                meet(key);
                meet(value);
            }
        } else if (is_stand_in(next, reading)) {
            refuse("numpy dtype metadata that holds a global, a dtype or an array still waiting for its state");
        }
    }
}

}  // namespace src::bind::plain
