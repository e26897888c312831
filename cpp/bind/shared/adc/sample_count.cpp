/*
 * Computes with Python numbers how many samples a request covers; the sign checks of the three
 * arguments are a separate call, and requested_samples itself tests only samplerate's type and the
 * final length.
 */
#include "bind/shared/adc/sample_count.hpp"

#include "bind/common/toolkit.hpp"

#include <cstdint>
#include <string>

namespace src::bind::adc {

namespace {

void require_not_negative(nb::handle value, const char* name) {
    if (value < nb::int_(0)) raise_value_error(std::string(name) + " must not be negative");
}

}  // namespace

void check_sample_arguments(nb::handle trig_count, nb::handle width, nb::handle n) {
    require_not_negative(trig_count, "trig_count");
    require_not_negative(width, "width");
    require_not_negative(n, "n");
}

std::size_t requested_samples(nb::handle samplerate, nb::handle trig_count, nb::handle width, nb::handle n,
                              bool ceiling) {
    // A text would repeat itself into a string of the requested length.
    require_real_number(samplerate, "samplerate");
    nb::object ceil = module_attr("math", "ceil");
    // With trig_count 5, n 2, width 3 and samplerate 1.5, ceil(2.5) is 3 and the product 13.5: 14
    // values with `ceiling`, 13 without.
    nb::object values = ceil(trig_count / n) * width * samplerate;
    nb::object length = ceiling ? ceil(values) : nb::int_(values);
    if (length < nb::int_(0)) raise_value_error("the requested length is negative");
    const std::optional<std::int64_t> count = index_value(length);
    return count ? static_cast<std::size_t>(*count) : SIZE_MAX;
}

}  // namespace src::bind::adc
