// Errors of the host: raising its exceptions from C++ (raise(...) sets the Python error and throws
// nb::python_error, so the exception reaches the script with its own class and message), owning
// what a raw call returned, and handing C++ exceptions back where the host cannot take a throw.
#pragma once

#include "bind/common/api.hpp"

#include <nanobind/nanobind.h>

#include <string>

namespace src::bind {

namespace nb = nanobind;

[[noreturn]] SRC_BIND_API void raise(PyObject* exception_type, const char* message);
[[noreturn]] SRC_BIND_API void raise(PyObject* exception_type, const std::string& message);
[[noreturn]] SRC_BIND_API void raise_assertion(const std::string& message);
[[noreturn]] SRC_BIND_API void raise_type_error(const std::string& message);
[[noreturn]] SRC_BIND_API void raise_value_error(const std::string& message);
[[noreturn]] SRC_BIND_API void raise_key_error(nb::handle key);
// The host's built-in exception classes by name, so a module file raises or matches them without
// the C API's own names: raise(Error::overflow, "..."), e.matches(error_class(Error::exception)).
enum class Error { exception, type, value, key, index, attribute, overflow, runtime, memory, not_implemented, file_not_found };
SRC_BIND_API nb::handle error_class(Error kind) noexcept;
[[noreturn]] SRC_BIND_API void raise(Error kind, const std::string& message);
// Raises an exception object made by the caller (one with several arguments, or none, or a chosen
// context).
[[noreturn]] SRC_BIND_API void raise_instance(nb::handle exception);
// An AssertionError whose one argument is a TypeError carrying the message, as a failing
// `assert isinstance(v, int), TypeError(message)` raises.
[[noreturn]] SRC_BIND_API void raise_type_assertion(const std::string& message);
// The host packing error (struct.error), fetched once.
[[noreturn]] SRC_BIND_API void raise_struct_error(const char* message);
SRC_BIND_API PyObject* struct_error_type();
// OSError subclass chosen from errno (FileNotFoundError for ENOENT), carrying the file name; a
// plain OSError naming the file for src::files::k_not_regular_file.
[[noreturn]] SRC_BIND_API void raise_from_errno(int error_number, nb::handle filename);
// OSError(error_number, message): the class the host picks for that errno, with our own text.
[[noreturn]] SRC_BIND_API void raise_os_error(int error_number, const std::string& message);
// Sets the host's error without throwing: for an exception translator (nanobind's), which hands the
// error over pending.
SRC_BIND_API void set_pending_error(PyObject* exception_type, const char* message) noexcept;

// `raise exception_type(message) from cause`, for a cause held as an object rather than pending (a
// failure a board recorded earlier); a cause that is no exception is left out.
[[noreturn]] SRC_BIND_API void raise_from_held(PyObject* exception_type, const std::string& message, nb::handle cause);

// Throws when a Python error is pending (after a raw C-API call that failed).
inline void throw_if_error_set() {
    if (PyErr_Occurred()) throw nb::python_error();
}

// Runs `step` where C++ may not throw (a type slot, a C callback): exceptions become the pending
// Python error and the result is null.
template <class F>
PyObject* translate_exceptions(F&& step) noexcept {
    try {
        return step().release().ptr();
    } catch (nb::python_error& e) {
        e.restore();
    } catch (const nb::cast_error& e) {
        PyErr_SetString(PyExc_TypeError, e.what());
    } catch (const std::exception& e) {
        PyErr_SetString(PyExc_RuntimeError, e.what());
    }
    return nullptr;
}

// Owning the new reference a raw C-API call returned, or throwing the pending Python error.
inline nb::object checked(PyObject* result) {
    if (result == nullptr) throw nb::python_error();
    return nb::steal(result);
}

// The status of a raw call that answers -1 on failure (PyList_Append, PyObject_SetItem, …).
inline void checked_status(int status) {
    if (status < 0) throw nb::python_error();
}

// The steps of an __init__ that follow the placement new of `object`: when one raises, the object
// is destroyed again before the error goes on, so the references it took are released (nanobind
// runs no destructor for an instance whose __init__ failed).
template <class T, class Steps>
void finish_construction(T* object, Steps&& steps) {
    try {
        steps();
    } catch (...) {
        object->~T();
        throw;
    }
}

}  // namespace src::bind
