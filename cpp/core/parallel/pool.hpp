// Splitting one long memory-bound loop over the cores this process may use.
#pragma once

#include <cstddef>
#include <functional>

namespace src::parallel {

// Cores this process may run on (its affinity mask, which a container or taskset narrows).
unsigned usable_cores();

// Calls body(begin, end) over [0, count) in at most `parts` contiguous ranges, on a pool of worker
// threads kept for the life of the process (the caller's thread takes the first range). With one
// part, or while another caller has the pool, everything runs on the caller's thread. An exception
// thrown by body is rethrown here after every range has finished.
void for_ranges(std::size_t count, std::size_t parts, const std::function<void(std::size_t, std::size_t)>& body);

// for_ranges with ranges of at least `min_chunk` items (min_chunk 0: one range).
void parallel_for(std::size_t count, std::size_t min_chunk, const std::function<void(std::size_t, std::size_t)>& body);

}  // namespace src::parallel
