/*
 * Reads Python numbers into C++ integers and doubles, and raises the host's errors for values of
 * the wrong type. Index-like objects first become a Python int through PyNumber_Index; each reader
 * then decides what an int beyond 64 bits means: no value, a clamped limit, a flag or an
 * OverflowError. The C API returns -1 both as a value and as its error mark, so a pending error is
 * looked for whenever -1 comes back.
 */
#include "bind/common/numbers.hpp"
#include "bind/common/objects.hpp"

namespace src::bind {

void raise_argument_type(const char* name, const char* expected, nb::handle given) {
    std::string message = std::string("argument \"") + name + "\" must be " + expected + ", not " + class_name(given);
    // A subclass of the built-in type asked for (a bool for an int) is refused too: the text says so.
    PyObject* builtin = PyDict_GetItemString(PyEval_GetBuiltins(), expected);
    // A bool given for "int" is an instance of int, so the text ends with "(subclasses of int are
    // refused)". A name that is no built-in type just goes without the suffix.
    if (builtin != nullptr && PyType_Check(builtin) &&
        PyObject_TypeCheck(given.ptr(), reinterpret_cast<PyTypeObject*>(builtin)))
        message += std::string(" (subclasses of ") + expected + " are refused)";
    raise(PyExc_TypeError, message);
}

std::optional<std::int64_t> converted_index_value(nb::handle h) {
    const nb::object held = nb::borrow(h);
    return exact_int_value(checked(PyNumber_Index(h.ptr())));
}

std::int64_t saturated_index(nb::handle h) {
    const nb::object held = nb::borrow(h);
    nb::object index = PyLong_Check(h.ptr()) ? nb::borrow(h) : checked(PyNumber_Index(h.ptr()));
    int overflow = 0;
    const long long v = PyLong_AsLongLongAndOverflow(index.ptr(), &overflow);
    // The overflow flag carries the sign, so 2**70 becomes INT64_MAX and -2**70 becomes INT64_MIN.
    if (overflow > 0) return INT64_MAX;
    if (overflow < 0) return INT64_MIN;
    if (v == -1) throw_if_error_set();
    return v;
}

bool index_magnitude(nb::handle h, bool& negative, std::uint64_t& magnitude, bool& fits) {
    if (!PyIndex_Check(h.ptr())) return false;
    const nb::object held = nb::borrow(h);
    nb::object index = checked(PyNumber_Index(h.ptr()));
    int overflow = 0;
    const long long v = PyLong_AsLongLongAndOverflow(index.ptr(), &overflow);
    if (v == -1 && overflow == 0) throw_if_error_set();
    if (overflow == 0) {
        negative = v < 0;
        // Negating INT64_MIN directly would overflow. Adding 1 first gives 2^63 - 1 after
        // negation, and the final 1 is added unsigned to reach 2^63; -5 goes through 4 to 5.
        magnitude = negative ? static_cast<std::uint64_t>(-(v + 1)) + 1 : static_cast<std::uint64_t>(v);
        fits = true;
        return true;
    }
    negative = overflow < 0;
    if (negative) {
        fits = false;
        magnitude = 0;
        return true;
    }
    // Only values above INT64_MAX get here; those up to 2^64 - 1 still fit.
    const unsigned long long u = PyLong_AsUnsignedLongLong(index.ptr());
    if (u == static_cast<unsigned long long>(-1) && PyErr_Occurred()) {
        // Being too large is reported through fits, so the pending OverflowError must not reach
        // the caller.
        PyErr_Clear();
        fits = false;
        magnitude = 0;
    } else {
        fits = true;
        magnitude = u;
    }
    return true;
}

std::int64_t exact_int_argument(nb::handle value, const char* name) {
    require_exact_int(value, name);
    const auto v = exact_int_value(value);
    if (!v) raise(PyExc_OverflowError, std::string(name) + " is too large");
    return *v;
}

void require_real_number(nb::handle value, const char* name) {
    const nb::object held = nb::borrow(value);
    // Goes by numbers.Real, so a bool or a float passes while a str or a complex does not.
    if (!is_instance(value, module_attr("numbers", "Real")))
        raise(PyExc_TypeError, std::string(name) + " must be a real number, not " + class_name(value));
}

double float_value(nb::handle h) {
    const nb::object held = nb::borrow(h);
    const double v = PyFloat_AsDouble(h.ptr());
    if (v == -1.0) throw_if_error_set();
    return v;
}

bool is_little_text(nb::handle byteorder) {
    if (!PyUnicode_Check(byteorder.ptr())) return false;
    return PyUnicode_CompareWithASCIIString(byteorder.ptr(), "little") == 0;
}

}  // namespace src::bind
