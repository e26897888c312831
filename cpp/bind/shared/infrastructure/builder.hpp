// The builder helper: how the command builders of the AWG, ADC and VADE modules are bound.
//
//     class Quillet : public Generator { explicit Quillet(nb::handle options) : Generator(nb::int_(58), options) {} … };
//     bind_builder<Quillet>(m, "Quillet", "Pulse-width command …").def("quillet", &Quillet::quillet, …);
//
// A builder writes its fields with Generator::put (a script's value or an integer, at an offset
// the builder knows) and guards multi-field operations with PayloadGuard.
#pragma once

#include "bind/common/interpreter_exit.hpp"
#include "bind/common/toolkit.hpp"
#include "bind/shared/infrastructure/generator.hpp"

#include <nanobind/nanobind.h>

#include <utility>

namespace src::bind::infrastructure {

namespace nb = nanobind;

// Options of a builder whose length is fixed by its class: a `pkt_len` among them would be given
// twice to the base.
inline nb::handle fixed_length_options(nb::handle options) {
    if (nb::borrow<nb::dict>(options).contains("pkt_len"))
        raise_type_error("__init__() got multiple values for keyword argument 'pkt_len'");
    return options;
}

// Constructs a builder in place and gives it its (empty) instance dict at once: the interpreter's
// method cache then serves the setters of a builder that has no attributes of its own yet.
template <class Builder, class... Args>
void construct_builder(nb::pointer_and_handle<Builder> self, Args&&... args) {
    new (self.p) Builder(std::forward<Args>(args)...);
    finish_construction(self.p, [&] { nb::getattr(self.h, "__dict__"); });
}

// Registers Generator (by importing its module) and binds `Builder` over it, with plain writable
// attributes and slots for the cyclic collector (which sees what Builder::for_each_object visits).
// The caller binds the constructor.
template <class Builder>
nb::class_<Builder, Generator> builder_class(nb::handle scope, const char* name, const char* doc) {
    nb::module_::import_("src.infrastructure.generator");
    return with_inherited_names_hidden(
        nb::class_<Builder, Generator>(scope, name, nb::dynamic_attr(), nb::type_slots(gc_slots<Builder>()), doc));
}

// builder_class, with the constructor of a builder of a fixed length that takes keyword options only;
// `init` is what nanobind takes besides (the constructor's docstring).
template <class Builder, class... Init>
nb::class_<Builder, Generator> bind_builder(nb::handle scope, const char* name, const char* doc, const Init&... init) {
    auto cls = builder_class<Builder>(scope, name, doc);
    cls.def(
        "__init__",
        [](nb::pointer_and_handle<Builder> self, nb::kwargs options) {
            construct_builder(self, fixed_length_options(options));
        },
        nb::arg("kwargs"), nb::sig("def __init__(self, **kwargs: typing.Any) -> None"), init...);
    return cls;
}

// Clears a builder (through its Python `clear`) when the fill of a command fails part-way, so the
// next command built in it starts from zeros and carries no field of the failed one.
//
//     DropOnFailure drop(builder);
//     ... builder.attr("set…")(…) ...
//     payload = builder.attr("getPayload")();
//     drop.commit();
class DropOnFailure {
public:
    explicit DropOnFailure(nb::handle builder) : builder_(nb::borrow(builder)) {}
    ~DropOnFailure() {
        // Without the GIL (the unwind of a thread that the interpreter ends) nothing is touched.
        if (done_ || !holds_gil()) return;
        try {
            without_unwind([&] { builder_.attr("clear")(); });
        } catch (...) {
            // The command's own error is the one the caller needs to see.
        }
    }
    DropOnFailure(const DropOnFailure&) = delete;
    DropOnFailure& operator=(const DropOnFailure&) = delete;
    void commit() noexcept { done_ = true; }

private:
    nb::object builder_;
    bool done_ = false;
};

}  // namespace src::bind::infrastructure
