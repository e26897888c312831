// A Python thread of our own for objects that must only be used on the thread that made them (the
// RPC library's client runs its event loop on its creating thread). Calls from any thread are
// handed to it and waited for with the GIL released; the thread keeps one Python thread state for
// its whole life, so thread-local state of such libraries survives between calls.
//
// A library with an event loop of its own (the RPC library's) should keep running that loop while
// the thread has nothing to do, or it misses the events that arrive meanwhile: give such an owner
// an `idle` step. It runs with the GIL whenever no call is waiting and must block in the library's
// loop until the wake-up descriptor it is given is readable or a short time has passed.
//
// Threads still running when the interpreter exits are stopped by the package's exit hook, before
// finalisation and before the hook closes Python to our other threads, so none of them calls into
// Python after it and their last jobs still run; one whose job runs past the hook's budget is given
// up and parks once the interpreter finalises.
#pragma once

#include "bind/common/api.hpp"
#include "bind/common/interpreter_exit.hpp"
#include "core/parallel/fork.hpp"

#include <nanobind/nanobind.h>

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

namespace src::bind {

class SRC_BIND_API OwnerThread final : public ExitStoppable {
public:
    // Made by make_exit_stoppable<OwnerThread>(idle).
    explicit OwnerThread(Key key, std::function<void(int wake_fd)> idle = {});
    // Stops the thread (see stop). Destroy with the GIL held.
    ~OwnerThread() override;
    OwnerThread(const OwnerThread&) = delete;
    OwnerThread& operator=(const OwnerThread&) = delete;

    // Runs `job` on the thread, with the GIL, and returns its result; an exception it raises is
    // raised here. Call with the GIL held. TimeoutError when it has not ended after `timeout`
    // seconds; OSError(EBADF) once the thread is stopped. The job owns what it uses (captures held
    // objects by value, never a reference or a borrowed handle): one that timed out still runs
    // after this call has returned, and while this call waits with the GIL released, other threads'
    // script code may drop what the caller borrowed.
    nanobind::object call(std::function<nanobind::object()> job, double timeout);

    // Runs `last` on the thread (its errors are swallowed), then ends the thread and joins it with
    // the GIL released. A second stop does nothing. Call with the GIL held. Called on the thread
    // itself (from one of its jobs), it lets the thread end after that job, without a join.
    void stop(std::function<void()> last = {});

    bool stopped() const;

    // The exit hook's stop: stop() without a last step, waiting for the thread no longer than the
    // budget allows (a job still running then is given up, and parks once the interpreter finalises).
    void stop_at_exit(ExitBudget& budget) noexcept override;

private:
    struct Outcome;
    struct Task;
    struct Shared;

    static void run(const std::shared_ptr<Shared>& shared);
    bool begin_stop(std::function<void()> last);
    // Waits at most `limit`, with the GIL released, for the thread to leave its loop.
    bool wait_finished(std::chrono::milliseconds limit);

    // Everything the thread works with, shared with the thread: one of its jobs may destroy this
    // object (the last reference to its owner going on the thread), and the thread then goes on.
    std::shared_ptr<Shared> shared_;
    std::thread thread_;
    // In a forked child an owner made before the fork has no thread: it neither calls, stops nor
    // joins it there (core/parallel/fork.hpp).
    const parallel::MadeInProcess made_;
};

}  // namespace src::bind
