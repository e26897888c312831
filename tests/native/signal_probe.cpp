// Ctrl-C for the tests of long native calls: SigintAtCheck sends SIGINT to this process as soon as
// a checkpoint of the package has looked for signals after the scope was entered, so the signal
// always arrives inside the long call (never before it started), whichever thread holds the GIL.
// CheckpointProbe runs a script's signal handler at a chosen look of the checkpoints.
#include "bind/common/interrupt.hpp"

#include <nanobind/nanobind.h>

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

namespace nb = nanobind;

namespace {

using Clock = std::chrono::steady_clock;

class SigintAtCheck {
public:
    void enter() {
        const std::uint64_t start = src::bind::signal_checks_run();
        stop_ = false;
        sent_ = false;
        watcher_ = std::thread([this, start] {
            const auto give_up = Clock::now() + std::chrono::seconds(60);
            while (!stop_ && Clock::now() < give_up) {
                if (src::bind::signal_checks_run() > start) {
                    sent_at_ = std::chrono::duration<double>(Clock::now().time_since_epoch()).count();
                    sent_ = true;
                    ::kill(::getpid(), SIGINT);
                    return;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
    }

    void exit() {
        stop_ = true;
        nb::gil_scoped_release unlocked;
        if (watcher_.joinable()) watcher_.join();
    }

    ~SigintAtCheck() {
        stop_ = true;
        if (watcher_.joinable()) watcher_.join();
    }

    bool sent() const { return sent_; }
    double sent_at() const { return sent_at_; }

private:
    std::thread watcher_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> sent_{false};
    std::atomic<double> sent_at_{0.0};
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
