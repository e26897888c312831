// The capture thread of a capture transport: it calls the capture handler's run(callback) and lives
// until that returns. Stopping asks the handler to stop until the thread has left its loop, waiting
// with the GIL released and for a bounded time; the exit hook does the same for a loop that a
// script left running.
#pragma once

#include "bind/common/interpreter_exit.hpp"

#include <chrono>
#include <condition_variable>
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

    bool finished() const;
    // Calls handler.stop() until the thread has left the handler's run, for at most `limit`.
    // True when the thread has ended (and is joined).
    bool stop_and_join(std::chrono::milliseconds limit);
    // Waits at most `limit` for the thread to end, with the GIL released.
    bool wait(std::chrono::milliseconds limit) const;

    void stop_at_exit() noexcept override;

    static constexpr std::chrono::milliseconds join_limit{5000};

private:
    struct State {
        mutable std::mutex mutex;
        mutable std::condition_variable ended;
        bool finished = false;
        ForeignHandle handler, callback, logger;
    };
    static void body(const std::shared_ptr<State>& state) noexcept;

    std::shared_ptr<State> state_;
    std::thread thread_;
};

}  // namespace src::bind::capture
