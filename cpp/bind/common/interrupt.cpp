#include "bind/common/interrupt.hpp"

#include <nanobind/nanobind.h>

#include <atomic>
#include <utility>

namespace src::bind {

namespace nb = nanobind;

namespace {

std::atomic<std::uint64_t> g_checks{0};
thread_local bool t_gil_released = false;

}  // namespace

void look_for_signals() {
    g_checks.fetch_add(1, std::memory_order_relaxed);
    if (!t_gil_released && PyGILState_Check()) {
        if (PyErr_CheckSignals() != 0) throw nb::python_error();
        return;
    }
    if (python_closed()) park_for_exit();
    nb::gil_scoped_acquire gil;
    if (PyErr_CheckSignals() != 0) throw nb::python_error();
}

cancel::Checkpoint signal_checkpoint() { return cancel::Checkpoint(look_for_signals); }

std::uint64_t signal_checks_run() noexcept { return g_checks.load(std::memory_order_relaxed); }

// The flag is set before the GIL goes (members are made in order of declaration).
GilReleased::GilReleased() : was_released_(std::exchange(t_gil_released, true)) {}

GilReleased::~GilReleased() { t_gil_released = was_released_; }

}  // namespace src::bind
