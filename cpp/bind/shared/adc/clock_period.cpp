#include "bind/shared/adc/clock_period.hpp"

#include "bind/common/toolkit.hpp"

namespace src::bind::adc {

nb::object clock_period(nb::handle period, nb::handle version, nb::handle host) {
    nb::object held = nb::borrow(period);
    if (held.is_none() && text_equals(version, "v5")) {
        const std::string name = text_of(host);
        raise_value_error("board " + name + " has no ADC clock period: a \"v5\" board takes it from the "
                          "configuration key boards." + name + ".period (ns), which is not set");
    }
    return held;
}

}  // namespace src::bind::adc
