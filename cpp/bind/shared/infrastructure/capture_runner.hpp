// The capture thread of a capture transport: it calls the capture handler's run(callback) and lives
// until that returns. Stopping asks the handler to stop until the thread has left its loop, waiting
// with the GIL released and for a bounded time; the exit hook does the same for a loop that a
// script left running.
#pragma once

#include "bind/common/interpreter_exit.hpp"
#include "core/parallel/fork.hpp"

#include <chrono>
#include <memory>
#include <mutex>
#include <thread>

namespace src::bind::capture {

class SRC_BIND_API CaptureRunner final : public ExitStoppable {
public:
    // Starts the thread. `logger` receives, at error level, the error that ends the handler's loop.
    // Made by make_exit_stoppable<CaptureRunner>(handler, callback, logger).
    CaptureRunner(Key key, nb::handle handler, nb::handle callback, nb::handle logger);
    // Stops and joins a thread still running; one that does not end in time is left detached.
    ~CaptureRunner() override;

    // True once the thread has left the handler's run; in a forked child, for a runner made before
    // the fork (its thread is the parent's), always.
    bool finished() const;
    // Calls handler.stop() until the thread has left the handler's run, for at most `limit`.
    // True when the thread has ended (and is joined). An error of stop() that is no Exception
    // (KeyboardInterrupt) ends the wait and is raised.
    bool stop_and_join(std::chrono::milliseconds limit);
    // Waits at most `limit` for the thread to end, with the GIL released.
    bool wait(std::chrono::milliseconds limit) const;

    // stop_and_join within the exit hook's budget; a thread still in the handler's run then is
    // given up (it parks once the interpreter finalises).
    void stop_at_exit(ExitBudget& budget) noexcept override;

    static constexpr std::chrono::milliseconds join_limit{5000};

private:
    struct State {
        mutable std::mutex mutex;
        mutable src::parallel::Condition ended;
        bool finished = false;
        ForeignHandle handler, callback, logger;
    };
    static void body(const std::shared_ptr<State>& state) noexcept;
    static void report_end(const State& state, nb::python_error& error) noexcept;
    // The loop of stop_and_join; `budget`, at exit, may end it sooner.
    bool stop_until(std::chrono::steady_clock::time_point deadline, ExitBudget* budget);

    std::shared_ptr<State> state_;
    std::thread thread_;
    const parallel::MadeInProcess made_;
};

}  // namespace src::bind::capture
