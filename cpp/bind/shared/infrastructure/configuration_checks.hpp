// Checks of the configuration values a board reads, made where it reads them and before anything is
// sent: a value that cannot be right (a rate in GS/s, a period in seconds, a generation nobody
// makes) raises ValueError naming the configuration key, the value and the unit the key takes,
// instead of ending later in a wrong packet and a receive that waits out its time-out.
#pragma once

#include "bind/common/api.hpp"

#include <nanobind/nanobind.h>

#include <string>

namespace src::bind::configuration {

namespace nb = nanobind;

// `version`: one of the generations "v3" … "v9" (text).
SRC_BIND_API void check_generation(nb::handle version);

// boards.<host>.samplerate: None or 0 (the board's default), or a number of samples per second of
// at least 1e6. Text, a negative or non-finite value, and a positive one below 1e6 (a rate in GS/s)
// are refused.
SRC_BIND_API void check_sample_rate(nb::handle rate, nb::handle host);

// boards.<host>.period, when set: the ADC clock period, a number of ns of at least 0.1. Text, a
// value of 0 or less, a non-finite one and one below 0.1 (a period in seconds) are refused.
SRC_BIND_API void check_clock_period(nb::handle period, nb::handle host);

// "boards.<host>.<key>", the name of a per-board configuration key.
SRC_BIND_API std::string board_key(nb::handle host, const char* key);

}  // namespace src::bind::configuration
