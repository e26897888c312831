// src.wave.waver: Waver, the abstract base of every waveform, and the lookup of waveform classes
// by name.
#include "bind/common/module.hpp"
#include "bind/common/errors.hpp"
#include "bind/common/gc.hpp"
#include "bind/common/wave_objects.hpp"

#include <nanobind/nanobind.h>
#include <nanobind/stl/string.h>

#include <string>
#include <vector>

namespace nb = nanobind;
using src::bind::Waver;

namespace {

constexpr const char* k_abstract_methods[] = {"getArray", "getContent", "getTicks"};

// Construction of a class that still has one of the three abstract operations is refused, as
// for any abstract base class.
void refuse_abstract(nb::handle self) {
    nb::handle type(reinterpret_cast<PyObject*>(Py_TYPE(self.ptr())));
    std::vector<std::string> missing;
    for (const char* method : k_abstract_methods) {
        if (type.is(src::bind::waver_type()) || !src::bind::overrides_method(self, src::bind::waver_type(), method))
            missing.emplace_back(method);
    }
    if (missing.empty()) return;
    std::string message = "Can't instantiate abstract class " + nb::cast<std::string>(type.attr("__name__")) +
                          " with abstract method" + (missing.size() > 1 ? "s " : " ");
    for (std::size_t i = 0; i < missing.size(); ++i) message += (i ? ", " : "") + missing[i];
    src::bind::raise(PyExc_TypeError, message);
}

// Depth-first, pre-order walk of the classes below `cls`, in the order they were defined; the
// class list is taken from __subclasses__() at call time so classes defined later are found.
nb::object find_class(nb::handle cls, nb::handle name) {
    nb::object subclasses = cls.attr("__subclasses__")();
    for (nb::handle sub : subclasses) {
        nb::object sub_name = sub.attr("__name__");
        const int found = PySequence_Contains(sub_name.ptr(), name.ptr());
        if (found < 0) throw nb::python_error();
        if (found) return nb::borrow(sub);
        nb::object deeper = find_class(sub, name);
        if (!deeper.is_none()) return deeper;
    }
    return nb::none();
}

nb::object none_result(nb::handle, nb::handle) { return nb::none(); }

}  // namespace

SRC_MODULE(waver, m) {
    nb::class_<Waver>(m, "Waver", nb::dynamic_attr(), nb::type_slots(src::bind::gc_slots<Waver>()), "波形基类")
        .def(
            "__init__",
            [](nb::pointer_and_handle<Waver> v, nb::handle name) {
                // An array waveform carries more than the base: only its own constructor sets it up.
                nb::handle array_type = src::bind::sevrin_type();
                if (array_type.is_valid() && PyObject_IsInstance(v.h.ptr(), array_type.ptr()) == 1)
                    src::bind::raise_type_error("Sevrin及其子类须由Sevrin的构造函数初始化");
                refuse_abstract(v.h);
                new (v.p) Waver();
                v.p->initWaver(v.h, name);
            },
            nb::arg("name").none())
        .def_rw("name", &Waver::name, src::bind::any_value())
        .def_rw("cls", &Waver::cls, src::bind::any_value())
        .def("getContent", &none_result, nb::arg("cycle").none() = 1)
        .def("getArray", &none_result, nb::arg("cycle").none() = 1)
        .def("getTicks", &none_result, nb::arg("cycle").none());

    // A class-level operation: bound as a classmethod so it receives the class it is called on.
    nb::object lookup = nb::cpp_function([](nb::handle cls, nb::handle name) { return find_class(cls, name); },
                                         nb::arg("cls"), nb::arg("name").none());
    nb::object as_classmethod = nb::steal(PyClassMethod_New(lookup.ptr()));
    if (!as_classmethod.is_valid()) throw nb::python_error();
    m.attr("Waver").attr("getWaverClassbyName") = as_classmethod;
}
