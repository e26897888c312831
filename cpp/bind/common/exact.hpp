// Exact-kind tests at the script-facing surface.
//
// Where an operation takes "an integer" it means exactly the host's int: bool, numpy integers,
// floats and int subclasses are refused. These tests are PyLong_CheckExact, not nanobind's
// noconvert (which would let bool through).
#pragma once

#include "bind/common/api.hpp"

#include <nanobind/nanobind.h>

#include <cstdint>
#include <optional>

namespace src::bind {

namespace nb = nanobind;

inline bool is_exact_int(nb::handle h) noexcept { return PyLong_CheckExact(h.ptr()); }
inline bool is_exact_bytes(nb::handle h) noexcept { return PyBytes_CheckExact(h.ptr()); }
inline bool is_exact_str(nb::handle h) noexcept { return PyUnicode_CheckExact(h.ptr()); }

// An int's value as int64, or nothing when it does not fit (the caller's range test then fails).
SRC_BIND_API std::optional<std::int64_t> exact_int_value(nb::handle exact_int);

// The value of any object the host accepts as an index (int, bool, numpy integer), as int64;
// nothing when it is an index that does not fit. Raises TypeError for anything else.
SRC_BIND_API std::optional<std::int64_t> index_value(nb::handle h);

// Sign and magnitude of any int-like object (operator.index), for the full 64-bit unsigned range.
// Returns false when the object is no index; `fits` tells whether the magnitude fits 64 bits.
SRC_BIND_API bool index_magnitude(nb::handle h, bool& negative, std::uint64_t& magnitude, bool& fits);

// True when `h` equals the text "little" (anything else, non-text included, means big-endian).
SRC_BIND_API bool is_little(nb::handle byteorder);

}  // namespace src::bind
