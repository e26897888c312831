// How many workers an ADC batch is worth: the conversion itself runs on the shared pool.
#pragma once

#include "core/parallel/pool.hpp"

#include <algorithm>
#include <cstddef>

namespace src::adc {

// One worker per `bytes_per_worker` of output, at most one per usable core, never more than `items`.
inline unsigned worker_count(std::size_t items, std::size_t work_bytes, std::size_t bytes_per_worker) {
    const unsigned cores = parallel::usable_cores();
    const std::size_t wanted = std::max<std::size_t>(1, work_bytes / bytes_per_worker);
    return static_cast<unsigned>(std::min<std::size_t>({wanted, cores, std::max<std::size_t>(items, 1)}));
}

}  // namespace src::adc
