// What a forked child may do with objects made before the fork.
//
// A child has only the thread that forked: the threads of its parent (a pool's workers, a capture
// loop, a client's thread) and their waits do not exist in it, though every object they used was
// copied, down to the count of waiters inside a condition variable. So an object made in the parent
// neither joins, waits for nor polls its threads in the child, and a condition variable made there is
// never destroyed in the child (destroying one waits for its waiters, which never come).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>

namespace src::parallel {

// The process an object was made in.
class MadeInProcess {
public:
    MadeInProcess() noexcept;
    // True in a forked child for an object made before the fork.
    bool inherited() const noexcept;

private:
    pid_t pid_;
};

// Gives up a thread object whose thread is not one of this process (made before a fork): it is
// never joined, detached or destroyed, since each of those acts on a thread the process does not have.
void abandon(std::thread& thread) noexcept;

// A std::condition_variable that a forked child never destroys when it was made before the fork.
class Condition {
public:
    Condition() : condition_() {}
    ~Condition() {
        if (!made_.inherited()) condition_.~condition_variable();
    }
    Condition(const Condition&) = delete;
    Condition& operator=(const Condition&) = delete;

    void notify_one() noexcept { condition_.notify_one(); }
    void notify_all() noexcept { condition_.notify_all(); }
    template <class Predicate>
    void wait(std::unique_lock<std::mutex>& lock, Predicate ready) {
        condition_.wait(lock, std::move(ready));
    }
    template <class Rep, class Period>
    std::cv_status wait_for(std::unique_lock<std::mutex>& lock, const std::chrono::duration<Rep, Period>& time) {
        return condition_.wait_for(lock, time);
    }
    template <class Rep, class Period, class Predicate>
    bool wait_for(std::unique_lock<std::mutex>& lock, const std::chrono::duration<Rep, Period>& time,
                  Predicate ready) {
        return condition_.wait_for(lock, time, std::move(ready));
    }
    template <class Clock, class Duration>
    std::cv_status wait_until(std::unique_lock<std::mutex>& lock, const std::chrono::time_point<Clock, Duration>& when) {
        return condition_.wait_until(lock, when);
    }
    template <class Clock, class Duration, class Predicate>
    bool wait_until(std::unique_lock<std::mutex>& lock, const std::chrono::time_point<Clock, Duration>& when,
                    Predicate ready) {
        return condition_.wait_until(lock, when, std::move(ready));
    }

private:
    MadeInProcess made_;
    union {
        std::condition_variable condition_;
    };
};

}  // namespace src::parallel
