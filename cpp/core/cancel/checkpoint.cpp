/*
 * Restarts the countdown on every look, and runs the owner's check from step() only once the
 * interval has passed since the previous one.
 */
#include "core/cancel/checkpoint.hpp"

#include <utility>

namespace src::cancel {

Checkpoint::Checkpoint(std::function<void()> check, std::uint32_t stride, Clock::duration interval)
    : check_(std::move(check)),
      stride_(stride == 0 ? 1 : stride),
      countdown_(stride_),
      interval_(interval),
      last_(Clock::now()) {}

void Checkpoint::look() {
    countdown_ = stride_;
    if (!check_) return;
    const auto now = Clock::now();
    if (now - last_ < interval_) return;
    // Stored before the call, so a check that throws still starts a new interval.
    last_ = now;
    check_();
}

void Checkpoint::check_now() {
    countdown_ = stride_;
    if (!check_) return;
    last_ = Clock::now();
    check_();
}

}  // namespace src::cancel
