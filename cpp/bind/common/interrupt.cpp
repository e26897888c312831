/*
 * Runs Python's pending signal handlers from inside long native loops, whether or not the calling
 * thread holds the GIL. A checkpoint calls look_for_signals, which picks its path from the
 * thread-local flag that GilReleased sets, and a handler's error leaves through the loop as a C++
 * exception. The probe and the every-step switch are process-wide atomics.
 */
#include "bind/common/interrupt.hpp"

#include <nanobind/nanobind.h>

#include <atomic>
#include <utility>

namespace src::bind {

namespace nb = nanobind;

namespace {

std::atomic<std::uint64_t> g_checks{0};
thread_local bool t_gil_released = false;
std::atomic<bool> g_every_step{false};
std::atomic<void (*)()> g_before_look{nullptr};

// With the GIL.
void run_pending_handlers() {
    if (void (*probe)() = g_before_look.load(std::memory_order_acquire)) probe();
    if (PyErr_CheckSignals() != 0) throw nb::python_error();
}

}  // namespace

void look_for_signals() {
    g_checks.fetch_add(1, std::memory_order_relaxed);
    if (!t_gil_released && PyGILState_Check()) {
        run_pending_handlers();
        return;
    }
    GilTaken gil;  // parks once Python is closed to this thread
    run_pending_handlers();
}

cancel::Checkpoint signal_checkpoint() {
    if (looking_at_every_step()) return cancel::Checkpoint(look_for_signals, 1, cancel::Checkpoint::Clock::duration::zero());
    return cancel::Checkpoint(look_for_signals);
}

void set_checkpoint_probe(bool every_step, void (*before_look)()) noexcept {
    g_before_look.store(before_look, std::memory_order_release);
    g_every_step.store(every_step, std::memory_order_relaxed);
}

bool looking_at_every_step() noexcept { return g_every_step.load(std::memory_order_relaxed); }

std::uint64_t signal_checks_run() noexcept { return g_checks.load(std::memory_order_relaxed); }

// The flag is set before the GIL goes (members are made in order of declaration).
GilReleased::GilReleased() : was_released_(std::exchange(t_gil_released, true)) {}

// Puts back the earlier value rather than false, so an inner GilReleased leaves the outer one's
// mark standing. This body runs before wait_ is destroyed.
GilReleased::~GilReleased() { t_gil_released = was_released_; }

}  // namespace src::bind
