// Classes bound in C++ over a base of another module, whose methods a script may have replaced.
//
// nanobind binds a method over whatever the class already answers for its name, its bases'
// attributes included, and ends the process ("Critical nanobind error") when that is neither absent
// nor one of nanobind's own functions of the same kind: a base method that a script replaced (with
// unittest.mock.patch.object, a wrapper, a plain function) before it imported the deriving module.
// So while a derived class is being bound, each public name it inherits with anything but a method
// nanobind bound on that base (a data descriptor, such as a base's property, excepted) is hidden
// behind a stand-in whose access through the class raises AttributeError, which nanobind takes for
// "absent". A method bound there takes the stand-in's place, and once the module's initialisation
// ends the stand-ins left are removed, so the class sees the script's replacement through its base,
// as a Python subclass would. A base as bound, unpatched, leaves its derived classes as they were.
#pragma once

#include "bind/common/api.hpp"

#include <nanobind/nanobind.h>

#include <cstddef>
#include <utility>

namespace src::bind {

namespace nb = nanobind;

// Hides the names `cls` inherits until the end of the module initialisation under way (SRC_MODULE).
// Call it on a class just made, before its first method is bound.
SRC_BIND_API void hide_inherited_names(nb::handle cls);

// The same, on a class being made: nb::class_<D, B> cls = with_inherited_names_hidden(nb::class_<D, B>(...));
template <class Class>
Class with_inherited_names_hidden(Class cls) {
    hide_inherited_names(cls);
    return cls;
}

// The names hidden on this thread while it lives are shown again when it goes. SRC_MODULE makes one
// around each module's initialisation; they nest, as imports inside an initialisation do.
class SRC_BIND_API InheritedNamesScope {
public:
    InheritedNamesScope() noexcept;
    ~InheritedNamesScope();
    InheritedNamesScope(const InheritedNamesScope&) = delete;
    InheritedNamesScope& operator=(const InheritedNamesScope&) = delete;

private:
    std::size_t mark_;
};

}  // namespace src::bind
