/*
 * Returns the clock period as an owned object; only a "v5" board has it checked, first for None
 * and then by the configuration's rules.
 */
#include "bind/shared/adc/clock_period.hpp"

#include "bind/common/toolkit.hpp"
#include "bind/shared/infrastructure/configuration_checks.hpp"

namespace src::bind::adc {

nb::object clock_period(nb::handle period, nb::handle version, nb::handle host) {
    nb::object held = nb::borrow(period);
    if (!text_equals(version, "v5")) return held;
    if (held.is_none()) {
        const std::string name = text_of(host);
        raise_value_error("board " + name + " has no ADC clock period: a \"v5\" board takes it from the "
                          "configuration key boards." + name + ".period (ns), which is not set");
    }
    // Runs after the None test, so a missing key gets its own message.
    configuration::check_clock_period(held, host);
    return held;
}

}  // namespace src::bind::adc
