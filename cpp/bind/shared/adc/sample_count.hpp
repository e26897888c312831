// How many values the sample parsers (AvgData, RawData) cut from a batch, shared with the board
// that parses averaged results as they are received.
#pragma once

#include "bind/common/api.hpp"

#include <nanobind/nanobind.h>

#include <cstddef>

namespace src::bind::adc {

namespace nb = nanobind;

// ValueError naming the first of trig_count, width and n that is negative.
SRC_BIND_API void check_sample_arguments(nb::handle trig_count, nb::handle width, nb::handle n);

// ceil(trig_count / n) × width × samplerate with the host's arithmetic (and its errors: n of 0
// divides by zero), made whole by the ceiling or by truncation toward zero, as a count of values:
// past int64 it is "more than any batch" (SIZE_MAX); ValueError when negative, TypeError for a
// samplerate that is no real number.
SRC_BIND_API std::size_t requested_samples(nb::handle samplerate, nb::handle trig_count, nb::handle width,
                                           nb::handle n, bool ceiling);

}  // namespace src::bind::adc
