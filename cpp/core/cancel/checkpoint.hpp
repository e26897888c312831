// A periodic check for the long loops of the core (a replay, a table build, a compilation).
//
// The loop calls step() once per unit of work: a countdown, nothing more. Every `stride` steps the
// checkpoint looks at the clock, and at most once per `interval` it runs the check its owner gave
// it. The check abandons the work by throwing; what it looks for (the bindings: a pending Ctrl-C)
// is none of the core's business. A default checkpoint checks nothing.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

namespace src::cancel {

class Checkpoint {
public:
    using Clock = std::chrono::steady_clock;

    Checkpoint() = default;
    explicit Checkpoint(std::function<void()> check, std::uint32_t stride = 1024,
                        Clock::duration interval = std::chrono::milliseconds(50));

    void step() {
        if (--countdown_ == 0) look();
    }
    // The check now, whatever the countdown and the clock say (before or after a long step).
    void check_now();

private:
    void look();

    std::function<void()> check_;
    std::uint32_t stride_ = UINT32_MAX;
    std::uint32_t countdown_ = UINT32_MAX;
    Clock::duration interval_{};
    Clock::time_point last_{};
};

}  // namespace src::cancel
