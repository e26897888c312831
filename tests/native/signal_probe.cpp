// Ctrl-C for the tests of long native calls: SigintAtCheck sends SIGINT to this process as soon as
// a checkpoint of the package has looked for signals after the scope was entered, so the signal
// always arrives inside the long call (never before it started), whichever thread holds the GIL.
#include "bind/common/interrupt.hpp"

#include <nanobind/nanobind.h>

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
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

}  // namespace

NB_MODULE(signal_probe, m) {
    nb::class_<SigintAtCheck>(m, "SigintAtCheck")
        .def(nb::init<>())
        .def("__enter__", [](nb::handle self) { nb::cast<SigintAtCheck&>(self).enter(); return nb::borrow(self); })
        .def("__exit__", [](SigintAtCheck& p, nb::args) { p.exit(); return false; })
        .def_prop_ro("sent", &SigintAtCheck::sent, "whether the signal went out")
        .def_prop_ro("sent_at", &SigintAtCheck::sent_at, "when, on the clock of time.monotonic()");
    m.def("checks_run", &src::bind::signal_checks_run);
}
