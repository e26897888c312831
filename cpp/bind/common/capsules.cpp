/*
 * Carries shared ownership through Python: a capsule owns a heap-allocated shared_ptr that its
 * destructor deletes, and readers copy that pointer.
 */
#include "bind/common/capsules.hpp"

namespace src::bind {

namespace {

using Share = std::shared_ptr<void>;

Share* share_of(PyObject* capsule) noexcept {
    // Passing the capsule's own name back satisfies the name check whatever it is called.
    return static_cast<Share*>(PyCapsule_GetPointer(capsule, PyCapsule_GetName(capsule)));
}

// The capsule's destructor, which also marks a capsule as one of ours.
void release_share(PyObject* capsule) noexcept { std::unique_ptr<Share> owned(share_of(capsule)); }

}  // namespace

nb::capsule sharing_capsule(std::shared_ptr<void> value, const char* name) {
    auto share = std::make_unique<Share>(std::move(value));
    // The unique_ptr still owns the share here, so a failed creation frees it.
    PyObject* capsule = PyCapsule_New(share.get(), name, release_share);
    if (capsule == nullptr) throw nb::python_error();
    static_cast<void>(share.release());  // the capsule's now
    return nb::steal<nb::capsule>(capsule);
}

std::shared_ptr<void> share_in_capsule(nb::handle capsule, const char* name) noexcept {
    // Must come before the cast below, which is valid only for a pointer to a Share.
    if (!PyCapsule_IsValid(capsule.ptr(), name) || PyCapsule_GetDestructor(capsule.ptr()) != release_share)
        return nullptr;
    return *share_of(capsule.ptr());
}

}  // namespace src::bind
