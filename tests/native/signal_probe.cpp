// Ctrl-C for the tests of long native calls: SigintAtCheck has SIGINT sent to this process a moment
// after a checkpoint of the package first looked for signals in the scope, so the signal always
// arrives inside the long call (never before it started), between two of its looks, whichever
// thread holds the GIL. The kernel sends it (a one-shot timer armed at that look): no thread of ours
// has to be scheduled in time for it, however loaded the machine.
// CheckpointProbe runs a script's signal handler at a chosen look of the checkpoints.
#include "bind/common/interrupt.hpp"

#include <nanobind/nanobind.h>

#include <signal.h>
#include <time.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>

namespace nb = nanobind;

namespace {

using Clock = std::chrono::steady_clock;

// How long after the look that arms it the timer sends the signal: after that look's own check.
constexpr std::chrono::microseconds k_signal_delay{200};

class SigintAtCheck {
public:
    SigintAtCheck() {
        sigevent event{};
        event.sigev_notify = SIGEV_SIGNAL;
        event.sigev_signo = SIGINT;
        if (::timer_create(CLOCK_MONOTONIC, &event, &timer_) != 0)
            throw std::runtime_error(std::string("timer_create: ") + std::strerror(errno));
    }
    SigintAtCheck(const SigintAtCheck&) = delete;
    SigintAtCheck& operator=(const SigintAtCheck&) = delete;

    ~SigintAtCheck() {
        leave();
        ::timer_delete(timer_);
    }

    void enter() {
        sent_ = false;
        armed_ = false;
        active().store(this, std::memory_order_release);
        src::bind::set_checkpoint_probe(false, &at_look);
    }

    void exit() { leave(); }

    bool sent() const { return sent_; }
    double sent_at() const { return sent_at_; }

private:
    static std::atomic<SigintAtCheck*>& active() {
        static std::atomic<SigintAtCheck*> probe{nullptr};
        return probe;
    }

    // At every look, with the GIL; only the first arms the timer.
    static void at_look() {
        SigintAtCheck* self = active().load(std::memory_order_acquire);
        if (self == nullptr || self->armed_.exchange(true)) return;
        itimerspec once{};
        once.it_value.tv_nsec = std::chrono::nanoseconds(k_signal_delay).count();
        if (::timer_settime(self->timer_, 0, &once, nullptr) != 0) return;
        self->sent_at_ = std::chrono::duration<double>((Clock::now() + k_signal_delay).time_since_epoch()).count();
        self->sent_ = true;
    }

    void leave() {
        SigintAtCheck* self = this;
        if (!active().compare_exchange_strong(self, nullptr)) return;
        src::bind::set_checkpoint_probe(false, nullptr);
        itimerspec off{};
        ::timer_settime(timer_, 0, &off, nullptr);
    }

    timer_t timer_{};
    std::atomic<bool> armed_{false};
    bool sent_ = false;
    double sent_at_ = 0.0;
};

// A signal handler at a checkpoint, every time: inside the scope every checkpoint (and signal
// ticker) made looks at every step, the looks are counted, and at look number `at` (from 1) the
// signal `signum` is raised on the looking thread, just before the look runs the pending handlers;
// so the script's handler of that signal runs at that very checkpoint. Signal 0 only counts.
class CheckpointProbe {
public:
    CheckpointProbe(int signum, std::uint64_t at) : signum_(signum), at_(at) {}

    void enter() {
        state().signum = signum_;
        state().at = at_;
        state().looks = 0;
        state().raised = false;
        src::bind::set_checkpoint_probe(true, &before_look);
    }
    void exit() { src::bind::set_checkpoint_probe(false, nullptr); }

    std::uint64_t looks() const { return state().looks; }
    bool raised() const { return state().raised; }

private:
    struct State {
        int signum = 0;
        std::uint64_t at = 0;
        std::uint64_t looks = 0;
        bool raised = false;
    };
    // One probe at a time: the hook is a plain function, called with the GIL.
    static State& state() {
        static State s;
        return s;
    }
    static void before_look() {
        State& s = state();
        if (++s.looks != s.at || s.signum == 0) return;
        s.raised = true;
        ::raise(s.signum);
    }

    int signum_;
    std::uint64_t at_;
};

}  // namespace

NB_MODULE(signal_probe, m) {
    nb::class_<SigintAtCheck>(m, "SigintAtCheck")
        .def(nb::init<>())
        .def("__enter__", [](nb::handle self) { nb::cast<SigintAtCheck&>(self).enter(); return nb::borrow(self); })
        .def("__exit__", [](SigintAtCheck& p, nb::args) { p.exit(); return false; })
        .def_prop_ro("sent", &SigintAtCheck::sent, "whether the signal went out")
        .def_prop_ro("sent_at", &SigintAtCheck::sent_at, "when, on the clock of time.monotonic()");
    nb::class_<CheckpointProbe>(m, "CheckpointProbe")
        .def(nb::init<int, std::uint64_t>(), nb::arg("signum") = 0, nb::arg("at") = 0)
        .def("__enter__", [](nb::handle self) { nb::cast<CheckpointProbe&>(self).enter(); return nb::borrow(self); })
        .def("__exit__", [](CheckpointProbe& p, nb::args) { p.exit(); return false; })
        .def_prop_ro("looks", &CheckpointProbe::looks, "how many looks the checkpoints took in the scope")
        .def_prop_ro("raised", &CheckpointProbe::raised, "whether the signal went out");
    m.def("checks_run", &src::bind::signal_checks_run);
}
