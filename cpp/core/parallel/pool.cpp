#include "core/parallel/pool.hpp"

#include <algorithm>
#if defined(__linux__)
#include <sched.h>
#endif
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <unistd.h>
#include <vector>

namespace src::parallel {

namespace {

// Worker threads kept for the life of the process: starting threads per call costs more than a
// whole image takes to render. One job at a time; a caller that finds the pool busy works alone.
class Pool {
public:
    Pool() : owner_(getpid()), size_(std::min(usable_cores(), 16u)) {}

    ~Pool() {
        // In a forked child the workers do not exist: nothing to stop, nothing to join.
        if (getpid() != owner_) {
            // Never destroyed on purpose: destroying a joinable std::thread would end the child.
            auto orphans = std::make_unique<std::vector<std::thread>>(std::move(threads_));
            orphans.release();
            return;
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        for (auto& t : threads_) t.join();
    }

    std::size_t size() const { return size_; }

    // Runs task(0) … task(parts - 1), part 0 on the caller's thread; false when the pool is busy.
    bool run(std::size_t parts, const std::function<void(std::size_t)>& task) {
        if (getpid() != owner_) return false;
        std::unique_lock<std::mutex> job_lock(job_mutex_, std::try_to_lock);
        if (!job_lock.owns_lock()) return false;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            while (threads_.size() + 1 < size_) threads_.emplace_back([this] { work(); });
            task_ = &task;
            parts_ = parts;
            next_ = 1;
            pending_ = parts - 1;
            failure_ = nullptr;
            ++generation_;
        }
        wake_.notify_all();
        std::exception_ptr own;
        try {
            task(0);
        } catch (...) {
            own = std::current_exception();
        }
        std::unique_lock<std::mutex> lock(mutex_);
        done_.wait(lock, [this] { return pending_ == 0; });
        task_ = nullptr;
        if (own) std::rethrow_exception(own);
        if (failure_) std::rethrow_exception(failure_);
        return true;
    }

private:
    const pid_t owner_;  // the process whose threads these are
    const std::size_t size_;
    std::vector<std::thread> threads_;
    std::mutex job_mutex_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable done_;
    const std::function<void(std::size_t)>* task_ = nullptr;
    std::size_t parts_ = 0;
    std::size_t next_ = 0;
    std::size_t pending_ = 0;
    std::size_t generation_ = 0;
    std::exception_ptr failure_;
    bool stopping_ = false;

    void work() {
        std::size_t seen = 0;
        std::unique_lock<std::mutex> lock(mutex_);
        while (true) {
            wake_.wait(lock, [&] { return stopping_ || (generation_ != seen && next_ < parts_); });
            if (stopping_) return;
            while (next_ < parts_) {
                const std::size_t part = next_++;
                const auto* task = task_;
                lock.unlock();
                std::exception_ptr error;
                try {
                    (*task)(part);
                } catch (...) {
                    error = std::current_exception();
                }
                lock.lock();
                if (error && !failure_) failure_ = error;
                if (--pending_ == 0) done_.notify_all();
            }
            seen = generation_;
        }
    }
};

Pool& pool() {
    static Pool instance;
    return instance;
}

}  // namespace

unsigned usable_cores() {
#if defined(__linux__)
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof(set), &set) == 0) return std::max(1, CPU_COUNT(&set));
#endif
    return std::max(1u, std::thread::hardware_concurrency());
}

void for_ranges(std::size_t count, std::size_t parts, const std::function<void(std::size_t, std::size_t)>& body) {
    if (count == 0) return;
    parts = std::min({parts, pool().size(), count});
    if (parts > 1) {
        const std::size_t chunk = (count + parts - 1) / parts;
        const std::function<void(std::size_t)> task = [&](std::size_t part) {
            const std::size_t begin = std::min(count, part * chunk);
            const std::size_t end = std::min(count, begin + chunk);
            if (begin < end) body(begin, end);
        };
        if (pool().run(parts, task)) return;
    }
    body(0, count);
}

void parallel_for(std::size_t count, std::size_t min_chunk, const std::function<void(std::size_t, std::size_t)>& body) {
    const std::size_t parts = min_chunk == 0 ? 1 : std::max<std::size_t>(1, count / min_chunk);
    for_ranges(count, parts, body);
}

}  // namespace src::parallel
