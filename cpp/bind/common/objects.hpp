// Questions asked of any object, with the host's errors: its text and class, comparison, truth,
// membership, mapping look-ups, interned keys, calls, module attributes and methods bound by hand.
//
// A host call on an object may run script code (a __str__, __eq__, __bool__, __contains__, a get),
// and that code may drop the reference the caller borrowed the object through. So every helper here
// that calls into the host holds the objects it is given until its call is done.
#pragma once

#include "bind/common/api.hpp"
#include "bind/common/errors.hpp"

#include <nanobind/nanobind.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>

namespace src::bind {

namespace nb = nanobind;

// str(x) as UTF-8.
SRC_BIND_API std::string text_of(nb::handle h);
// The name of the object's class, as the host's messages show it: a copy, since renaming a class
// frees its old name (never keep the type's own pointer).
inline std::string class_name(nb::handle h) { return Py_TYPE(h.ptr())->tp_name; }
inline nb::handle type_of(nb::handle h) noexcept { return nb::handle(reinterpret_cast<PyObject*>(Py_TYPE(h.ptr()))); }

// Python comparison `a op b` as a bool (the host's TypeError for values that do not compare).
inline bool compare(nb::handle a, nb::handle b, int op) {
    const nb::object held_a = nb::borrow(a), held_b = nb::borrow(b);
    const int r = PyObject_RichCompareBool(a.ptr(), b.ptr(), op);
    if (r < 0) throw nb::python_error();
    return r == 1;
}
inline bool compare(nb::handle a, long b, int op) { return compare(a, nb::int_(b), op); }

// An interned text, made once per literal and kept for the life of the process: for the keys that
// code reads and writes on every record of a large mapping. SRC_TEXT("key") looks it up once per
// place in the code.
SRC_BIND_API nb::handle interned(const char* literal);
#define SRC_TEXT(literal)                                                  \
    ([]() -> ::nanobind::handle {                                          \
        static const ::nanobind::handle text = ::src::bind::interned(literal); \
        return text;                                                        \
    }())

// `v == text`: exact for the host's text, the host's == for anything else.
inline bool text_equals(nb::handle v, const char* text) {
    if (PyUnicode_CheckExact(v.ptr())) return PyUnicode_CompareWithASCIIString(v.ptr(), text) == 0;
    return compare(v, nb::str(text), Py_EQ);  // compare() holds v
}

// `item in container` with the host's errors.
inline bool contains(nb::handle container, nb::handle item) {
    const nb::object held_container = nb::borrow(container), held_item = nb::borrow(item);
    const int r = PySequence_Contains(container.ptr(), item.ptr());
    if (r < 0) throw nb::python_error();
    return r == 1;
}

// isinstance(value, cls) with the host's errors.
inline bool is_instance(nb::handle value, nb::handle cls) {
    const nb::object held_value = nb::borrow(value), held_cls = nb::borrow(cls);
    const int r = PyObject_IsInstance(value.ptr(), cls.ptr());
    if (r < 0) throw nb::python_error();
    return r == 1;
}

// bool(x) with the host's errors.
inline bool truth(nb::handle h) {
    const nb::object held = nb::borrow(h);
    const int r = PyObject_IsTrue(h.ptr());
    if (r < 0) throw nb::python_error();
    return r == 1;
}

// mapping.get(key) and mapping.get(key, fallback): a plain look-up for an exact dict (whose get
// cannot be replaced), the object's own get, called with the same arguments, for anything else.
inline nb::object mapping_get(nb::handle mapping, nb::handle key, nb::handle fallback = nb::handle()) {
    const nb::object held_mapping = nb::borrow(mapping), held_key = nb::borrow(key), held_fallback = nb::borrow(fallback);
    if (PyDict_CheckExact(mapping.ptr())) {
        PyObject* value = PyDict_GetItemWithError(mapping.ptr(), key.ptr());
        if (value == nullptr) throw_if_error_set();
        if (value != nullptr) return nb::borrow(value);
        return fallback.is_valid() ? nb::borrow(fallback) : nb::none();
    }
    return fallback.is_valid() ? mapping.attr("get")(key, fallback) : mapping.attr("get")(key);
}

// [value] * count, with the host's errors for a count that is no index.
inline nb::object repeated(nb::handle value, nb::handle count) {
    const nb::object held_count = nb::borrow(count);  // its __index__ or __rmul__ may be script code
    nb::list single;
    single.append(value);
    return single * count;
}

// dict(mapping) for a dict: a new shallow copy (a subclass's own keys() and item reads run as the
// host's copy runs them).
inline nb::dict dict_copy(nb::handle dict) {
    const nb::object held = nb::borrow(dict);
    return nb::steal<nb::dict>(checked(PyDict_Copy(dict.ptr())).release());
}

// The first value of a mapping in insertion order; IndexError for an empty one, as indexing the
// list of its values would raise.
SRC_BIND_API nb::object first_value(nb::handle mapping);
// mapping.get(key, first value), the first value taken before the look-up (so an empty mapping
// fails even for a key it would not need).
SRC_BIND_API nb::object entry_or_first(nb::handle mapping, nb::handle key);

// `module.name`, importing the module (a cached import after the first).
inline nb::object module_attr(const char* module, const char* name) { return nb::module_::import_(module).attr(name); }

// A built-in of the host (`range`, `dict`, `list`, ...).
inline nb::object builtin_attr(const char* name) { return module_attr("builtins", name); }

// callable(*positional, **keywords): a tuple and a dict (or null for no keywords).
// The host hands a class's __init__ the keyword dict its __new__ was given, after __new__ ran.
inline nb::object call_with(nb::handle callable, nb::handle positional, nb::handle keywords) {
    const nb::object held_callable = nb::borrow(callable), held_positional = nb::borrow(positional),
                     held_keywords = nb::borrow(keywords);
    return checked(PyObject_Call(callable.ptr(), positional.ptr(), keywords.ptr()));
}

// Sets each (name, value) as an attribute of a module or class.
inline void add_constants(nb::handle scope, std::initializer_list<std::pair<const char*, std::int64_t>> constants) {
    for (const auto& [name, value] : constants) nb::setattr(scope, name, nb::int_(value));
}

// Puts `creation` into the instance-creation slot (tp_new) of a class and returns the one it held: for
// a test that must run on every construction, which classes derived later inherit with the slot.
SRC_BIND_API newfunc replace_instance_creation(nb::handle type, newfunc creation);

// Binds a function object as a method: `function.__get__(instance)`.
SRC_BIND_API nb::object bound_method(nb::handle function, nb::handle instance);

// True when the attribute `name` of `instance` is `original`, as its class held it when bound: not
// set on the instance (its __dict__) and not replaced on its class.
SRC_BIND_API bool attribute_unchanged(nb::handle instance, const char* name, nb::handle original);

// For hot paths that skip a Python call while a method is still the package's own, the two look-ups
// the host's attribute access makes:
// the attribute `name` (a text) that class `type` or a base of it defines (borrowed; null for none;
// calls nothing),
inline nb::handle class_attribute(nb::handle type, nb::handle name) noexcept {
    return nb::handle(_PyType_Lookup(reinterpret_cast<PyTypeObject*>(type.ptr()), name.ptr()));
}
// and whether the instance's own __dict__ holds `name` (a text). The dict is held for the look-up:
// a key of its own with the same hash is compared with `name` by its __eq__, script code that may
// give the instance another __dict__.
SRC_BIND_API bool instance_dict_holds(nb::handle instance, nb::handle name) noexcept;

}  // namespace src::bind
