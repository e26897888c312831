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
    if (made_.inherited()) {
        parallel::abandon(thread_);  // a forked child: the thread is the parent's
        return;
    }
    if (!thread_.joinable()) return;
    if (!python_closed() && holds_gil()) stop_and_join(join_limit);
    if (thread_.joinable()) thread_.detach();  // it holds its own state; nothing of ours is touched
}

// The thread's body is a no-throw frame, so the interpreter's end of the thread (it may run the
// handler's script code past the exit hook's budget) parks it in the catch-alls.
void CaptureRunner::body(const std::shared_ptr<State>& state) noexcept {
    AwaitedAtExit awaited;  // the exit hook stops this thread and joins it
    if (!python_closed()) {
        GilTaken gil;
        try {
            referenced(state->handler).attr("run")(referenced(state->callback));
        } catch (nb::python_error& error) {
            // The loop's end is the thread's end; the transport and the process go on.
            report_end(*state, error);
        } catch (...) {
            park_if_thread_ended();
        }
    }
    std::lock_guard<std::mutex> lock(state->mutex);
    state->finished = true;
    state->ended.notify_all();
}

void CaptureRunner::report_end(const State& state, nb::python_error& error) noexcept {
    try {
        without_unwind([&] {
            nb::str reason = nb::str(src::bind::error_value(error));
            referenced(state.logger).attr("error")(nb::str("Capture loop ended: {}").attr("format")(reason));
        });
    } catch (nb::python_error& unlogged) {
        report_ignored(unlogged, referenced(state.handler));
    } catch (...) {
        // Nothing may leave the thread's body: the process would end.
    }
}

bool CaptureRunner::finished() const {
    if (made_.inherited()) return true;
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->finished;
}

bool CaptureRunner::wait(std::chrono::milliseconds limit) const {
    src::bind::ScriptWait unlocked;
    std::unique_lock<std::mutex> lock(state_->mutex);
    return state_->ended.wait_for(lock, limit, [this] { return state_->finished; });
}

bool CaptureRunner::stop_and_join(std::chrono::milliseconds limit) {
    return stop_until(std::chrono::steady_clock::now() + limit, nullptr);
}

bool CaptureRunner::stop_until(std::chrono::steady_clock::time_point deadline, ExitBudget* budget) {
    if (made_.inherited()) return true;
    // A stop that reaches the handler before its loop has started is lost, so it is repeated.
    while (!finished()) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline || (budget && budget->spent())) return false;
        try {
            referenced(state_->handler).attr("stop")();
        } catch (nb::python_error& error) {
            if (!error.matches(PyExc_Exception)) {
                if (!budget) throw;
                budget->interrupt(error);  // Ctrl-C during the exit: the hook gives up and raises it
                return false;
            }
            report_ignored(error, referenced(state_->handler));
        }
        wait(std::min<std::chrono::milliseconds>(
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now), ExitBudget::k_look));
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

void CaptureRunner::stop_at_exit(ExitBudget& budget) noexcept {
    try {
        if (thread_.joinable()) stop_until(budget.until(std::chrono::steady_clock::now() + join_limit), &budget);
    } catch (...) {
        // Only a failed join can end up here: the stop reports the handler's errors itself.
    }
}

}  // namespace src::bind::capture
