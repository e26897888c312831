#include "core/vade/instruction.hpp"

#include <cmath>
#include <stdexcept>

namespace src::vade {

std::int64_t delay_cycles(double quotient) {
    if (std::isnan(quotient)) throw std::invalid_argument("cannot convert float NaN to integer");
    if (std::isinf(quotient)) throw std::overflow_error("cannot convert float infinity to integer");
    // nearbyint under the default rounding mode: nearest, ties to even.
    const double cycles = std::nearbyint(quotient);
    const double limit = static_cast<double>(k_max_delay_instructions) * static_cast<double>(k_max_delay_cycles);
    if (std::fabs(cycles) >= limit)
        throw std::invalid_argument("delay too long: " + std::to_string(cycles) + " cycles need more than " +
                                    std::to_string(k_max_delay_instructions) + " DELAY instructions");
    return static_cast<std::int64_t>(cycles);
}

void append_delay_values(std::int64_t cycles, std::vector<std::int64_t>& values) {
    // A negative count (a negative clock period) would reach the 20-bit field as a long wait.
    if (cycles < 0)
        throw std::invalid_argument("wait of " + std::to_string(cycles) + " cycles: the clock period must be positive");
    // The count is taken from the floating-point quotient, truncated toward zero.
    const auto n = static_cast<std::int64_t>(static_cast<double>(cycles) / static_cast<double>(k_max_delay_cycles));
    for (std::int64_t i = 0; i <= n; ++i) {
        const std::int64_t remaining = cycles - k_max_delay_cycles * i;
        values.push_back(remaining < k_max_delay_cycles ? remaining : k_max_delay_cycles);
    }
}

}  // namespace src::vade
