#include "core/parallel/pool.hpp"

#include "core/parallel/fork.hpp"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#if defined(__linux__)
#include <sched.h>
#endif
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace src::parallel {

namespace {

// Worker threads kept for the life of the process: starting threads per call costs more than a
// whole image takes to render. One job at a time; a caller that finds the pool busy works alone.
// A pool is never destroyed: its workers end with the process, and a forked child, which has none
// of them, leaves its parent's pool alone and makes a pool of its own.
class Pool {
public:
    Pool() : size_(std::min(usable_cores(), 16u)) {}

    std::size_t size() const { return size_; }

    // Runs task(0) … task(parts - 1), part 0 on the caller's thread; false when the pool is busy.
    bool run(std::size_t parts, const std::function<void(std::size_t)>& task) {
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
    const std::size_t size_;
    std::vector<std::thread> threads_;
    std::mutex job_mutex_;
    std::mutex mutex_;
    Condition wake_;
    Condition done_;
    const std::function<void(std::size_t)>* task_ = nullptr;
    std::size_t parts_ = 0;
    std::size_t next_ = 0;
    std::size_t pending_ = 0;
    std::size_t generation_ = 0;
    std::exception_ptr failure_;

    void work() {
        std::size_t seen = 0;
        std::unique_lock<std::mutex> lock(mutex_);
        while (true) {
            wake_.wait(lock, [&] { return generation_ != seen && next_ < parts_; });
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

// The pool of this process, made at first use.
std::atomic<Pool*> g_pool{nullptr};

Pool& pool() {
    if (Pool* current = g_pool.load(std::memory_order_acquire)) return *current;
    auto made = std::make_unique<Pool>();
    Pool* expected = nullptr;
    if (g_pool.compare_exchange_strong(expected, made.get(), std::memory_order_acq_rel)) return *made.release();
    return *expected;  // another thread made it first
}

// In a forked child, right after the fork: the parent's pool (its workers, its locks, the waiters
// its condition variables count) is no pool of this process.
void forget_pool_after_fork() noexcept { g_pool.store(nullptr, std::memory_order_release); }

[[maybe_unused]] const int g_fork_handler = pthread_atfork(nullptr, nullptr, forget_pool_after_fork);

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
