#include "core/awg/operation_table.hpp"

#include "core/parallel/pool.hpp"

namespace src::awg {

namespace {
// Below this many samples a second thread costs more than it saves.
constexpr std::size_t k_min_chunk = 1 << 18;
}  // namespace

void normalise_samples(const double* in, double* out, std::size_t count, double factor) {
    parallel::parallel_for(count, k_min_chunk, [=](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) {
            const double x = in[i] * factor;
            out[i] = x < -1.0 ? -1.0 : x > 1.0 ? 1.0 : x;
        }
    });
}

}  // namespace src::awg
