#include "bind/common/errors.hpp"

#include <cerrno>

namespace src::bind {

void raise(PyObject* exception_type, const char* message) {
    PyErr_SetString(exception_type, message);
    throw nb::python_error();
}

void raise(PyObject* exception_type, const std::string& message) { raise(exception_type, message.c_str()); }
void raise_assertion(const char* message) { raise(PyExc_AssertionError, message); }
void raise_type_error(const char* message) { raise(PyExc_TypeError, message); }
void raise_value_error(const char* message) { raise(PyExc_ValueError, message); }
void raise_value_error(const std::string& message) { raise(PyExc_ValueError, message); }

void raise_key_error(nb::handle key) {
    PyErr_SetObject(PyExc_KeyError, key.ptr());
    throw nb::python_error();
}

PyObject* struct_error_type() {
    // Fetched once and kept for the life of the process (the struct module is never unloaded).
    static PyObject* type = [] {
        nb::object error = nb::module_::import_("struct").attr("error");
        return error.release().ptr();
    }();
    return type;
}

void raise_struct_error(const char* message) { raise(struct_error_type(), message); }

void raise_from_errno(int error_number, nb::handle filename) {
    errno = error_number;
    PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError, filename.ptr());
    throw nb::python_error();
}

}  // namespace src::bind
