// The control queue of one receive: the capture thread adds one token per frame it stores for the
// receive, and the receive counts them. A token carries nothing, so the queue is a count with the
// time of the latest token; the receive is woken only when the count it waits for is reached, and
// otherwise looks at the count when its own wait ends, so a burst costs the capture thread no
// wake-up per frame.
#pragma once

#include "core/parallel/fork.hpp"

#include <chrono>
#include <cstddef>
#include <mutex>

namespace src::core::capture {

class TokenQueue {
public:
    using Clock = std::chrono::steady_clock;

    // Adds one token (never blocks on the receive).
    void put();

    // Waits until `wanted` tokens have come in all, or `until`; returns the count then, and the time
    // of the latest token through `latest` (the time the queue was made when none came yet).
    std::size_t wait_for_count(std::size_t wanted, Clock::time_point until, Clock::time_point& latest);

    std::size_t size() const;

private:
    mutable std::mutex mutex_;
    src::parallel::Condition reached_;
    std::size_t tokens_ = 0;
    std::size_t wanted_ = 0;  // the count the receive sleeps for; 0 while it does not sleep
    Clock::time_point latest_ = Clock::now();
};

}  // namespace src::core::capture
