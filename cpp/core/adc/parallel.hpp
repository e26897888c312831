// Splitting a batch of independent items over the machine's cores.
#pragma once

#include <algorithm>
#if defined(__linux__)
#include <sched.h>
#endif
#include <cstddef>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

namespace src::adc {

// Cores this process may run on (its affinity mask, which a container or taskset narrows).
inline unsigned usable_cores() {
#if defined(__linux__)
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof(set), &set) == 0) return std::max(1, CPU_COUNT(&set));
#endif
    return std::max(1u, std::thread::hardware_concurrency());
}

// Number of workers worth starting for `work_bytes` of output: one per `bytes_per_worker`, at most
// one per core (and never more than `items`).
inline unsigned worker_count(std::size_t items, std::size_t work_bytes, std::size_t bytes_per_worker) {
    const unsigned cores = usable_cores();
    const std::size_t wanted = std::max<std::size_t>(1, work_bytes / bytes_per_worker);
    return static_cast<unsigned>(std::min<std::size_t>({wanted, cores, std::max<std::size_t>(items, 1)}));
}

// Calls body(begin, end) on contiguous ranges of [0, items), one range per worker; the calling
// thread takes the first range, and any range whose thread cannot be started. body must not throw.
template <class Body>
void parallel_ranges(std::size_t items, unsigned workers, const Body& body) {
    if (workers <= 1 || items < 2) {
        body(std::size_t(0), items);
        return;
    }
    const std::size_t step = (items + workers - 1) / workers;
    std::vector<std::thread> threads;
    std::size_t begin = step;
    try {
        threads.reserve(workers - 1);
        for (; begin < items; begin += step) {
            const std::size_t end = std::min(items, begin + step);
            threads.emplace_back([&body, begin, end] { body(begin, end); });
        }
    } catch (const std::system_error&) {
        // Out of threads: what was not handed out is done here.
    } catch (const std::bad_alloc&) {
    }
    body(std::size_t(0), std::min(items, step));
    if (begin < items) body(begin, items);
    for (auto& t : threads) t.join();
}

}  // namespace src::adc
