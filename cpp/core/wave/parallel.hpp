// Splitting one long memory-bound loop over a few threads.
#pragma once

#include <cstddef>
#include <functional>

namespace src::wave {

// Calls body(begin, end) over [0, count) in contiguous chunks, on up to hardware_concurrency
// threads (the caller's thread takes the first chunk). Small jobs run on the caller's thread.
void parallel_for(std::size_t count, std::size_t min_chunk, const std::function<void(std::size_t, std::size_t)>& body);

}  // namespace src::wave
