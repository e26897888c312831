// Instances that behave like plain functions: called directly, and bound as a method when read
// through an instance of a class that holds them (the descriptor protocol), as a `def` in a class
// body is. For wrappers that a decorator returns.
#pragma once

#include "bind/common/errors.hpp"
#include "bind/common/gc.hpp"
#include "bind/common/objects.hpp"

#include <nanobind/nanobind.h>

namespace src::bind {

namespace nb = nanobind;

// The call of such an instance: `self(*args, **kwargs)`; `kwargs` is not valid when none were given.
template <class T>
using FunctionCall = nb::object (*)(nb::handle self, const nb::tuple& args, nb::handle kwargs);

// The type slots of a class T whose instances are function-like, with the collector's slots of T.
template <class T, FunctionCall<T> Call>
PyType_Slot* function_like_slots() {
    static PyType_Slot slots[] = {
        {Py_tp_traverse, reinterpret_cast<void*>(gc_traverse<T>)},
        {Py_tp_clear, reinterpret_cast<void*>(gc_clear<T>)},
        {Py_tp_call, reinterpret_cast<void*>(+[](PyObject* self, PyObject* args, PyObject* kwargs) -> PyObject* {
             return translate_exceptions([&] { return Call(self, nb::borrow<nb::tuple>(args), kwargs); });
         })},
        {Py_tp_descr_get, reinterpret_cast<void*>(+[](PyObject* self, PyObject* instance, PyObject*) -> PyObject* {
             if (instance == nullptr || instance == Py_None) return nb::borrow(self).release().ptr();
             return translate_exceptions([&] { return bound_method(self, instance); });
         })},
        {0, nullptr}};
    return slots;
}

}  // namespace src::bind
