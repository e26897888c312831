// Threads and the interpreter's exit: what a thread of ours needs from the interpreter (references
// that it may release, a safe way back into Python, waits with the GIL released) and the exit hook
// that stops every loop a script left running before the interpreter goes away.
//
// Letting go of the GIL. Outside cpp/bind/common every release of the GIL is a ScriptWait (or a
// GilReleased, interrupt.hpp, for core work whose checkpoints look for Ctrl-C), never a plain
// nb::gil_scoped_release (scripts/check_gil_release.py holds the rule). A daemon thread that takes
// the GIL back while the interpreter finalises is ended by the interpreter with pthread_exit, whose
// unwind cannot pass the no-throw destructor of a plain release: the process aborts. ScriptWait
// parks the thread instead once Python is closed to it (python_closed_to_this_thread()). Which
// threads those are is a matter of the thread, not of the call: a script's thread parks once the
// exit hook has run; a thread that the exit hook stops and waits for is marked (AwaitedAtExit) and
// goes on taking the GIL back until the interpreter finalises, so that the hook's wait for it ends.
#pragma once

#include "bind/common/api.hpp"
#include "core/capture/task_table.hpp"
#include "core/net/socket.hpp"

#include <nanobind/nanobind.h>

#include <exception>
#include <memory>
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
// On the way back the thread parks instead of taking the GIL once python_closed_to_this_thread().
// Objects made inside the scope are destroyed before it parks (a lock taken inside is let go);
// what is held from outside it stays held by the parked thread.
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

// A strong reference to `object` that any thread may drop: the release takes the GIL (and after
// python_closed() the reference is left to the process's end).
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
    // Called by the exit hook, with the GIL, while Python is still whole.
    virtual void stop_at_exit() noexcept = 0;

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

// Registers a translator of C++ exceptions into Python errors (nanobind's, which rethrows the caught
// exception and tries the next translator when it does not match). Every translator of the package is
// registered here: an exception that is no C++ exception reaches translators as an empty exception_ptr,
// and the one that does so is the forced unwind of a thread that the interpreter ends while it finalises
// (3.8 to 3.13 end a thread that takes the GIL back then with pthread_exit, which may happen inside a
// call of ours that runs Python code, a first import say). Rethrowing it would crash, and a handler
// that ends without rethrowing it aborts the process: the thread parks instead, until the process ends.
using Translator = void (*)(const std::exception_ptr& failure);
SRC_BIND_API void register_translator(Translator translate);

// Writes the pending Python error to the interpreter's error output as an ignored exception of `where`.
SRC_BIND_API void report_ignored(nb::handle where) noexcept;

}  // namespace src::bind
