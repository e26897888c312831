// Cyclic garbage collection for bound classes that hold Python objects in C++ members.
//
// Such a class lists its members once:
//     template <class F> void for_each_object(F&& f) { f(a); f(b); }
// (each an nb::object or a ScriptSlot)
// and is bound with nb::type_slots(src::bind::gc_slots<T>()). The collector then sees references
// through the members and the instance dict (dynamic_attr), so cycles through them are freed.
#pragma once

#include "bind/common/script_slot.hpp"

#include <nanobind/nanobind.h>

namespace src::bind {

namespace nb = nanobind;

inline PyObject* collector_view(const nb::object& o) noexcept { return o.ptr(); }
inline PyObject* collector_view(const ScriptSlot& slot) noexcept { return slot.collector_view(); }

template <typename T>
int gc_traverse(PyObject* self, visitproc visit, void* arg) {
    Py_VISIT(Py_TYPE(self));
    if (PyObject** dict = _PyObject_GetDictPtr(self)) Py_VISIT(*dict);
    if (!nb::inst_ready(nb::handle(self))) return 0;
    int result = 0;
    nb::inst_ptr<T>(nb::handle(self))->for_each_object([&](auto& o) {
        PyObject* held = collector_view(o);
        if (result == 0 && held != nullptr) result = visit(held, arg);
    });
    return result;
}

template <typename T>
int gc_clear(PyObject* self) {
    if (PyObject** dict = _PyObject_GetDictPtr(self)) Py_CLEAR(*dict);
    if (nb::inst_ready(nb::handle(self)))
        nb::inst_ptr<T>(nb::handle(self))->for_each_object([](auto& o) { o = nb::none(); });
    return 0;
}

template <typename T>
PyType_Slot* gc_slots() {
    static PyType_Slot slots[] = {{Py_tp_traverse, reinterpret_cast<void*>(gc_traverse<T>)},
                                  {Py_tp_clear, reinterpret_cast<void*>(gc_clear<T>)},
                                  {0, nullptr}};
    return slots;
}

}  // namespace src::bind
