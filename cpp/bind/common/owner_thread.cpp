#include "bind/common/owner_thread.hpp"

#include "bind/common/toolkit.hpp"
#include "bind/common/interpreter_exit.hpp"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>

namespace src::bind {

namespace nb = nanobind;

// What a call waits for. Its Python object is released with the GIL held: by the caller after the
// wait, or by the thread when the caller has given up.
struct OwnerThread::Outcome {
    std::mutex mutex;
    std::condition_variable done_signal;
    bool done = false;
    nb::object value;
    std::exception_ptr error;
};

OwnerThread::OwnerThread(std::function<void(int)> idle)
    : ExitStoppable(ExitStage::before_close), idle_(std::move(idle)) {
    if (idle_) {
        wake_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (wake_fd_ < 0) raise_from_errno(errno, nb::str("eventfd"));
    }
    thread_ = std::thread([this] { run(); });
}

OwnerThread::~OwnerThread() {
    stop();
    if (wake_fd_ >= 0) ::close(wake_fd_);
}

void OwnerThread::signal_wake() noexcept {
    wake_.notify_one();
    if (wake_fd_ >= 0) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto written = ::write(wake_fd_, &one, sizeof one);
    }
}

void OwnerThread::stop_at_exit() noexcept {
    try {
        stop();
    } catch (...) {
        // Only a failed join can end up here; the thread is then left to the process's end.
    }
}

bool OwnerThread::stopped() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return stopping_;
}

nb::object OwnerThread::call(std::function<nb::object()> job, double timeout) {
    auto outcome = std::make_shared<Outcome>();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stopping_) raise_os_error(EBADF, "the transport is closed (its client's thread has ended)");
        tasks_.push_back(Task{std::move(job), outcome});
    }
    signal_wake();

    bool done = false;
    {
        ScriptWait unlocked;  // no way back into an interpreter that is exiting
        std::unique_lock<std::mutex> lock(outcome->mutex);
        done = outcome->done_signal.wait_for(lock, std::chrono::duration<double>(timeout),
                                             [&] { return outcome->done; });
    }
    if (!done) raise(PyExc_TimeoutError, "no answer from the client's thread");
    if (outcome->error) std::rethrow_exception(outcome->error);
    return std::move(outcome->value);
}

void OwnerThread::stop(std::function<void()> last) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stopping_) return;
        stopping_ = true;
        last_ = std::move(last);
    }
    leave_exit_registry();
    signal_wake();
    if (std::this_thread::get_id() == thread_.get_id()) {
        thread_.detach();  // stopped from one of its own jobs: it ends after that job
        return;
    }
    ScriptWait unlocked;
    thread_.join();
}

// The next call to run, waiting for one with the GIL released, or in the idle step; false once
// the thread is stopping and no call is left.
bool OwnerThread::next_task(Task& task) {
    for (;;) {
        if (idle_) {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                if (!tasks_.empty()) break;
                if (stopping_) return false;
            }
            try {
                idle_(wake_fd_);
            } catch (nb::python_error& e) {
                e.discard_as_unraisable("while waiting for calls");
            }
            std::uint64_t count = 0;
            [[maybe_unused]] const auto read = ::read(wake_fd_, &count, sizeof count);
        } else {
            nb::gil_scoped_release unlocked;
            std::unique_lock<std::mutex> lock(mutex_);
            wake_.wait(lock, [&] { return stopping_ || !tasks_.empty(); });
            if (tasks_.empty()) return false;
            break;
        }
    }
    std::lock_guard<std::mutex> lock(mutex_);
    task = std::move(tasks_.front());
    tasks_.pop_front();
    return true;
}

void OwnerThread::run() {
    nb::gil_scoped_acquire gil;  // one thread state for the thread's whole life
    for (;;) {
        Task task;
        if (!next_task(task)) break;
        nb::object value;
        std::exception_ptr error;
        try {
            value = task.job();
        } catch (...) {
            error = std::current_exception();
        }
        {
            std::lock_guard<std::mutex> lock(task.outcome->mutex);
            task.outcome->value = std::move(value);
            task.outcome->error = error;
            task.outcome->done = true;
        }
        task.outcome->done_signal.notify_one();
        task = Task{};  // released here, with the GIL
    }
    std::function<void()> last;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        last.swap(last_);
    }
    if (last) {
        try {
            last();
        } catch (nb::python_error& e) {
            e.discard_as_unraisable("while closing a client");
        } catch (...) {
        }
    }
}

}  // namespace src::bind
