// Capsules that own what they point to.
//
// A capsule carries a native pointer through Python, and whoever holds the capsule may hold it
// longer than the object that made it. So a capsule made here owns a share of what it points to,
// and a reader takes a share of its own for as long as it uses the pointer. Only capsules made here
// are read: one of the same name made elsewhere (through ctypes, by another library) points to
// memory that nothing here owns, and is refused.
#pragma once

#include "bind/common/api.hpp"

#include <nanobind/nanobind.h>

#include <memory>
#include <utility>

namespace src::bind {

namespace nb = nanobind;

// A capsule named `name` (a literal: the capsule keeps the pointer) that holds a share of `value`
// until it is freed.
SRC_BIND_API nb::capsule sharing_capsule(std::shared_ptr<void> value, const char* name);
// A share of what a capsule made by sharing_capsule under `name` holds; null for any other object.
SRC_BIND_API std::shared_ptr<void> share_in_capsule(nb::handle capsule, const char* name) noexcept;

// The typed pair. One name, one type: a capsule's name says what its pointer is.
template <class T>
nb::capsule sharing_capsule(std::shared_ptr<T> value, const char* name) {
    return sharing_capsule(std::static_pointer_cast<void>(std::move(value)), name);
}
template <class T>
std::shared_ptr<T> shared_from_capsule(nb::handle capsule, const char* name) noexcept {
    return std::static_pointer_cast<T>(share_in_capsule(capsule, name));
}

}  // namespace src::bind
