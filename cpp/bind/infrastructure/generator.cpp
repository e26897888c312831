// src.infrastructure.generator: registers Generator, the base of every board command builder.
//
// The setters and getPayload are what scripts call in their loops (a packet field by field), so
// they are bound as the host's own method descriptors: a setter costs little more than one call.
#include "bind/common/toolkit.hpp"
#include "bind/shared/infrastructure/builder.hpp"

#include <nanobind/nanobind.h>

namespace src::bind::infrastructure {

namespace {

// The builder of a method's self (the descriptor has checked its class).
Generator& builder_of(PyObject* self) {
    if (!nb::inst_ready(self)) raise_type_error("the Generator constructor has not run on this object");
    return *nb::inst_ptr<Generator>(self);
}

using Setter = void (Generator::*)(nb::handle, nb::handle, nb::handle);

// setDoubleBytes, setThreeBytes, setWord, setLongLong: (key, value, byteorder="little").
template <Setter setter, const char* name>
PyObject* set_ordered(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return translate_exceptions([&] {
        static PyObject* const little = PyUnicode_InternFromString("little");
        PyObject* values[3] = {nullptr, nullptr, little};
        static const char* const names[] = {"key", "value", "byteorder"};
        match_arguments({name, names, 3, 2}, args, nargs, kwnames, values);
        (builder_of(self).*setter)(values[0], values[1], values[2]);
        return nb::none();
    });
}

constexpr char k_set_field[] = "setField", k_set_double_bytes[] = "setDoubleBytes",
               k_set_three_bytes[] = "setThreeBytes", k_set_word[] = "setWord", k_set_long_long[] = "setLongLong";

PyObject* set_field(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return translate_exceptions([&] {
        PyObject* values[2] = {nullptr, nullptr};
        static const char* const names[] = {"key", "value"};
        match_arguments({k_set_field, names, 2, 2}, args, nargs, kwnames, values);
        builder_of(self).setField(values[0], values[1]);
        return nb::none();
    });
}

PyObject* get_payload(PyObject* self, PyObject*) {
    return translate_exceptions([&] { return builder_of(self).take_payload(self); });
}

template <class Function>
PyCFunction as_method(Function function) {
    return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(function));
}

constexpr int k_fast = METH_FASTCALL | METH_KEYWORDS;
PyMethodDef g_methods[] = {
    {k_set_field, as_method(&set_field), k_fast, "setField(key, value): one byte at offset key."},
    {k_set_double_bytes, as_method(&set_ordered<&Generator::setDoubleBytes, k_set_double_bytes>), k_fast,
     "setDoubleBytes(key, value, byteorder='little'): two bytes at offset key."},
    {k_set_three_bytes, as_method(&set_ordered<&Generator::setThreeBytes, k_set_three_bytes>), k_fast,
     "setThreeBytes(key, value, byteorder='little'): three bytes at offset key."},
    {k_set_word, as_method(&set_ordered<&Generator::setWord, k_set_word>), k_fast,
     "setWord(key, value, byteorder='little'): four bytes at offset key."},
    {k_set_long_long, as_method(&set_ordered<&Generator::setLongLong, k_set_long_long>), k_fast,
     "setLongLong(key, value, byteorder='little'): eight bytes at offset key."},
    {"getPayload", as_method(&get_payload), METH_NOARGS,
     "getPayload(): the payload as bytes; the builder is cleared."},
};

}  // namespace

SRC_MODULE(generator, m) {
    nb::module_::import_("src.infrastructure.transcoding");
    bind_logger_factory(m);

    nb::class_<Generator> cls(m, "Generator", nb::dynamic_attr(), builder_slots(),
                              "Fixed-length command payload: zero-filled, set field by field, handed out by getPayload.");
    cls.def(
           "__init__",
           [](nb::pointer_and_handle<Generator> self, nb::handle pkt_len, nb::kwargs options) {
               construct_builder(self, pkt_len, options);
           },
           nb::arg("pkt_len").none(), nb::arg("kwargs"))
        .def_rw("pkt_len", &Generator::pkt_len, any_value())
        .def_rw("payload", &Generator::payload, any_value())
        .def_rw("logger", &Generator::logger, any_value())
        .def("clear", &Generator::clear);
    for (PyMethodDef& method : g_methods) add_fast_method(cls, &method);
}

}  // namespace src::bind::infrastructure
