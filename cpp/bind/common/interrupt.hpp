// Ctrl-C during long native calls.
//
// A long loop of ours (a replay, a table build, a compilation) takes a checkpoint from here and
// calls its step() once per unit of work; now and then the checkpoint runs the pending signal
// handlers and throws their error (KeyboardInterrupt for Ctrl-C), so the call ends within a
// fraction of a second. It serves loops that hold the GIL and loops in the core that run without
// it: then the check takes the GIL for the look only, at most once per interval, and parks the
// thread instead once the interpreter exits (as every wait of ours does).
#pragma once

#include "bind/common/api.hpp"
#include "bind/common/interpreter_exit.hpp"
#include "core/cancel/checkpoint.hpp"

#include <cstdint>
#include <utility>

namespace src::bind {

SRC_BIND_API cancel::Checkpoint signal_checkpoint();

// The look itself, for the waits that take their own tickers (net::Ticker): runs the pending signal
// handlers and throws their error, taking the GIL for it when this thread does not hold it.
SRC_BIND_API void look_for_signals();

// How many times a checkpoint of this process has looked for signals: lets a test know that a
// long call has reached its loop before it sends the signal.
SRC_BIND_API std::uint64_t signal_checks_run() noexcept;

// For the tests of what a signal handler may do at a checkpoint: while `every_step` is set, the
// checkpoints and signal tickers made from then on look at every step (no stride, no interval),
// and `before_look`, when set, runs at each look with the GIL just before the pending handlers
// run, so a test can raise its signal at the look of its choosing.
SRC_BIND_API void set_checkpoint_probe(bool every_step, void (*before_look)()) noexcept;
SRC_BIND_API bool looking_at_every_step() noexcept;

// The GIL released for a core call on a script's thread (a ScriptWait), marked so that
// the checkpoints of this thread take the GIL back for their look.
class SRC_BIND_API GilReleased {
public:
    GilReleased();
    ~GilReleased();
    GilReleased(const GilReleased&) = delete;
    GilReleased& operator=(const GilReleased&) = delete;

private:
    bool was_released_;
    ScriptWait wait_;
};

// Runs `work` (plain C++, no Python) with the GIL released; a checkpoint may still end it with the
// host's error. Call with the GIL held.
template <class Work>
decltype(auto) without_gil(Work&& work) {
    GilReleased released;
    return std::forward<Work>(work)();
}

}  // namespace src::bind
