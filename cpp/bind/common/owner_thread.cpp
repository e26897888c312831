#include "bind/common/owner_thread.hpp"

#include "bind/common/toolkit.hpp"
#include "bind/common/interpreter_exit.hpp"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <mutex>
#include <utility>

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

struct OwnerThread::Task {
    std::function<nb::object()> job;
    std::shared_ptr<Outcome> outcome;
};

struct OwnerThread::Shared {
    explicit Shared(std::function<void(int)> idle_step) : idle(std::move(idle_step)) {}
    ~Shared() {
        if (wake_fd >= 0) ::close(wake_fd);
    }
    Shared(const Shared&) = delete;
    Shared& operator=(const Shared&) = delete;

    void signal_wake() noexcept;
    bool next_task(Task& task);

    std::function<void(int)> idle;  // used by the thread only
    int wake_fd = -1;
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<Task> tasks;
    std::function<void()> last;
    bool stopping = false;
};

OwnerThread::OwnerThread(Key key, std::function<void(int)> idle)
    : ExitStoppable(key, ExitStage::before_close), shared_(std::make_shared<Shared>(std::move(idle))) {
    if (shared_->idle) {
        shared_->wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (shared_->wake_fd < 0) raise_from_errno(errno, nb::str("eventfd"));
    }
    thread_ = std::thread(run, shared_);
}

OwnerThread::~OwnerThread() { stop(); }

void OwnerThread::Shared::signal_wake() noexcept {
    wake.notify_one();
    if (wake_fd >= 0) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto written = ::write(wake_fd, &one, sizeof one);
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
    std::lock_guard<std::mutex> lock(shared_->mutex);
    return shared_->stopping;
}

nb::object OwnerThread::call(std::function<nb::object()> job, double timeout) {
    auto outcome = std::make_shared<Outcome>();
    {
        std::lock_guard<std::mutex> lock(shared_->mutex);
        if (shared_->stopping) raise_os_error(EBADF, "the transport is closed (its client's thread has ended)");
        shared_->tasks.push_back(Task{std::move(job), outcome});
    }
    shared_->signal_wake();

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
        std::lock_guard<std::mutex> lock(shared_->mutex);
        if (shared_->stopping) return;
        shared_->stopping = true;
        shared_->last = std::move(last);
    }
    leave_exit_registry();
    shared_->signal_wake();
    if (std::this_thread::get_id() == thread_.get_id()) {
        thread_.detach();  // stopped from one of its own jobs: it ends after that job
        return;
    }
    ScriptWait unlocked;
    thread_.join();
}

// The next call to run, waiting for one with the GIL released, or in the idle step; false once
// the thread is stopping and no call is left.
bool OwnerThread::Shared::next_task(Task& task) {
    for (;;) {
        if (idle) {
            {
                std::lock_guard<std::mutex> lock(mutex);
                if (!tasks.empty()) break;
                if (stopping) return false;
            }
            try {
                idle(wake_fd);
            } catch (nb::python_error& e) {
                e.discard_as_unraisable("while waiting for calls");
            }
            std::uint64_t count = 0;
            [[maybe_unused]] const auto read = ::read(wake_fd, &count, sizeof count);
        } else {
            ScriptWait unlocked;
            std::unique_lock<std::mutex> lock(mutex);
            wake.wait(lock, [&] { return stopping || !tasks.empty(); });
            if (tasks.empty()) return false;
            break;
        }
    }
    std::lock_guard<std::mutex> lock(mutex);
    task = std::move(tasks.front());
    tasks.pop_front();
    return true;
}

void OwnerThread::run(const std::shared_ptr<Shared>& shared) {
    AwaitedAtExit awaited;       // the exit hook stops this thread and waits for it
    nb::gil_scoped_acquire gil;  // one thread state for the thread's whole life
    for (;;) {
        Task task;
        if (!shared->next_task(task)) break;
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
        std::lock_guard<std::mutex> lock(shared->mutex);
        last.swap(shared->last);
    }
    if (last) {
        try {
            last();
        } catch (nb::python_error& e) {
            e.discard_as_unraisable("while closing a client");
        } catch (...) {
        }
    }
    shared->idle = nullptr;  // what it holds goes with the GIL, also when this thread has the last share
}

}  // namespace src::bind
