#include "bind/shared/infrastructure/configuration_checks.hpp"

#include "bind/common/toolkit.hpp"

#include <cmath>
#include <optional>

namespace src::bind::configuration {

namespace {

constexpr const char* k_generations[] = {"v3", "v4", "v5", "v6", "v7", "v8", "v9"};
// Below these a value is one in the next larger unit: a rate in GS/s, a period in seconds.
constexpr double k_least_sample_rate = 1e6;
constexpr double k_least_clock_period = 0.1;

// The value as a finite double when it is a real number (numbers.Real, bool excepted); nothing for
// text, other objects, NaN, the infinities and an int too large for a double.
std::optional<double> finite_real(nb::handle value) {
    if (nb::isinstance<nb::bool_>(value) || !is_instance(value, module_attr("numbers", "Real"))) return std::nullopt;
    double number = 0;
    try {
        number = float_value(value);
    } catch (nb::python_error& failure) {
        if (!failure.matches(PyExc_Exception)) throw;
        return std::nullopt;
    }
    if (!std::isfinite(number)) return std::nullopt;
    return number;
}

[[noreturn]] void refuse(const std::string& key, nb::handle value, const std::string& rule) {
    raise_value_error("configuration key " + key + " is " + nb::repr(value).c_str() + ": " + rule);
}

}  // namespace

std::string board_key(nb::handle host, const char* key) { return "boards." + text_of(host) + "." + key; }

void check_generation(nb::handle version) {
    if (nb::isinstance<nb::str>(version))
        for (const char* generation : k_generations)
            if (text_equals(version, generation)) return;
    refuse("version", version,
           "the firmware generation is one of the texts \"v3\", \"v4\", \"v5\", \"v6\", \"v7\", \"v8\", \"v9\"");
}

void check_sample_rate(nb::handle rate, nb::handle host) {
    if (rate.is_none()) return;
    const std::optional<double> number = finite_real(rate);
    if (number && (*number == 0 || *number >= k_least_sample_rate)) return;
    refuse(board_key(host, "samplerate"), rate,
           "the sample rate is a number of samples per second (S/s), at least 1e6, or 0 or absent for the "
           "board's default (a rate in GS/s such as 2.56 is written 2.56e9)");
}

void check_clock_period(nb::handle period, nb::handle host) {
    if (period.is_none()) return;
    const std::optional<double> number = finite_real(period);
    if (number && *number >= k_least_clock_period) return;
    refuse(board_key(host, "period"), period,
           "the ADC clock period is a number of ns, at least 0.1 (4.0 for a 250-MHz clock; a period in "
           "seconds such as 4e-9 is written 4.0)");
}

}  // namespace src::bind::configuration
