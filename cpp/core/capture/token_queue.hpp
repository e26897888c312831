// The control queue of one receive: the capture thread adds one token per frame it stores for the
// receive, and the receive takes them one by one. A token carries nothing, so the queue is a count.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace src::core::capture {

class TokenQueue {
public:
    // Adds one token and wakes a waiting taker. Never blocks on the taker.
    void put();

    // Takes one token, waiting at most `limit`; false when none came in time.
    bool take_for(std::chrono::nanoseconds limit);

    std::size_t size() const;

private:
    mutable std::mutex mutex_;
    std::condition_variable ready_;
    std::size_t tokens_ = 0;
};

}  // namespace src::core::capture
