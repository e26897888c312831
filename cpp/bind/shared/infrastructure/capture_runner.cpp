#include "bind/shared/infrastructure/capture_runner.hpp"
#include "bind/common/compat.hpp"

#include <algorithm>
#include <utility>

namespace src::bind::capture {

CaptureRunner::CaptureRunner(Key key, nb::handle handler, nb::handle callback, nb::handle logger)
    : ExitStoppable(key), state_(std::make_shared<State>()) {
    state_->handler = share_reference(handler);
    state_->callback = share_reference(callback);
    state_->logger = share_reference(logger);
    thread_ = std::thread(body, state_);
}

CaptureRunner::~CaptureRunner() {
    if (!thread_.joinable()) return;
    if (!python_closed() && holds_gil()) stop_and_join(join_limit);
    if (thread_.joinable()) thread_.detach();  // it holds its own state; nothing of ours is touched
}

void CaptureRunner::body(const std::shared_ptr<State>& state) noexcept {
    AwaitedAtExit awaited;  // the exit hook stops this thread and joins it
    if (!python_closed()) {
        nb::gil_scoped_acquire gil;
        try {
            referenced(state->handler).attr("run")(referenced(state->callback));
        } catch (nb::python_error& error) {
            // The loop's end is the thread's end; the transport and the process go on.
            try {
                nb::str reason = nb::str(src::bind::error_value(error));
                referenced(state->logger).attr("error")(nb::str("Capture loop ended: {}").attr("format")(reason));
            } catch (nb::python_error& unlogged) {
                unlogged.restore();
                report_ignored(referenced(state->handler));
            } catch (...) {
                // Nothing may leave the thread's body: the process would end.
            }
        } catch (...) {
        }
    }
    std::lock_guard<std::mutex> lock(state->mutex);
    state->finished = true;
    state->ended.notify_all();
}

bool CaptureRunner::finished() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->finished;
}

bool CaptureRunner::wait(std::chrono::milliseconds limit) const {
    src::bind::ScriptWait unlocked;
    std::unique_lock<std::mutex> lock(state_->mutex);
    return state_->ended.wait_for(lock, limit, [this] { return state_->finished; });
}

bool CaptureRunner::stop_and_join(std::chrono::milliseconds limit) {
    // A stop that reaches the handler before its loop has started is lost, so it is repeated.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!finished()) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) return false;
        try {
            referenced(state_->handler).attr("stop")();
        } catch (nb::python_error& error) {
            error.restore();
            report_ignored(referenced(state_->handler));
        }
        wait(std::min<std::chrono::milliseconds>(
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now), std::chrono::milliseconds(50)));
    }
    // Taken out while the GIL is held, so that of two stops at once (a script's and the exit hook's)
    // only one joins.
    std::thread ending = std::move(thread_);
    if (ending.joinable()) {
        src::bind::ScriptWait unlocked;
        ending.join();
    }
    return true;
}

void CaptureRunner::stop_at_exit() noexcept {
    try {
        if (thread_.joinable()) stop_and_join(join_limit);
    } catch (...) {
        // Only a failed join can end up here: stop_and_join reports the handler's errors itself.
    }
}

}  // namespace src::bind::capture
