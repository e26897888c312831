/*
 * Cuts [0, count) into contiguous chunks of one size, the last ones shorter or empty, runs the
 * first on the calling thread and the others on threads started for this call, then joins them all
 * before rethrowing the failure of the lowest-numbered chunk that threw.
 */
#include "core/wave/parallel.hpp"

#include <algorithm>
#include <exception>
#include <thread>
#include <vector>

namespace src::wave {

void parallel_for(std::size_t count, std::size_t min_chunk, const std::function<void(std::size_t, std::size_t)>& body) {
    const std::size_t hardware = std::max(1u, std::thread::hardware_concurrency());
    const std::size_t by_size = min_chunk == 0 ? hardware : std::max<std::size_t>(1, count / min_chunk);
    const std::size_t workers = std::min<std::size_t>({hardware, by_size, 16});
    if (workers <= 1) {
        if (count > 0) body(0, count);
        return;
    }
    // Rounding up can leave late workers nothing: 17 items on 16 workers give chunks of 2, so
    // worker 9 is clamped to the empty range [17, 17) and skips body.
    const std::size_t chunk = (count + workers - 1) / workers;
    std::vector<std::thread> threads;
    std::vector<std::exception_ptr> failures(workers);
    threads.reserve(workers - 1);
    for (std::size_t w = 1; w < workers; ++w) {
        const std::size_t begin = std::min(count, w * chunk);
        const std::size_t end = std::min(count, begin + chunk);
        threads.emplace_back([&, w, begin, end] {
            try {
                if (begin < end) body(begin, end);
            } catch (...) {
                failures[w] = std::current_exception();
            }
        });
    }
    try {
        body(0, std::min(count, chunk));
    } catch (...) {
        failures[0] = std::current_exception();
    }
    for (auto& t : threads) t.join();
    for (auto& f : failures)
        if (f) std::rethrow_exception(f);
}

}  // namespace src::wave
