#include "core/awg/operation_table.hpp"

namespace src::awg {

void normalise_samples(const double* in, double* out, std::size_t count, double factor) noexcept {
    for (std::size_t i = 0; i < count; ++i) {
        const double x = in[i] * factor;
        out[i] = x < -1.0 ? -1.0 : x > 1.0 ? 1.0 : x;
    }
}

}  // namespace src::awg
