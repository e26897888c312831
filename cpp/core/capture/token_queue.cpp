/*
 * Counts tokens under a mutex and wakes the receive once its target is reached.
 */
#include "core/capture/token_queue.hpp"

namespace src::core::capture {

void TokenQueue::put() {
    const Clock::time_point now = Clock::now();
    bool wake;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ++tokens_;
        latest_ = now;
        wake = wanted_ != 0 && tokens_ >= wanted_;
    }
    if (wake) reached_.notify_one();
}

std::size_t TokenQueue::wait_for_count(std::size_t wanted, Clock::time_point until, Clock::time_point& latest) {
    std::unique_lock<std::mutex> lock(mutex_);
    // There is one target, so only one thread may wait at a time. Tokens are not consumed: after 2
    // have come, waiting for 3 needs one more.
    wanted_ = wanted;
    reached_.wait_until(lock, until, [&] { return tokens_ >= wanted; });
    wanted_ = 0;
    latest = latest_;
    return tokens_;
}

std::size_t TokenQueue::size() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return tokens_;
}

}  // namespace src::core::capture
