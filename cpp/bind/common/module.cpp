#include "bind/common/module.hpp"

namespace src::bind {

void set_shared_runtime(void* runtime) noexcept {
    ::nanobind::detail::internals = static_cast<::nanobind::detail::nb_internals*>(runtime);
}

}  // namespace src::bind
