// The exit hook's stop of an object whose owner a script's thread lets go of meanwhile; and an
// owner thread (the RPC transport's kind of thread) that runs a script's jobs.
//
// ExitProbe is an ExitStoppable owned by a Python object, ProbeOwner. Its stop at exit lets go of
// the GIL and waits until the owner has let go of the probe (on another thread, which waits for the
// stop to begin: wait_until_stopping), then notes whether the probe was destroyed meanwhile: its
// destructor begun, or its member destroyed. The marks are process-wide, one probe per process.
#include "bind/common/interpreter_exit.hpp"
#include "bind/common/module.hpp"
#include "bind/common/owner_thread.hpp"

#include <nanobind/nanobind.h>
#include <nanobind/stl/string.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

namespace nb = nanobind;
using src::bind::ExitStage;
using src::bind::ExitStoppable;

namespace {

// Long enough for any machine; only a script whose thread never lets go waits that long.
constexpr auto k_wait_limit = std::chrono::seconds(30);

struct Marks {
    std::mutex mutex;
    std::condition_variable changed;
    bool stop_begun = false;
    bool owner_gone = false;
    bool destructor_begun = false;
    bool member_destroyed = false;
    bool destroyed_under_stop = false;  // what the stop found once the owner had gone

    void set(bool Marks::*mark) {
        std::lock_guard<std::mutex> lock(mutex);
        this->*mark = true;
        changed.notify_all();
    }
    bool wait_for(bool Marks::*mark, std::chrono::duration<double> limit) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, limit, [&] { return this->*mark; });
    }
};

Marks& marks() {
    static Marks* shared = new Marks;  // never destroyed: read by the exit hook and by the report after it
    return *shared;
}

class ExitProbe final : public ExitStoppable {
public:
    ExitProbe(Key key, ExitStage stage) : ExitStoppable(key, stage) {}
    ~ExitProbe() override { marks().set(&Marks::destructor_begun); }

    void stop_at_exit(src::bind::ExitBudget&) noexcept override {
        Marks& m = marks();
        m.set(&Marks::stop_begun);
        {
            nb::gil_scoped_release unlocked;
            m.wait_for(&Marks::owner_gone, k_wait_limit);
        }
        std::lock_guard<std::mutex> lock(m.mutex);
        m.destroyed_under_stop = m.destructor_begun || m.member_destroyed;
    }

private:
    struct Member {
        ~Member() { marks().set(&Marks::member_destroyed); }
    } member_;
};

class ProbeOwner {
public:
    explicit ProbeOwner(const std::string& stage)
        : probe_(src::bind::make_exit_stoppable<ExitProbe>(stage == "before_close" ? ExitStage::before_close
                                                                                  : ExitStage::after_close)) {}
    ~ProbeOwner() {
        probe_.reset();
        marks().set(&Marks::owner_gone);
    }
    ProbeOwner(const ProbeOwner&) = delete;
    ProbeOwner& operator=(const ProbeOwner&) = delete;

private:
    std::shared_ptr<ExitProbe> probe_;
};

// An owner thread of its own, stopped by the exit hook like the RPC transport's.
class OwnerProbe {
public:
    OwnerProbe() : thread_(src::bind::make_exit_stoppable<src::bind::OwnerThread>()) {}

    nb::object call(nb::object job, double timeout) {
        return thread_->call([job] { return job(); }, timeout);
    }

private:
    std::shared_ptr<src::bind::OwnerThread> thread_;
};

bool wait_until_stopping(double seconds) {
    nb::gil_scoped_release unlocked;
    return marks().wait_for(&Marks::stop_begun, std::chrono::duration<double>(seconds));
}

nb::dict report() {
    Marks& m = marks();
    std::lock_guard<std::mutex> lock(m.mutex);
    nb::dict out;
    out["stopped"] = m.stop_begun;
    out["destroyed_under_stop"] = m.destroyed_under_stop;
    out["destroyed"] = m.destructor_begun && m.member_destroyed;
    return out;
}

}  // namespace

SRC_MODULE(exit_probe, m) {
    src::bind::ensure_exit_hook();
    nb::class_<ProbeOwner>(m, "ProbeOwner")
        .def(nb::init<const std::string&>(), nb::arg("stage"),
             "Owns a probe that the exit hook stops in `stage` ('before_close' or 'after_close').");
    nb::class_<OwnerProbe>(m, "OwnerProbe")
        .def(nb::init<>(), "Starts an owner thread that the exit hook stops.")
        .def("call", &OwnerProbe::call, nb::arg("job"), nb::arg("timeout"),
             "Runs job() on the owner thread and returns its result; TimeoutError after `timeout` seconds.");
    m.def("wait_until_stopping", &wait_until_stopping, nb::arg("seconds"),
          "Waits, without the GIL, until the exit hook has begun to stop the probe; False after `seconds`.");
    m.def("report", &report, "What the probe went through: stopped, destroyed_under_stop, destroyed.");
}
