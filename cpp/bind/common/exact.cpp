/*
 * Reads host integers into fixed-width C++ values and recognises the little-endian marker. A
 * number too large for the target is an ordinary answer (nothing, or fits = false), while an error
 * raised by the object's own __index__ is thrown.
 */
#include "bind/common/exact.hpp"

#include "bind/common/errors.hpp"

namespace src::bind {

std::optional<std::int64_t> exact_int_value(nb::handle exact_int) {
    int overflow = 0;
    const long long v = PyLong_AsLongLongAndOverflow(exact_int.ptr(), &overflow);
    if (overflow != 0) return std::nullopt;
    // -1 is both a real value and the failure mark, so only a pending error tells them apart.
    if (v == -1) throw_if_error_set();
    return static_cast<std::int64_t>(v);
}

std::optional<std::int64_t> index_value(nb::handle h) {
    nb::object index = nb::steal(PyNumber_Index(h.ptr()));
    if (!index.is_valid()) throw nb::python_error();
    return exact_int_value(index);
}

bool index_magnitude(nb::handle h, bool& negative, std::uint64_t& magnitude, bool& fits) {
    if (!PyIndex_Check(h.ptr())) return false;
    nb::object index = nb::steal(PyNumber_Index(h.ptr()));
    if (!index.is_valid()) throw nb::python_error();
    int overflow = 0;
    const long long v = PyLong_AsLongLongAndOverflow(index.ptr(), &overflow);
    if (v == -1 && overflow == 0) throw_if_error_set();
    if (overflow == 0) {
        negative = v < 0;
        // Negating the lowest int64 directly would overflow. Adding 1 first avoids that: -5 gives
        // 4 + 1 = 5, and -2^63 gives (2^63 - 1) + 1 = 2^63.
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
    // Only values from 2^63 up get here. Those up to 2^64 - 1 convert; 2^64 and above raise
    // OverflowError, which is cleared and reported through fits. The largest value equals the
    // failure mark, hence the second test.
    const unsigned long long u = PyLong_AsUnsignedLongLong(index.ptr());
    if (u == static_cast<unsigned long long>(-1) && PyErr_Occurred()) {
        PyErr_Clear();
        fits = false;
        magnitude = 0;
    } else {
        fits = true;
        magnitude = u;
    }
    return true;
}

bool is_little(nb::handle byteorder) {
    if (!PyUnicode_Check(byteorder.ptr())) return false;
    return PyUnicode_CompareWithASCIIString(byteorder.ptr(), "little") == 0;
}

}  // namespace src::bind
