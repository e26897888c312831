// src.wave.sevrin: Sevrin, the array waveform, and SevrinFormular, a recorded sum of them.
#include "bind/common/toolkit.hpp"
#include "bind/shared/wave/sevrin.hpp"

#include <nanobind/nanobind.h>
#include <nanobind/stl/string.h>

#include <string>

namespace src::bind::wave {

namespace {

constexpr const char* k_kind_error = "类型错误";

// Stores `value` as a real number; anything that is no number (text, None) raises TypeError and
// the slot keeps its old value.
void store_real(nb::object& slot, nb::handle value) {
    slot = nb::float_(float_value(value));
}

struct SevrinFormular {
    nb::object formular;
    nb::object cnt = nb::int_(1);

    template <class F>
    void for_each_object(F&& visit) {
        visit(formular);
        visit(cnt);
    }
};

nb::handle formular_type() { return nb::type<SevrinFormular>(); }

nb::object new_formular(nb::object items) {
    nb::object result = formular_type()(items);
    return result;
}

nb::object list_copy(nb::handle items) { return checked(PySequence_List(items.ptr())); }

void append(nb::handle list, nb::handle item) { checked_status(PyList_Append(list.ptr(), item.ptr())); }

// Formula on the left: a new formula of the left items, "+", then the right operand's items.
// The left operand's list is copied, so neither operand changes.
nb::object formular_add(SevrinFormular& self, nb::handle other) {
    nb::object items = list_copy(self.formular);
    if (nb::isinstance<Sevrin>(other)) {
        append(items, nb::str("+"));
        append(items, other);
    } else if (nb::isinstance<SevrinFormular>(other)) {
        append(items, nb::str("+"));
        nb::object right = list_copy(nb::cast<SevrinFormular&>(other).formular);
        const Py_ssize_t end = PyList_GET_SIZE(items.ptr());
        checked_status(PyList_SetSlice(items.ptr(), end, end, right.ptr()));
    } else {
        raise_type_error(k_kind_error);
    }
    return new_formular(items);
}

// Multiplying by an integer (True and False count as 1 and 0) scales the count in place and
// yields the formula itself; any other operand changes nothing and yields None.
nb::object formular_mul(nb::handle self, nb::handle other) {
    if (!PyLong_Check(other.ptr())) return nb::none();
    SevrinFormular& f = nb::cast<SevrinFormular&>(self);
    f.cnt = f.cnt * other;
    return nb::borrow(self);
}

std::string formular_text(const SevrinFormular& f) {
    nb::object separator = nb::str(" ");
    nb::object texts = checked(PyList_New(0));
    nb::object iterator = checked(PyObject_GetIter(f.formular.ptr()));
    while (PyObject* item = PyIter_Next(iterator.ptr())) {
        nb::object held = nb::steal(item);
        append(texts, checked(PyObject_Str(held.ptr())));
    }
    throw_if_error_set();
    nb::object joined = checked(PyUnicode_Join(separator.ptr(), texts.ptr()));
    return nb::cast<std::string>(joined);
}

nb::object sevrin_add(nb::handle self, nb::handle other) {
    if (nb::isinstance<Sevrin>(other)) {
        nb::object items = checked(PyList_New(0));
        append(items, self);
        append(items, nb::str("+"));
        append(items, other);
        return new_formular(items);
    }
    if (nb::isinstance<SevrinFormular>(other)) return formular_add(nb::cast<SevrinFormular&>(other), self);
    return nb::none();
}

}  // namespace

SRC_MODULE(sevrin, m) {
    nb::module_::import_("src.wave.waver");

    nb::class_<Sevrin, Waver, PySevrin>(m, "Sevrin", nb::dynamic_attr(),
                                                   nb::type_slots(gc_slots<Sevrin>()), "数组波形")
        .def(
            "__init__",
            [](nb::pointer_and_handle<Sevrin> v, nb::handle wave, nb::handle name, nb::handle amplitude,
               nb::handle offset, nb::handle phase, nb::handle marker, nb::handle rfsoc_flag) {
                if (src::bind::inst_python_derived(v.h))
                    new (static_cast<void*>(v.p)) PySevrin();
                else
                    new (v.p) Sevrin();
                src::bind::finish_construction(v.p, [&] {
                    v.p->assign(v.h, wave, name, amplitude, offset, phase, marker, rfsoc_flag);
                });
            },
            nb::arg("wave").none(), nb::arg("name").none() = "array_waver", nb::arg("amplitude").none() = 32767,
            nb::arg("offset").none() = 0, nb::arg("phase").none() = 0, nb::arg("marker").none() = nb::none(),
            nb::arg("rfsoc_flag").none() = 0)
        .def("__repr__", [](nb::handle self) {
            return "Sevrin" + std::to_string(reinterpret_cast<std::uintptr_t>(self.ptr()));
        })
        .def("getName", [](Sevrin& s) { return s.name; })
        .def("setWave", &Sevrin::setWave, nb::arg("wave").none())
        .def("getWave", [](Sevrin& s) { return s.wave; })
        .def("setAmplitude", [](Sevrin& s, nb::handle v) { store_real(s.amplitude, v); }, nb::arg("amplitude").none())
        .def("setOffset", [](Sevrin& s, nb::handle v) { store_real(s.offset, v); }, nb::arg("offset").none())
        .def("setPhase", [](Sevrin& s, nb::handle v) { store_real(s.phase, v); }, nb::arg("phase").none())
        // The base versions, called without virtual dispatch so that super() from an override works.
        .def("getTicks", [](Sevrin& s, nb::handle c) { return s.Sevrin::getTicks(c); }, nb::arg("cycle").none())
        .def("getArray", [](Sevrin& s, nb::handle c) { return s.Sevrin::getArray(c); }, nb::arg("cycle").none() = 1)
        .def("getContent", [](Sevrin& s, nb::handle c) { return s.Sevrin::getContent(c); },
             nb::arg("cycle").none() = 1)
        .def(
            "setCount",
            [](Sevrin& s, nb::handle c) {
                if (!is_exact_int(c)) raise_type_error("setCount的参数cnt必须是int");
                s.cnt = s.cnt * c;
            },
            nb::arg("cnt").none())
        .def("__add__", &sevrin_add, nb::arg("other").none())
        .def_rw("wave", &Sevrin::wave, any_value())
        .def_rw("amplitude", &Sevrin::amplitude, any_value())
        .def_rw("offset", &Sevrin::offset, any_value())
        .def_rw("phase", &Sevrin::phase, any_value())
        .def_rw("len", &Sevrin::len, any_value())
        .def_rw("rfsoc_flag", &Sevrin::rfsoc_flag, any_value())
        .def_rw("cnt", &Sevrin::cnt, any_value())
        .def_rw("marker", &Sevrin::marker, any_value());

    nb::class_<SevrinFormular>(m, "SevrinFormular", nb::dynamic_attr(),
                               nb::type_slots(gc_slots<SevrinFormular>()), "波形公式")
        .def(
            "__init__",
            [](SevrinFormular* self, nb::handle formular) {
                if (!PyList_CheckExact(formular.ptr()))
                    raise_type_error("SevrinFormular() argument 'formular' must be list");
                new (self) SevrinFormular{nb::borrow(formular)};
            },
            nb::arg("formular").none())
        .def("__repr__", &formular_text)
        .def("__add__", &formular_add, nb::arg("other").none())
        .def("__mul__", &formular_mul, nb::arg("other").none())
        .def("__rmul__", &formular_mul, nb::arg("other").none())
        .def_rw("_formular", &SevrinFormular::formular, any_value())
        .def_rw("cnt", &SevrinFormular::cnt, any_value());
}

}  // namespace src::bind::wave
