// Python objects that a bound C++ object holds where a script can reach them.
//
// A script may replace such an object whenever its code runs: through the attribute it is bound to,
// or through a method that replaces it. Its code runs inside many host calls of ours (an __index__,
// a __float__, a comparison or an operator that returns NotImplemented, an override, a __str__, a
// signal handler at any bytecode boundary, another thread while the GIL is released). Code that
// handed the host the member's own pointer would then read freed memory once the call returns. So a
// ScriptSlot hands out its value only as an owned reference:
//
//     const nb::object level = b.log_level.get();   // held until the local goes
//     if (level < nb::int_(30)) ...
//
// A `b.member.get()` inside one expression is held to the end of that expression, which covers a
// call it is an argument of. Never keep its pointer in an nb::handle past the expression.
#pragma once

#include "bind/common/api.hpp"
#include "bind/common/interpreter_exit.hpp"

#include <nanobind/nanobind.h>

#include <utility>

namespace src::bind {

namespace nb = nanobind;

class SRC_BIND_API ScriptSlot {
public:
    ScriptSlot() = default;
    // Implicit, so that `slot = value` and member initialisers read as plain assignments.
    ScriptSlot(nb::object value) noexcept : value_(std::move(value)) {}

    // The value, owned by the caller (a null object while the slot is empty). A thread that reads
    // one has entered the package: the interpreter's end of it parks it (park_when_ended).
    nb::object get() const noexcept {
        park_when_ended();
        return value_;
    }

    // Puts `value` in. The old value is released once the slot holds the new one: its finaliser
    // may run script code, which then sees the new value.
    void set(nb::object value) noexcept {
        nb::object old = std::exchange(value_, std::move(value));
        (void)old;
    }
    ScriptSlot& operator=(nb::object value) noexcept {
        set(std::move(value));
        return *this;
    }

    // Questions about the pointer itself, which run no script code.
    bool is_valid() const noexcept { return value_.is_valid(); }
    bool is_none() const noexcept { return value_.is_none(); }
    bool is(nb::handle other) const noexcept { return value_.ptr() == other.ptr(); }

    // For the cyclic collector only (gc.hpp): the pointer, borrowed for a visit that calls nothing.
    PyObject* collector_view() const noexcept { return value_.ptr(); }

private:
    nb::object value_;
};

}  // namespace src::bind

// A ScriptSlot crosses to Python as the object it holds (def_rw binds it like an nb::object member).
namespace nanobind::detail {
template <>
struct type_caster<src::bind::ScriptSlot> {
    NB_TYPE_CASTER(src::bind::ScriptSlot, const_name("object"))

    template <typename Flags>
    bool from_python(handle src, Flags, cleanup_list*) noexcept {
        value = borrow(src);
        return true;
    }
    static handle from_cpp(const src::bind::ScriptSlot& slot, rv_policy, cleanup_list*) noexcept {
        return slot.get().release();
    }
};
}  // namespace nanobind::detail
