/*
 * Wraps CPython object calls for text, interned keys, mapping values, methods and attribute
 * checks. Most helpers hold their arguments while script code may run, and turn a failed call into
 * a C++ exception; instance_dict_holds instead clears errors and answers false.
 */
#include "bind/common/objects.hpp"

#include <unordered_map>

namespace src::bind {

std::string text_of(nb::handle h) {
    const nb::object held = nb::borrow(h);
    nb::object s = checked(PyObject_Str(h.ptr()));
    Py_ssize_t size = 0;
    const char* data = PyUnicode_AsUTF8AndSize(s.ptr(), &size);
    if (data == nullptr) throw nb::python_error();
    // The UTF-8 buffer belongs to s, so it is copied before s goes. The explicit size keeps
    // embedded null characters.
    return std::string(data, static_cast<std::size_t>(size));
}

// The map is keyed by the pointer, not the text, so the argument must stay valid and unchanged for
// the process's life, as a string literal does. If interning fails the slot stays null and the
// next call tries again.
nb::handle interned(const char* literal) {
    static std::unordered_map<const char*, PyObject*> made;
    PyObject*& slot = made[literal];
    if (slot == nullptr) slot = checked(PyUnicode_InternFromString(literal)).release().ptr();
    return slot;
}

nb::object first_value(nb::handle mapping) {
    const nb::object held = nb::borrow(mapping);
    nb::object values = nb::list(mapping.attr("values")());
    if (nb::len(values) == 0) raise(PyExc_IndexError, "list index out of range");
    return values[0];
}

nb::object entry_or_first(nb::handle mapping, nb::handle key) {
    const nb::object held_mapping = nb::borrow(mapping), held_key = nb::borrow(key);
    nb::object fallback = first_value(mapping);
    return mapping.attr("get")(key, fallback);
}

newfunc replace_instance_creation(nb::handle type, newfunc creation) {
    auto* cls = reinterpret_cast<PyTypeObject*>(type.ptr());
    const newfunc held = cls->tp_new;
    cls->tp_new = creation;
    // Drops the method caches of this class and its subclasses after the direct slot write.
    PyType_Modified(cls);
    return held;
}

nb::object bound_method(nb::handle function, nb::handle instance) {
    const nb::object held_function = nb::borrow(function), held_instance = nb::borrow(instance);
    return checked(PyMethod_New(function.ptr(), instance.ptr()));
}

bool attribute_unchanged(nb::handle instance, const char* name, nb::handle original) {
    const nb::object held = nb::borrow(instance);
    nb::object own = nb::getattr(instance, "__dict__", nb::none());
    if (PyDict_Check(own.ptr()) && PyDict_GetItemString(own.ptr(), name) != nullptr) return false;
    // The class is held while it is asked: its look-up may run script code (a metaclass's) that gives
    // the instance another class.
    const nb::object type = nb::borrow(type_of(instance));
    // Read from the class, a plain function comes back as itself, so identity works; read from the
    // instance it would be a new bound method each time.
    return nb::getattr(type, name, nb::none()).is(original);
}

bool instance_dict_holds(nb::handle instance, nb::handle name) noexcept {
    PyObject** slot = _PyObject_GetDictPtr(instance.ptr());
    if (slot == nullptr || *slot == nullptr || PyDict_GET_SIZE(*slot) == 0) return false;
    // Comparing keys may run script code that replaces the instance's dict, so it needs its own
    // reference.
    const nb::object dict = nb::borrow(*slot);
    PyObject* own = PyDict_GetItemWithError(dict.ptr(), name.ptr());
    if (own == nullptr) PyErr_Clear();  // nothing found, or an __eq__ that raised: not held either way
    return own != nullptr;
}

}  // namespace src::bind
