// One source for every interpreter the package loads into (3.8 and later) and both binding-library
// lines that serve them: nanobind 3 from Python 3.10 on, nanobind 2.9 (its last line for 3.8)
// below. Everything that differs between them is settled here, so module code calls one name.
//
//   host calls       Py_NewRef, PyObject_CallOneArg, PyObject_CallMethodOneArg and PyObject_Vectorcall
//                    for interpreters that predate them (3.8: the vectorcall protocol under its
//                    provisional name)
//   runtime hand-off nanobind 3 keeps its runtime pointer per library (see module.hpp); nanobind 2
//                    keeps one pointer in its shared library, which every module already shares
//   trampolines      SRC_TRAMPOLINE(Base, methods) and inst_python_derived(h)
//   exit check       exit_leak_list(wanted): nanobind's list of what is alive at exit, never under
//                    nanobind 2 (see below)
//   caught errors    error_value(e): the exception object of a caught nb::python_error (nanobind 2 on
//                    interpreters before 3.12 keeps the raw value, say a KeyError's key tuple)
#pragma once

#include <nanobind/nanobind.h>

#if PY_VERSION_HEX < 0x03090000
// The vectorcall protocol exists since 3.8 under its provisional, underscored name.
#define PyObject_Vectorcall _PyObject_Vectorcall

static inline PyObject* PyObject_CallOneArg(PyObject* callable, PyObject* arg) {
    PyObject* slots[2] = {nullptr, arg};
    return _PyObject_Vectorcall(callable, slots + 1, 1 | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr);
}

static inline PyObject* PyObject_CallMethodOneArg(PyObject* self, PyObject* name, PyObject* arg) {
    return PyObject_CallMethodObjArgs(self, name, arg, nullptr);
}
#endif

#if PY_VERSION_HEX < 0x030A0000
static inline PyObject* Py_NewRef(PyObject* object) {
    Py_INCREF(object);
    return object;
}
#endif

#if NB_VERSION_MAJOR < 3
// An item or attribute look-up (`f(d[k])`, `f(o.attr("x"))`) handed to a call as an argument is
// evaluated by the argument conversion, which may not throw (noexcept): nanobind 2 lets the failed
// look-up's exception reach std::terminate there. As nanobind 3 does, the error is kept pending and
// the call raises it (a conversion that gives no object makes the call raise the pending error).
NAMESPACE_BEGIN(NB_NAMESPACE)
NAMESPACE_BEGIN(detail)
template <typename Impl> struct pending_accessor_caster {
    static constexpr auto Name = const_name("object");
    static handle from_cpp(const accessor<Impl>& src, rv_policy, cleanup_list*) noexcept {
        try {
            return src.inc_ref();
        } catch (python_error& error) {
            error.restore();
            return handle();
        }
    }
};
#define SRC_PENDING_ACCESSOR(impl) \
    template <> struct type_caster<accessor<impl>, int> : pending_accessor_caster<impl> {};
SRC_PENDING_ACCESSOR(obj_attr)
SRC_PENDING_ACCESSOR(str_attr)
SRC_PENDING_ACCESSOR(obj_item)
SRC_PENDING_ACCESSOR(str_item)
SRC_PENDING_ACCESSOR(num_item)
SRC_PENDING_ACCESSOR(num_item_list)
SRC_PENDING_ACCESSOR(num_item_tuple)
#undef SRC_PENDING_ACCESSOR
NAMESPACE_END(detail)
NAMESPACE_END(NB_NAMESPACE)
#endif

namespace src::bind {

#if NB_VERSION_MAJOR >= 3
inline constexpr bool runtime_per_library = true;
// The runtime pointer the module being loaded was given (handed to libsrc_bind by SRC_MODULE).
inline void* module_runtime() noexcept { return ::nanobind::detail::internals; }

inline bool inst_python_derived(::nanobind::handle h) { return ::nanobind::inst_python_derived(h); }
#define SRC_TRAMPOLINE(base, methods) NB_TRAMPOLINE(base)
#else
inline constexpr bool runtime_per_library = false;
inline void* module_runtime() noexcept { return nullptr; }

inline bool inst_python_derived(::nanobind::handle h) {
    return ::nanobind::detail::nb_inst_python_derived(h.ptr());
}
#define SRC_TRAMPOLINE(base, methods) NB_TRAMPOLINE(base, methods)
#endif

// nanobind lists at exit, on the script's standard error, every instance still alive then. Under
// nanobind 2, on the interpreters it serves, what a cycle holds at exit is still alive too, so the
// list would name objects that are no leaks: it stays off there whatever is wanted.
inline void exit_leak_list([[maybe_unused]] bool wanted) noexcept {
#if NB_VERSION_MAJOR < 3
    ::nanobind::set_leak_warnings(false);
#else
    ::nanobind::set_leak_warnings(wanted);
#endif
}

// The exception object of a caught error, the same instance the script sees if the error is raised
// on. nanobind 2 keeps what an older interpreter handed over (type, raw value, traceback) until its
// text is asked for, which turns them into the exception object in place. Only a raw value has its
// text made here: making the text of an exception object would run its __str__, script code that may
// rebind what the caller is about to use.
inline ::nanobind::handle error_value(const ::nanobind::python_error& error) noexcept {
#if NB_VERSION_MAJOR < 3 && PY_VERSION_HEX < 0x030C0000
    PyObject* raised = error.value().ptr();
    if (raised == nullptr || !PyExceptionInstance_Check(raised)) (void)error.what();
#endif
    return error.value();
}

}  // namespace src::bind
