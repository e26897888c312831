#include "core/capture/token_queue.hpp"

namespace src::core::capture {

void TokenQueue::put() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ++tokens_;
    }
    ready_.notify_one();
}

bool TokenQueue::take_for(std::chrono::nanoseconds limit) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!ready_.wait_for(lock, limit, [this] { return tokens_ > 0; })) return false;
    --tokens_;
    return true;
}

std::size_t TokenQueue::size() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return tokens_;
}

}  // namespace src::core::capture
