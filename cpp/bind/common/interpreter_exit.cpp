#include "bind/common/interpreter_exit.hpp"

#include "bind/common/interrupt.hpp"
#include "core/capture/live_capture.hpp"

#include <dlfcn.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace src::bind {

namespace {

std::atomic<bool> g_exit_hook_ran{false};
// The thread that runs the exit hook and then finalises the interpreter.
std::atomic<std::thread::id> g_exit_thread{};
// Calls of ours under way on script threads (ScriptCall), and this thread's share of them.
std::atomic<long> g_script_calls{0};
thread_local long t_script_calls = 0;
thread_local bool t_awaited_at_exit = false;
constexpr auto k_script_call_limit = std::chrono::seconds(1);

bool interpreter_finalizing() noexcept {
#if PY_VERSION_HEX >= 0x030D0000
    return Py_IsFinalizing();
#else
    return _Py_IsFinalizing();
#endif
}

}  // namespace

// Everything the exit hook stops, in the order made.
struct ExitRegistry {
    struct Entry {
        const ExitStoppable* key;  // only compared: finds the entry of an item that leaves
        std::weak_ptr<ExitStoppable> item;
        ExitStage stage;
        bool taken = false;  // the hook has taken it up
    };
    std::mutex mutex;
    std::vector<Entry> items;
    bool hook_registered = false;

    // Never destroyed: threads may outlive static destructors.
    static std::atomic<ExitRegistry*>& slot() {
        static std::atomic<ExitRegistry*> current{new ExitRegistry};
        return current;
    }
    static ExitRegistry& instance() { return *slot().load(std::memory_order_acquire); }

    // In a forked child, right after the fork: what the parent registered stops threads that only
    // the parent has, and a thread of the parent may hold the lock. The child starts afresh; the
    // exit hook it inherited stays registered.
    static void forget_after_fork() noexcept {
        auto* fresh = new ExitRegistry;
        fresh->hook_registered = instance().hook_registered;
        slot().store(fresh, std::memory_order_release);
    }

    void add(const std::shared_ptr<ExitStoppable>& item) {
        std::lock_guard<std::mutex> lock(mutex);
        items.push_back(Entry{item.get(), item, item->stage_});
    }
    void remove(const ExitStoppable* item) noexcept {
        std::lock_guard<std::mutex> lock(mutex);
        items.erase(std::remove_if(items.begin(), items.end(), [item](const Entry& e) { return e.key == item; }),
                    items.end());
    }

    // Stops every item of `stage` still registered, latest first, each held while it is stopped.
    // Each is looked up anew after the stop before it (which lets go of the GIL), so what was made
    // meanwhile is stopped too and what ended meanwhile is not reached.
    // Once the budget is spent, what is left is given up.
    void stop_all(ExitStage stage, ExitBudget& budget) {
        while (!budget.spent()) {
            std::shared_ptr<ExitStoppable> item = next_to_stop(stage);
            if (!item) return;
            item->stop_at_exit(budget);
        }
    }

private:
    std::shared_ptr<ExitStoppable> next_to_stop(ExitStage stage) {
        std::lock_guard<std::mutex> lock(mutex);
        for (auto it = items.rbegin(); it != items.rend(); ++it) {
            if (it->stage != stage || it->taken) continue;
            std::shared_ptr<ExitStoppable> held = it->item.lock();
            if (!held) continue;  // its destruction has begun and ends its thread
            it->taken = true;
            return held;
        }
        return nullptr;
    }
};

namespace {

// With the GIL released: every capture loop left (one a script runs on a thread of its own ends
// here), then the calls under way on script threads go back to the interpreter or park.
void wait_for_loops_and_calls(ExitBudget& budget) {
    end_capture_loops(budget);
    const auto deadline = budget.until(ExitBudget::Clock::now() + k_script_call_limit);
    while (g_script_calls.load() > 0 && ExitBudget::Clock::now() < deadline && !budget.spent())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void run_exit_hook() {
    ExitBudget budget;
    // Threads that run Python to their end finish their last jobs while Python is open to them.
    ExitRegistry::instance().stop_all(ExitStage::before_close, budget);
    // From now on no thread of ours enters Python again. A receive that the end of its capture would
    // release parks instead of returning into an interpreter that is about to go.
    g_exit_thread.store(std::this_thread::get_id());
    g_exit_hook_ran.store(true);
    ExitRegistry::instance().stop_all(ExitStage::after_close, budget);
    {
        // A plain release: this is the thread that finalises, which the interpreter never ends.
        nb::gil_scoped_release unlocked;
        wait_for_loops_and_calls(budget);
    }
    budget.raise_if_interrupted();
}

void release_reference(void* object) noexcept {
    if (!object || !Py_IsInitialized()) return;
    if (!holds_gil()) {
        if (python_closed_to_this_thread()) return;  // left to the process's end
        GilTaken gil;
        Py_DECREF(static_cast<PyObject*>(object));
        return;
    }
    Py_DECREF(static_cast<PyObject*>(object));
}

// In a forked child, right after the fork: only the forking thread's calls are under way.
void forget_after_fork() noexcept {
    ExitRegistry::forget_after_fork();
    g_script_calls.store(t_script_calls);
}

}  // namespace

bool python_closed() noexcept {
    return (g_exit_hook_ran.load() || interpreter_finalizing()) && std::this_thread::get_id() != g_exit_thread.load();
}

bool python_finalizing() noexcept { return interpreter_finalizing(); }

ForeignHandle share_reference(nb::handle object) {
    if (!object.is_valid()) return nullptr;
    return ForeignHandle(object.inc_ref().ptr(), release_reference);
}

void ensure_exit_hook() {
    park_when_ended();
    // Called with the GIL, so only one thread registers the hook.
    ExitRegistry& registry = ExitRegistry::instance();
    if (registry.hook_registered) return;
    nb::module_::import_("atexit").attr("register")(nb::cpp_function(run_exit_hook));
    // Ahead of nanobind's own translator, which would rethrow the unwind of a thread the interpreter
    // ends: this one parks such a thread and passes every C++ exception on (see register_translator).
    register_translator([](const std::exception_ptr& failure) { std::rethrow_exception(failure); });
    pthread_atfork(nullptr, nullptr, forget_after_fork);
    registry.hook_registered = true;
}

bool python_closed_to_this_thread() noexcept {
    return t_awaited_at_exit ? interpreter_finalizing() : python_closed();
}

AwaitedAtExit::AwaitedAtExit() noexcept : was_awaited_(std::exchange(t_awaited_at_exit, true)) {}

AwaitedAtExit::~AwaitedAtExit() { t_awaited_at_exit = was_awaited_; }

void park_for_exit() noexcept {
    g_script_calls.fetch_sub(std::exchange(t_script_calls, 0));
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

namespace {

// glibc's old-style cleanup records: the unwind of pthread_exit runs each record whose frame it
// leaves, and a record that lives off the stack at its very first step.
using PushCleanup = void (*)(_pthread_cleanup_buffer*, void (*)(void*), void*);
using PopCleanup = void (*)(_pthread_cleanup_buffer*, int);

template <class Function>
Function libc_function(const char* name) {
    return reinterpret_cast<Function>(dlsym(RTLD_DEFAULT, name));
}

void park_at_end(void*) { park_for_exit(); }

// This thread's record, taken out of the chain and freed when the thread ends normally.
struct EndRecord {
    std::unique_ptr<_pthread_cleanup_buffer> record;
    ~EndRecord() {
        static const auto pop = libc_function<PopCleanup>("_pthread_cleanup_pop");
        if (record && pop) pop(record.get(), 0);
    }
};
thread_local bool t_parks_when_ended = false;

}  // namespace

void park_when_ended() noexcept {
    if (t_parks_when_ended) return;
    t_parks_when_ended = true;
    static const auto push = libc_function<PushCleanup>("_pthread_cleanup_push");
    if (!push) return;
    thread_local EndRecord end;
    end.record = std::make_unique<_pthread_cleanup_buffer>();
    push(end.record.get(), park_at_end, nullptr);
}

void park_if_thread_ended() noexcept {
    // The forced unwind is no C++ exception: it is caught as none.
    if (!std::current_exception()) park_for_exit();
}

GilTaken::GilTaken() {
    park_when_ended();
    if (python_closed_to_this_thread()) park_for_exit();
    try {
        state_ = PyGILState_Ensure();
    } catch (...) {
        park_for_exit();  // ended by the interpreter while it waited: nothing else leaves the call
    }
}

GilTaken::~GilTaken() {
    if (holds_gil()) PyGILState_Release(state_);
}

ScriptCall::ScriptCall() noexcept {
    park_when_ended();
    ++t_script_calls;
    g_script_calls.fetch_add(1);
}

ScriptCall::~ScriptCall() {
    --t_script_calls;
    g_script_calls.fetch_sub(1);
}

ScriptWait::ScriptWait() : saved_(PyEval_SaveThread()) {}

ScriptWait::~ScriptWait() {
    if (python_closed_to_this_thread()) park_for_exit();
    try {
        PyEval_RestoreThread(saved_);
    } catch (...) {
        park_for_exit();  // ended by the interpreter while it waited: nothing else leaves the call
    }
}

void park_if_closed() noexcept {
    if (!python_closed_to_this_thread()) return;
    PyEval_SaveThread();
    park_for_exit();
}

net::Ticker exit_safe_signal_ticker() {
    if (looking_at_every_step()) return net::Ticker(look_for_signals, net::Clock::duration::zero());
    return net::Ticker(look_for_signals);
}

ExitStoppable::ExitStoppable(Key, ExitStage stage) : stage_(stage) {}

void ExitStoppable::register_made(const std::shared_ptr<ExitStoppable>& item) {
    ensure_exit_hook();
    ExitRegistry::instance().add(item);
}

ExitStoppable::~ExitStoppable() { leave_exit_registry(); }

void ExitStoppable::leave_exit_registry() noexcept { ExitRegistry::instance().remove(this); }

void register_translator(Translator translate) {
    nb::register_exception_translator(
        [](const std::exception_ptr& failure, void* payload) {
            if (!failure) park_for_exit();
            reinterpret_cast<Translator>(payload)(failure);
        },
        reinterpret_cast<void*>(translate));
}

void report_ignored(nb::handle where) noexcept {
    if (!PyErr_Occurred()) return;
    const nb::object held = nb::borrow(where);  // the unraisable hook is script code
    try {
        PyErr_WriteUnraisable(where.ptr());
    } catch (...) {
        park_for_exit();  // ended by the interpreter inside the hook: nothing else leaves the call
    }
}

void report_ignored(nb::python_error& error, nb::handle where) noexcept {
    error.restore();  // the error's release no longer takes the GIL
    report_ignored(where);
}

void report_ignored(nb::python_error& error, const char* where) noexcept {
    error.restore();
    PyObject* text = PyUnicode_FromString(where);
    if (text == nullptr) {
        PyErr_Clear();
        return;
    }
    report_ignored(nb::steal(text));
}

namespace {

// When the first exit handler of the package began (the epoch while none has).
ExitBudget::Clock::time_point exit_began() {
    static const ExitBudget::Clock::time_point began = ExitBudget::Clock::now();
    return began;
}

// Set once an exit handler was interrupted: the handlers after it wait for nothing either.
std::atomic<bool> g_exit_interrupted{false};

}  // namespace

ExitBudget::ExitBudget() : deadline_(exit_began() + k_exit_limit), next_look_(Clock::now()) {}

void end_capture_loops(ExitBudget& budget) {
    while (!core::capture::LiveCapture::shutdown_all(budget.until(ExitBudget::Clock::now() + ExitBudget::k_look)))
        if (budget.spent()) return;
}

bool ExitBudget::spent() {
    if (interruption_ || g_exit_interrupted.load()) return true;
    const auto now = Clock::now();
    if (now >= deadline_) return true;
    if (now < next_look_) return false;
    next_look_ = now + k_look;
    // The hook's thread, which the interpreter never ends: a plain take of the GIL.
    std::optional<nb::gil_scoped_acquire> gil;
    if (!holds_gil()) gil.emplace();
    if (PyErr_CheckSignals() != 0) {
        interruption_.emplace();
        g_exit_interrupted.store(true);
    }
    return interruption_.has_value();
}

void ExitBudget::interrupt(nb::python_error& error) {
    if (!interruption_) interruption_.emplace(std::move(error));
    g_exit_interrupted.store(true);
}

void ExitBudget::raise_if_interrupted() {
    if (!interruption_) return;
    nb::python_error raised = std::move(*interruption_);
    interruption_.reset();
    throw raised;
}

}  // namespace src::bind
