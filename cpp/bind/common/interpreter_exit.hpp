// Threads and the interpreter's exit: what a thread of ours needs from the interpreter (references
// that it may release, a safe way back into Python, waits with the GIL released) and the exit hook
// that stops every loop a script left running before the interpreter goes away.
//
// Letting go of the GIL. Outside cpp/bind/common every release of the GIL is a ScriptWait (or a
// GilReleased, interrupt.hpp, for core work whose checkpoints look for Ctrl-C), never a plain
// nb::gil_scoped_release, and every take of it is a GilTaken, never a plain nb::gil_scoped_acquire
// (scripts/check_gil_release.py holds both rules). A daemon thread that takes
// the GIL back while the interpreter finalises is ended by the interpreter with pthread_exit, whose
// unwind cannot pass the no-throw destructor of a plain release: the process aborts. ScriptWait
// parks the thread instead once Python is closed to it (python_closed_to_this_thread()). Which
// threads those are is a matter of the thread, not of the call: a script's thread parks once the
// exit hook has run; a thread that the exit hook stops and waits for is marked (AwaitedAtExit) and
// goes on taking the GIL back until the interpreter finalises, so that the hook's wait for it ends.
//
// The interpreter's end of a thread. From Python 3.8 to 3.13 a thread that takes the GIL while the
// interpreter finalises is ended with pthread_exit, a forced unwind through every C++ frame on its
// stack; 3.14 holds such a thread for ever instead. That unwind must never reach a no-throw frame (a
// destructor, a noexcept function, a catch-all that does not rethrow: the process aborts), nor run a
// destructor that takes the GIL (nanobind's release of an nb::ndarray or of an nb::python_error,
// PyGILState_Ensure): the take ends the thread a second time, inside a no-throw frame; nor one that
// frees a Python object (it runs without a thread state: 3.12 on fault). So a thread that enters
// the package parks at the first step of that unwind, before any frame is left, as 3.14 would hold
// it (park_when_ended: a ScriptSlot read, a take or release of the GIL, a thread of ours). Where
// that cannot be had (a C library without the unwind's old-style cleanup records), the rest holds:
//   - every take of the GIL in our code parks the thread instead of unwinding (ScriptWait, GilTaken,
//     the checkpoints), also when finalisation begins while it waits;
//   - script code run where the unwind must not pass (a no-throw frame, a catch block whose error is
//     alive) runs inside without_unwind, and a catch-all that swallows calls park_if_thread_ended;
//   - what a frame holds across script code lets go only with the GIL (HeldView, BufferExport, the
//     ForeignHandle of share_reference): on that unwind the reference is left to the process's end.
//
// The exit hook's run is bounded (k_exit_limit in all, ExitBudget), and Ctrl-C during it ends it: a
// thread that does not stop in time is given up, and parks once the interpreter finalises.
//
// A forked child has only the thread that forked. The exit registry forgets, in the child, what
// the parent registered: those threads are the parent's, and objects made before the fork neither
// join, wait for nor poll them there (core/parallel/fork.hpp).
#pragma once

#include "bind/common/api.hpp"
#include "core/capture/task_table.hpp"
#include "core/net/socket.hpp"

#include <nanobind/nanobind.h>

#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <utility>

namespace src::bind {

namespace nb = nanobind;
using core::capture::ForeignHandle;

// True once the package's exit hook has started or the interpreter is finalising: from then on no
// thread of ours enters Python (the threads that the hook stops and waits for excepted, see
// AwaitedAtExit). Never true on the thread that runs the exit itself, which stays in the interpreter
// to its end.
SRC_BIND_API bool python_closed() noexcept;

// True once the interpreter is finalising (a thread that takes the GIL then is ended).
SRC_BIND_API bool python_finalizing() noexcept;

// True when this thread holds the GIL: a destructor that may run on any thread asks before it calls
// into Python.
inline bool holds_gil() noexcept { return PyGILState_Check() == 1; }

// Registers the exit hook (once per process, with the GIL; SRC_MODULE calls it in the init of every
// module).
SRC_BIND_API void ensure_exit_hook();

// What a thread of ours does when it would take the GIL after python_closed(): it waits for the
// process to end. (A thread that takes the GIL while the interpreter finalises is ended by the
// interpreter in a way that C++ frames cannot unwind from.)
[[noreturn]] SRC_BIND_API void park_for_exit() noexcept;

// Makes the interpreter's end of this thread (pthread_exit while it finalises) park it at the
// unwind's first step, before any frame of its stack is left, so that no destructor runs without the
// GIL whatever it holds. Once per thread (cheap after that); the record goes with the thread.
SRC_BIND_API void park_when_ended() noexcept;

// For a catch-all that does not rethrow: parks the thread when what was caught is the
// interpreter's end of the thread (a forced unwind, which reaches a catch-all as no C++ exception),
// since a handler that swallows that unwind aborts the process.
SRC_BIND_API void park_if_thread_ended() noexcept;

// Runs `step`, which runs script code, where the unwind of a thread that the interpreter ends must
// not pass: in a no-throw frame (a destructor, a noexcept function, a thread's body), or while a
// caught error is alive (its release takes the GIL). Should the interpreter end the thread inside
// `step`, the thread parks there; every other exception goes on.
template <class Step>
decltype(auto) without_unwind(Step&& step) {
    try {
        return std::forward<Step>(step)();
    } catch (...) {
        park_if_thread_ended();
        throw;
    }
}

// The GIL taken for a scope by a thread that may not hold it (a thread of ours, a checkpoint of a
// core call). A thread that Python is closed to parks instead (python_closed_to_this_thread()); so
// does one that the interpreter ends while it waits for the GIL (finalisation began meanwhile). Let
// go at the scope's end only when this thread holds it: on the unwind of a thread that the
// interpreter ended inside the scope, it does not.
class SRC_BIND_API GilTaken {
public:
    GilTaken();
    ~GilTaken();
    GilTaken(const GilTaken&) = delete;
    GilTaken& operator=(const GilTaken&) = delete;

private:
    PyGILState_STATE state_ = PyGILState_UNLOCKED;
};

// True when this thread must not take the GIL (back) now and parks instead: on a thread marked by
// AwaitedAtExit, once the interpreter finalises; on any other thread, once python_closed().
SRC_BIND_API bool python_closed_to_this_thread() noexcept;

// Marks this thread, for the marker's life, as one that the exit hook stops and then waits for with
// the GIL released (a capture thread of ours, an owner thread, a service-restart wait): its waits
// take the GIL back also after python_closed(), so that the thread can leave and the hook's wait
// ends; only once the interpreter finalises (a thread the hook gave up on) do they park. Nests.
class SRC_BIND_API AwaitedAtExit {
public:
    AwaitedAtExit() noexcept;
    ~AwaitedAtExit();
    AwaitedAtExit(const AwaitedAtExit&) = delete;
    AwaitedAtExit& operator=(const AwaitedAtExit&) = delete;

private:
    bool was_awaited_;
};

// Marks a call of ours that lets go of the GIL and takes it back, on a thread that the exit hook
// does not join (a script's thread). After stopping the capture threads the hook waits, with the
// GIL released and for a bounded time, until every such call has gone back to the interpreter or
// parked, so that no thread is left waiting for the GIL inside our code when the interpreter
// finalises.
class SRC_BIND_API ScriptCall {
public:
    ScriptCall() noexcept;
    ~ScriptCall();
    ScriptCall(const ScriptCall&) = delete;
    ScriptCall& operator=(const ScriptCall&) = delete;
};

// The GIL released for a scope (a blocking call, a core computation), with a ScriptCall meanwhile.
// On the way back the thread parks instead of taking the GIL once python_closed_to_this_thread(),
// and so does a thread that asked in time but that the interpreter ends while it waits for the GIL
// (another thread held it past the exit hook's wait). Objects made inside the scope are destroyed
// before it parks (a lock taken inside is let go); what is held from outside it stays held by the
// parked thread.
class SRC_BIND_API ScriptWait {
public:
    ScriptWait();
    ~ScriptWait();
    ScriptWait(const ScriptWait&) = delete;
    ScriptWait& operator=(const ScriptWait&) = delete;

private:
    ScriptCall call_;
    PyThreadState* saved_;
};

// Between the steps of a long call that holds the GIL: once python_closed_to_this_thread(), lets go
// of the GIL and parks.
SRC_BIND_API void park_if_closed() noexcept;

// A ticker for waits with the GIL released: now and then it runs pending signal handlers, so that
// Ctrl-C ends the wait with KeyboardInterrupt; once python_closed_to_this_thread() it parks the
// thread instead.
SRC_BIND_API net::Ticker exit_safe_signal_ticker();

// A strong reference to `object` that any thread may drop: the release takes the GIL (GilTaken),
// and a thread that Python is closed to, or that the interpreter ends meanwhile, leaves the reference
// to the process's end.
SRC_BIND_API ForeignHandle share_reference(nb::handle object);
inline nb::handle referenced(const ForeignHandle& handle) noexcept {
    return nb::handle(static_cast<PyObject*>(handle.get()));
}

// When the exit hook stops an ExitStoppable: before or after it closes Python to our threads
// (python_closed()).
enum class ExitStage {
    // A thread that runs Python to its end (an owner thread): its last jobs still reach Python.
    before_close,
    // A loop that would otherwise return into Python (a capture thread, a wait): it parks instead.
    after_close,
};

// How long the package's exit handlers may take in all, from the first one's start: their stops,
// their waits for the capture loops and for the calls under way on script threads share it. What
// has not stopped by then is given up.
inline constexpr std::chrono::seconds k_exit_limit{5};

// The time the exit handlers have left, shared by every wait they make; Ctrl-C (or another error
// that a signal handler or a stop's script code raises and that is no Exception) ends it at once,
// also for the exit handlers after it, and the handler raises that error once it has done what
// must be done (the exit hook: closed Python to our threads). Used on the exiting thread only,
// which the interpreter never ends.
class SRC_BIND_API ExitBudget {
public:
    using Clock = std::chrono::steady_clock;

    // What is left of k_exit_limit since the first budget of the process was made.
    ExitBudget();
    ExitBudget(const ExitBudget&) = delete;
    ExitBudget& operator=(const ExitBudget&) = delete;

    // True once the time is up or an interruption came. Now and then (every k_look) runs the
    // pending signal handlers, taking the GIL for the look when this thread does not hold it.
    bool spent();
    // The earlier of `limit` and the end of the budget.
    Clock::time_point until(Clock::time_point limit) const { return limit < deadline_ ? limit : deadline_; }
    // Notes an error that is no Exception (KeyboardInterrupt, SystemExit) raised by a stop's script
    // code: the budget is spent. Call with the GIL.
    void interrupt(nb::python_error& error);
    // Raises the interruption noted, if any. Call with the GIL.
    void raise_if_interrupted();

    // The longest a wait of the hook sleeps between two looks.
    static constexpr std::chrono::milliseconds k_look{50};

private:
    const Clock::time_point deadline_;
    Clock::time_point next_look_;
    std::optional<nb::python_error> interruption_;
};

class ExitStoppable;

// Makes a T (an ExitStoppable) owned by a shared_ptr and hands it to the package's exit hook.
template <class T, class... Args>
std::shared_ptr<T> make_exit_stoppable(Args&&... args);

// Something with a thread that must end before the interpreter does. The package's one exit hook
// stops every one registered: those of the before_close stage, then, once it has closed Python to
// our threads, those of after_close; in each stage the latest made first, as the scopes that made
// them would. One made while the hook runs is stopped too; one ended before its turn is passed over.
//
// Each is made by make_exit_stoppable: the hook holds a share of it for as long as it stops it, so
// the stop (which lets go of the GIL) never runs on a destroyed object, whichever thread lets go of
// the other shares meanwhile, the stopped thread itself or the stop's own calls into Python among
// them. It is destroyed where the last share goes, after the stop when that is the hook's.
class SRC_BIND_API ExitStoppable {
public:
    // Only make_exit_stoppable makes one: every ExitStoppable is owned by shared_ptrs.
    class Key {
        explicit Key() = default;
        template <class T, class... Args>
        friend std::shared_ptr<T> make_exit_stoppable(Args&&... args);
    };

    explicit ExitStoppable(Key, ExitStage stage = ExitStage::after_close);
    virtual ~ExitStoppable();
    ExitStoppable(const ExitStoppable&) = delete;
    ExitStoppable& operator=(const ExitStoppable&) = delete;
    // Called by the exit hook, with the GIL, while Python is still whole. Waits no longer than the
    // budget allows (looking at budget.spent() at least every ExitBudget::k_look); a thread that has
    // not stopped by then is given up.
    virtual void stop_at_exit(ExitBudget& budget) noexcept = 0;

protected:
    // Takes it out of the exit hook's hands, for a stop of its own that leaves the hook nothing to
    // do. Safe to call more than once.
    void leave_exit_registry() noexcept;

private:
    template <class T, class... Args>
    friend std::shared_ptr<T> make_exit_stoppable(Args&&... args);
    static void register_made(const std::shared_ptr<ExitStoppable>& item);

    friend struct ExitRegistry;
    const ExitStage stage_;
};

template <class T, class... Args>
std::shared_ptr<T> make_exit_stoppable(Args&&... args) {
    auto item = std::make_shared<T>(ExitStoppable::Key{}, std::forward<Args>(args)...);
    ExitStoppable::register_made(item);
    return item;
}

// Ends every capture loop of the process and waits, with the GIL released, until none runs or the
// budget is spent (core::capture::LiveCapture::shutdown_all). Call without the GIL.
SRC_BIND_API void end_capture_loops(ExitBudget& budget);

// Registers a translator of C++ exceptions into Python errors (nanobind's, which rethrows the caught
// exception and tries the next translator when it does not match). Every translator of the package is
// registered here: an exception that is no C++ exception reaches translators as an empty exception_ptr,
// and the one that does so is the forced unwind of a thread that the interpreter ends while it finalises
// (3.8 to 3.13 end a thread that takes the GIL back then with pthread_exit, which may happen inside a
// call of ours that runs Python code, a first import say). Rethrowing it would crash, and a handler
// that ends without rethrowing it aborts the process: the thread parks instead, until the process ends.
using Translator = void (*)(const std::exception_ptr& failure);
SRC_BIND_API void register_translator(Translator translate);

// Writes the pending Python error to the interpreter's error output as an ignored exception of
// `where` (through the unraisable hook, which is script code: a thread that the interpreter ends
// meanwhile parks). The overloads report a caught error, in place of its discard_as_unraisable.
SRC_BIND_API void report_ignored(nb::handle where) noexcept;
SRC_BIND_API void report_ignored(nb::python_error& error, nb::handle where) noexcept;
SRC_BIND_API void report_ignored(nb::python_error& error, const char* where) noexcept;

}  // namespace src::bind
