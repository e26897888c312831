/*
 * Hands nanobind's runtime pointer to this library under nanobind 3 or newer, and reads the
 * environment switch for the leak list at exit.
 */
#include "bind/common/module.hpp"

#include <cstdlib>
#include <cstring>

namespace src::bind {

void set_shared_runtime([[maybe_unused]] void* runtime) noexcept {
#if NB_VERSION_MAJOR >= 3
    ::nanobind::detail::internals = static_cast<::nanobind::detail::nb_internals*>(runtime);
#endif
}

bool exit_leak_list_wanted() noexcept {
    const char* setting = std::getenv("SRC_LEAK_WARNINGS");
    return setting != nullptr && std::strcmp(setting, "1") == 0;
}

}  // namespace src::bind
