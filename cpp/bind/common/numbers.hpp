// Exact types and numbers: the built-in type tests that refuse subclasses (a bool for an int, numpy
// integers), and the int64 / float values of script numbers with the host's own errors.
#pragma once

#include "bind/common/api.hpp"
#include "bind/common/errors.hpp"

#include <nanobind/nanobind.h>

#include <cstdint>
#include <optional>

namespace src::bind {

namespace nb = nanobind;

inline bool is_exact_int(nb::handle h) noexcept { return PyLong_CheckExact(h.ptr()); }
inline bool is_exact_bytes(nb::handle h) noexcept { return PyBytes_CheckExact(h.ptr()); }
inline bool is_exact_str(nb::handle h) noexcept { return PyUnicode_CheckExact(h.ptr()); }
inline bool is_exact_float(nb::handle h) noexcept { return PyFloat_CheckExact(h.ptr()); }
inline bool is_exact_list(nb::handle h) noexcept { return PyList_CheckExact(h.ptr()); }
inline bool is_exact_tuple(nb::handle h) noexcept { return PyTuple_CheckExact(h.ptr()); }
// Whether operator.index takes the value (int, bool, numpy integers): a number that counts as an index.
inline bool is_index(nb::handle h) noexcept { return PyIndex_Check(h.ptr()); }

// TypeError `argument "name" must be int, not float`; for a subclass of the built-in type (a bool for an
// int) the text adds "(subclasses of int are refused)".
[[noreturn]] SRC_BIND_API void raise_argument_type(const char* name, const char* expected, nb::handle given);
inline void require_exact_int(nb::handle h, const char* name) {
    if (!PyLong_CheckExact(h.ptr())) raise_argument_type(name, "int", h);
}
inline void require_exact_str(nb::handle h, const char* name) {
    if (!PyUnicode_CheckExact(h.ptr())) raise_argument_type(name, "str", h);
}
inline void require_exact_dict(nb::handle h, const char* name) {
    if (!PyDict_CheckExact(h.ptr())) raise_argument_type(name, "dict", h);
}
inline void require_exact_list(nb::handle h, const char* name) {
    if (!PyList_CheckExact(h.ptr())) raise_argument_type(name, "list", h);
}

// True for anything the host counts as a number (int, float, complex, numpy scalars, objects with
// __index__, __int__ or __float__): what a bytes-like assignment refuses as a count of zero bytes.
inline bool is_number(nb::handle h) noexcept { return PyNumber_Check(h.ptr()) == 1; }
// What a failing `assert isinstance(v, int), TypeError(message)` raises, for anything but exactly an
// int: an AssertionError carrying the TypeError.
inline void assert_exact_int(nb::handle h, const char* message) {
    if (!PyLong_CheckExact(h.ptr())) raise_type_assertion(message);
}

// An int's value as int64: false when it does not fit (the caller's range test then fails).
inline bool exact_int64(nb::handle exact_int, std::int64_t& value) {
    int overflow = 0;
    const long long v = PyLong_AsLongLongAndOverflow(exact_int.ptr(), &overflow);
    if (overflow != 0) return false;
    if (v == -1) throw_if_error_set();
    value = static_cast<std::int64_t>(v);
    return true;
}
inline std::optional<std::int64_t> exact_int_value(nb::handle exact_int) {
    std::int64_t v = 0;
    if (!exact_int64(exact_int, v)) return std::nullopt;
    return v;
}

// The value of an argument that must be exactly an int: TypeError naming it otherwise, OverflowError
// "<name> is too large" past int64.
SRC_BIND_API std::int64_t exact_int_argument(nb::handle value, const char* name);

// The value of any object the host accepts as an index (int, bool, numpy integer), as int64;
// nothing when it is an index that does not fit. Raises TypeError for anything else.
SRC_BIND_API std::optional<std::int64_t> converted_index_value(nb::handle h);
inline std::optional<std::int64_t> index_value(nb::handle h) {
    return PyLong_CheckExact(h.ptr()) ? exact_int_value(h) : converted_index_value(h);
}

// operator.index(h): the int an index-like object stands for (TypeError for anything else).
inline nb::object index_object(nb::handle h) {
    const nb::object held = nb::borrow(h);
    return checked(PyNumber_Index(h.ptr()));
}

// An index clamped to the int64 range (for values that are only compared or stored saturated).
SRC_BIND_API std::int64_t saturated_index(nb::handle h);

// Sign and magnitude of any int-like object (operator.index), for the full 64-bit unsigned range.
// Returns false when the object is no index; `fits` tells whether the magnitude fits 64 bits.
SRC_BIND_API bool index_magnitude(nb::handle h, bool& negative, std::uint64_t& magnitude, bool& fits);

// float(x) with the host's errors.
SRC_BIND_API double float_value(nb::handle h);

// TypeError "<name> must be a real number, not <type>" unless isinstance(value, numbers.Real): for
// a value that multiplies a length (a text would repeat itself into a string that long).
SRC_BIND_API void require_real_number(nb::handle value, const char* name);

// The value of an exact float, or of an exact int the host turns into a float without rounding
// (|v| <= 2^53): where the host's arithmetic on such a value is a double's, so C++ may compute it.
// Nothing for anything else (subclasses, numpy scalars, larger ints).
inline std::optional<double> exact_real(nb::handle h) noexcept {
    if (PyFloat_CheckExact(h.ptr())) return PyFloat_AS_DOUBLE(h.ptr());
    if (PyLong_CheckExact(h.ptr())) {
        int overflow = 0;
        const long long v = PyLong_AsLongLongAndOverflow(h.ptr(), &overflow);
        constexpr long long exact = 1LL << 53;
        if (overflow == 0 && v >= -exact && v <= exact) return static_cast<double>(v);
    }
    return std::nullopt;
}

// True when `h` equals the text "little" (anything else, non-text included, means big-endian).
SRC_BIND_API bool is_little_text(nb::handle byteorder);
inline bool is_little(nb::handle byteorder) {
    // Most calls pass the literal (or the default), which the host interns: one pointer test.
    static PyObject* const little = PyUnicode_InternFromString("little");
    static PyObject* const big = PyUnicode_InternFromString("big");
    if (byteorder.ptr() == little) return true;
    if (byteorder.ptr() == big) return false;
    return is_little_text(byteorder);
}

}  // namespace src::bind
