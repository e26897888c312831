#include "bind/common/module.hpp"

namespace src::bind {

void set_shared_runtime([[maybe_unused]] void* runtime) noexcept {
#if NB_VERSION_MAJOR >= 3
    ::nanobind::detail::internals = static_cast<::nanobind::detail::nb_internals*>(runtime);
#endif
}

}  // namespace src::bind
