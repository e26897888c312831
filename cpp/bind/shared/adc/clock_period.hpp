// The ADC clock period an acquisition converts its times with, shared by the board class and the
// facade's window planning.
#pragma once

#include "bind/common/api.hpp"

#include <nanobind/nanobind.h>

namespace src::bind::adc {

namespace nb = nanobind;

// `period`, owned. A "v5" board takes its period from the configuration, so None there means the key
// is missing, and a value that is no period in ns (text, 0, one in seconds) is a wrong key: either
// is a ValueError naming boards.<host>.period, before anything is sent. Elsewhere the period is the
// script's own argument and is returned as it is.
SRC_BIND_API nb::object clock_period(nb::handle period, nb::handle version, nb::handle host);

}  // namespace src::bind::adc
