#include "core/parallel/fork.hpp"

#include <unistd.h>

#include <memory>

namespace src::parallel {

MadeInProcess::MadeInProcess() noexcept : pid_(::getpid()) {}

bool MadeInProcess::inherited() const noexcept { return ::getpid() != pid_; }

void abandon(std::thread& thread) noexcept {
    if (!thread.joinable()) return;
    // Moved into an object that is never destroyed: nothing acts on the thread again.
    auto kept = std::make_unique<std::thread>(std::move(thread));
    static_cast<void>(kept.release());
}

}  // namespace src::parallel
