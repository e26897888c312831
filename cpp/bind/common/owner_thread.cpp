#include "bind/common/owner_thread.hpp"

#include "bind/common/toolkit.hpp"
#include "bind/common/interpreter_exit.hpp"
#include "core/parallel/fork.hpp"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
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
    src::parallel::Condition done_signal;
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
    void serve(Task& task);
    void finish();

    std::function<void(int)> idle;  // used by the thread only
    int wake_fd = -1;
    std::mutex mutex;
    src::parallel::Condition wake;
    std::deque<Task> tasks;
    std::function<void()> last;
    bool stopping = false;
    bool finished = false;  // the thread has left its loop and its last step
    src::parallel::Condition ended;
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

void OwnerThread::stop_at_exit(ExitBudget& budget) noexcept {
    if (!begin_stop({})) return;
    bool finished = wait_finished(ExitBudget::k_look);
    while (!finished && !budget.spent()) finished = wait_finished(ExitBudget::k_look);
    if (!finished) {
        thread_.detach();  // given up: it parks once the interpreter finalises
        return;
    }
    try {
        ScriptWait unlocked;
        thread_.join();
    } catch (...) {
        // Only a failed join can end up here; the thread is then left to the process's end.
    }
}

bool OwnerThread::stopped() const {
    if (made_.inherited()) return true;
    std::lock_guard<std::mutex> lock(shared_->mutex);
    return shared_->stopping;
}

bool OwnerThread::wait_finished(std::chrono::milliseconds limit) {
    ScriptWait unlocked;
    std::unique_lock<std::mutex> lock(shared_->mutex);
    return shared_->ended.wait_for(lock, limit, [this] { return shared_->finished; });
}

nb::object OwnerThread::call(std::function<nb::object()> job, double timeout) {
    if (made_.inherited()) raise_os_error(EBADF, "the transport's client thread belongs to the process it was made in");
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

// Marks the thread stopping with its last step and wakes it; false when it was stopped already.
bool OwnerThread::begin_stop(std::function<void()> last) {
    {
        std::lock_guard<std::mutex> lock(shared_->mutex);
        if (shared_->stopping) return false;
        shared_->stopping = true;
        shared_->last = std::move(last);
    }
    leave_exit_registry();
    shared_->signal_wake();
    return true;
}

void OwnerThread::stop(std::function<void()> last) {
    if (made_.inherited()) {
        parallel::abandon(thread_);  // a forked child: the thread is the parent's
        return;
    }
    if (!begin_stop(std::move(last))) return;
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
                report_ignored(e, "while waiting for calls");
            } catch (...) {
                park_if_thread_ended();
                throw;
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

// Runs one call's job and hands its outcome to the caller. The job is script code on a thread
// that the interpreter may end (one the exit hook gave up): it then parks here.
void OwnerThread::Shared::serve(Task& task) {
    nb::object value;
    std::exception_ptr error;
    try {
        value = task.job();
    } catch (...) {
        park_if_thread_ended();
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

void OwnerThread::Shared::finish() {
    std::function<void()> last_step;
    {
        std::lock_guard<std::mutex> lock(mutex);
        last_step.swap(last);
    }
    if (last_step) {
        try {
            last_step();
        } catch (nb::python_error& e) {
            report_ignored(e, "while closing a client");
        } catch (...) {
            park_if_thread_ended();
        }
    }
    idle = nullptr;  // what it holds goes with the GIL, also when this thread has the last share
    std::lock_guard<std::mutex> lock(mutex);
    finished = true;
    ended.notify_all();
}

void OwnerThread::run(const std::shared_ptr<Shared>& shared) {
    AwaitedAtExit awaited;  // the exit hook stops this thread and waits for it
    GilTaken gil;           // one thread state for the thread's whole life
    for (;;) {
        Task task;
        if (!shared->next_task(task)) break;
        shared->serve(task);
    }
    shared->finish();
}

}  // namespace src::bind
