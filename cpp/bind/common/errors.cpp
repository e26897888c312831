/*
 * Each raising function here sets the interpreter's pending error and then throws
 * nb::python_error. The order matters, because the exception object takes over whatever error is
 * pending when it is constructed. The plain-text forms funnel into the first raise, while the
 * others build or receive an exception object and hand that over. set_pending_error stops after
 * the first half and leaves the error pending.
 */
#include "bind/common/errors.hpp"
#include "bind/common/compat.hpp"
#include "bind/common/objects.hpp"
#include "core/files/files.hpp"

#include <cerrno>

namespace src::bind {

void raise(PyObject* exception_type, const char* message) {
    PyErr_SetString(exception_type, message);
    throw nb::python_error();
}

void raise(PyObject* exception_type, const std::string& message) { raise(exception_type, message.c_str()); }
void raise_assertion(const std::string& message) { raise(PyExc_AssertionError, message); }
void raise_type_error(const std::string& message) { raise(PyExc_TypeError, message); }
void raise_value_error(const std::string& message) { raise(PyExc_ValueError, message); }

void raise_key_error(nb::handle key) {
    PyErr_SetObject(PyExc_KeyError, key.ptr());
    throw nb::python_error();
}

nb::handle error_class(Error kind) noexcept {
    switch (kind) {
        case Error::exception: return PyExc_Exception;
        case Error::type: return PyExc_TypeError;
        case Error::value: return PyExc_ValueError;
        case Error::key: return PyExc_KeyError;
        case Error::index: return PyExc_IndexError;
        case Error::attribute: return PyExc_AttributeError;
        case Error::overflow: return PyExc_OverflowError;
        case Error::runtime: return PyExc_RuntimeError;
        case Error::memory: return PyExc_MemoryError;
        case Error::not_implemented: return PyExc_NotImplementedError;
        case Error::file_not_found: return PyExc_FileNotFoundError;
    }
    // Reached only by a value that is none of the enumerators, so the result is a usable class
    // even then.
    return PyExc_Exception;
}

void raise(Error kind, const std::string& message) { raise(error_class(kind).ptr(), message); }

void raise_instance(nb::handle exception) {
    // The class is read from the object, which must be an exception instance: the host then raises
    // that very object instead of calling a class with it as the argument.
    PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(exception.ptr())), exception.ptr());
    throw nb::python_error();
}

void raise_type_assertion(const std::string& message) {
    // The TypeError is made but not raised. As it is no AssertionError instance, the host passes
    // it to AssertionError as the argument, giving AssertionError(TypeError(message)).
    nb::object reason = checked(PyObject_CallOneArg(PyExc_TypeError, nb::str(message.c_str()).ptr()));
    PyErr_SetObject(PyExc_AssertionError, reason.ptr());
    throw nb::python_error();
}

void raise_from_held(PyObject* exception_type, const std::string& message, nb::handle cause) {
    const nb::object held_cause = nb::borrow(cause);  // making the error may run the collector's finalisers
    nb::object error = checked(PyObject_CallOneArg(exception_type, nb::str(message.c_str()).ptr()));
    if (PyExceptionInstance_Check(cause.ptr())) {
        // Both setters steal a reference, so each needs an inc_ref of its own; sharing one would
        // release the cause once too often.
        PyException_SetCause(error.ptr(), cause.inc_ref().ptr());
        PyException_SetContext(error.ptr(), cause.inc_ref().ptr());
    }
    PyErr_SetObject(exception_type, error.ptr());
    throw nb::python_error();
}

PyObject* struct_error_type() {
    // Fetched once and kept for the life of the process (the struct module is never unloaded).
    static PyObject* type = module_attr("struct", "error").release().ptr();
    return type;
}

void raise_struct_error(const char* message) { raise(struct_error_type(), message); }

void raise_from_errno(int error_number, nb::handle filename) {
    const nb::object held = nb::borrow(filename);  // its str() is script code for a str subclass
    // This code is the file layer's own and is sorted out before the value is put into errno.
    if (error_number == files::k_not_regular_file)
        raise(PyExc_OSError, "not a regular file: " + text_of(filename));
    // The host call below reads the global errno, so it is set immediately before, with nothing in
    // between that could change it.
    errno = error_number;
    PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError, filename.ptr());
    throw nb::python_error();
}

void raise_os_error(int error_number, const std::string& message) {
    nb::object error = checked(PyObject_CallFunction(PyExc_OSError, "is", error_number, message.c_str()));
    // Calling OSError may give a subclass, so the class is read back from the result: error number
    // 2 (ENOENT) makes a FileNotFoundError.
    PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(error.ptr())), error.ptr());
    throw nb::python_error();
}

void set_pending_error(PyObject* exception_type, const char* message) noexcept {
    PyErr_SetString(exception_type, message);
}

}  // namespace src::bind
