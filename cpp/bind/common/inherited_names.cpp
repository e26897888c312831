#include "bind/common/inherited_names.hpp"

#include "bind/common/errors.hpp"
#include "bind/common/objects.hpp"

#include <vector>

namespace src::bind {

namespace {

struct Hidden {
    nb::object cls, name, stand_in;
};

// The names hidden by the initialisations under way on this thread, innermost last.
std::vector<Hidden>& hidden_names() {
    thread_local std::vector<Hidden> names;
    return names;
}
thread_local int t_open_scopes = 0;

// A descriptor whose access through the class raises AttributeError (and through an instance too).
nb::object make_stand_in() { return nb::module_::import_("types").attr("DynamicClassAttribute")(); }

bool is_public_name(PyObject* key) {
    return PyUnicode_CheckExact(key) && PyUnicode_GET_LENGTH(key) > 0 && PyUnicode_READ_CHAR(key, 0) != '_';
}

// Whether `value`, found under `name` in the dict of `base`, is a method nanobind bound there itself,
// which it hides or extends on its own; anything else in its place a script put there.
bool bound_there(nb::handle value, nb::handle base, nb::handle name) {
    static const nb::handle method_type = type_of(nb::cpp_function([](nb::handle) {}, nb::is_method()));
    static const nb::handle function_type = type_of(nb::cpp_function([] {}));
    if (!type_of(value).is(method_type) && !type_of(value).is(function_type)) return false;
    const nb::str expected = nb::str("{}.{}").format(nb::getattr(base, "__qualname__"), name);
    return nb::getattr(value, "__qualname__").equal(expected);
}

// The public names `cls` inherits that nanobind would refuse to bind a method over: each found first
// along the method resolution order with anything but a method bound there by nanobind (a data
// descriptor, such as a base's property, excepted: nanobind meets none of those).
nb::list names_to_hide(nb::handle cls) {
    const auto* type = reinterpret_cast<PyTypeObject*>(cls.ptr());
    nb::dict first_found;  // name -> the base that holds it
    const nb::object mro = nb::borrow(type->tp_mro);
    for (Py_ssize_t i = 1; i < PyTuple_GET_SIZE(mro.ptr()); ++i) {
        const nb::handle base = PyTuple_GET_ITEM(mro.ptr(), i);
        const nb::object dict = nb::borrow(reinterpret_cast<PyTypeObject*>(base.ptr())->tp_dict);
        if (!dict.is_valid()) continue;  // a static built-in type (object): dunder names only
        PyObject *key = nullptr, *value = nullptr;
        Py_ssize_t position = 0;
        while (PyDict_Next(dict.ptr(), &position, &key, &value))
            if (is_public_name(key) && PyDict_GetItem(first_found.ptr(), key) == nullptr) first_found[key] = base;
    }
    nb::list hidden;
    for (auto [name, base] : first_found) {
        const nb::handle value = PyDict_GetItem(reinterpret_cast<PyTypeObject*>(base.ptr())->tp_dict, name.ptr());
        if (Py_TYPE(value.ptr())->tp_descr_set == nullptr && PyDict_GetItem(type->tp_dict, name.ptr()) == nullptr &&
            !bound_there(value, base, name))
            hidden.append(name);
    }
    return hidden;
}

}  // namespace

void hide_inherited_names(nb::handle cls) {
    if (!PyType_Check(cls.ptr())) raise_type_error("hide_inherited_names takes a class");
    // Outside a module's initialisation nothing would show the names again.
    if (t_open_scopes == 0) raise(PyExc_RuntimeError, "hide_inherited_names outside a module's initialisation");
    const nb::list names = names_to_hide(cls);
    if (names.size() == 0) return;
    const nb::object stand_in = make_stand_in();
    for (nb::handle name : names) {
        nb::setattr(cls, name, stand_in);
        hidden_names().push_back({nb::borrow(cls), nb::borrow(name), stand_in});
    }
}

InheritedNamesScope::InheritedNamesScope() noexcept : mark_(hidden_names().size()) { ++t_open_scopes; }

InheritedNamesScope::~InheritedNamesScope() {
    --t_open_scopes;
    std::vector<Hidden>& names = hidden_names();
    const nb::error_scope pending;  // an initialisation that failed keeps its error
    while (names.size() > mark_) {
        const Hidden entry = std::move(names.back());
        names.pop_back();
        const auto* cls = reinterpret_cast<PyTypeObject*>(entry.cls.ptr());
        if (PyDict_GetItem(cls->tp_dict, entry.name.ptr()) == entry.stand_in.ptr() &&
            PyObject_DelAttr(entry.cls.ptr(), entry.name.ptr()) != 0)
            PyErr_Clear();  // the name stays hidden: nothing a script could mend
    }
}

}  // namespace src::bind
