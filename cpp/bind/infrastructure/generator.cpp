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
    // An object made with `__new__` alone, or by a subclass whose `__init__` never reaches the
    // base one, has the right class but no constructed Generator in its storage. The interpreter
    // calls these functions directly, without nanobind's dispatcher, so the state has to be tested
    // here, before the pointer is used.
    if (!nb::inst_ready(self)) raise_type_error("the Generator constructor has not run on this object");
    // inst_ptr only computes an address: it checks neither class nor state, so it relies on the
    // descriptor's class check and on the test above.
    return *nb::inst_ptr<Generator>(self);
}

using Setter = void (Generator::*)(nb::handle, nb::handle, nb::handle);

// setDoubleBytes, setThreeBytes, setWord, setLongLong: (key, value, byteorder="little").
template <Setter setter, const char* name>
PyObject* set_ordered(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    // A handle owns no reference, so the pointer put in values below is borrowed, like the
    // pointers in args. Each instantiation of the template has its own static.
    static const nb::handle little = SRC_TEXT("little");  // the default byteorder
    // The interpreter calls this function from C, so a C++ exception must not leave it. Everything
    // that can throw on a call's behalf, builder_of included, therefore runs inside the lambda.
    // Capturing by reference is fine because the lambda is finished before this function returns.
    return translate_exceptions([&] {
        // The slots follow the order of names. The optional one is filled in advance and stays as
        // it is when the caller leaves it out: setWord(4, 1) ends with {4, 1, "little"},
        // setWord(4, 1, "big") with {4, 1, "big"}.
        PyObject* values[3] = {nullptr, nullptr, little.ptr()};
        static const char* const names[] = {"key", "value", "byteorder"};
        // 3 is the number of names accepted and 2 the number required, so key and value can't
        // still be null when the setter runs. Change both counts together with names and values.
        match_arguments({name, names, 3, 2}, args, nargs, kwnames, values);
        (builder_of(self).*setter)(values[0], values[1], values[2]);
        return nb::none();
    });
}

// These are named arrays because a string literal can't be a template argument, and set_ordered
// takes its name as one. The method table uses the same arrays, so the name a method is registered
// under and the one given to match_arguments can't drift apart.
constexpr char k_set_field[] = "setField", k_set_double_bytes[] = "setDoubleBytes",
               k_set_three_bytes[] = "setThreeBytes", k_set_word[] = "setWord", k_set_long_long[] = "setLongLong";

// setField has no byteorder, so its member pointer doesn't fit Setter and it needs a function of
// its own.
PyObject* set_field(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return translate_exceptions([&] {
        PyObject* values[2] = {nullptr, nullptr};
        static const char* const names[] = {"key", "value"};
        // Both arguments are required here, so no slot needs a default.
        match_arguments({k_set_field, names, 2, 2}, args, nargs, kwnames, values);
        builder_of(self).setField(values[0], values[1]);
        return nb::none();
    });
}

// The second parameter is there only because METH_NOARGS functions are called with two arguments;
// the interpreter passes null for it. self goes to take_payload as well as the builder, since
// clearing is done through the Python object.
PyObject* get_payload(PyObject* self, PyObject*) {
    return translate_exceptions([&] { return builder_of(self).take_payload(self); });
}

// PyMethodDef has one pointer type for every calling convention, while the setters take four
// parameters. The step through void (*)() avoids the compiler's warning about mismatched function
// types. The interpreter casts back according to the entry's flags, so flags that don't match the
// real signature are undefined behaviour the compiler can't catch.
template <class Function>
PyCFunction as_method(Function function) {
    return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(function));
}

// The docstrings open with the text signature the host reads for help() and inspect.signature.
#define SRC_ORDERED_SETTER_DOC(name, width)                                                                    \
    name "($self, /, key, value, byteorder='little')\n--\n\n"                                               \
    "Write a " width "-byte field at byte offset key.\n\n"                                                   \
    "The field's bytes go in rising offset as the value yields them (an int least significant byte\n"        \
    "first) when byteorder is exactly \"little\", reversed for any other byteorder. A failing call\n"        \
    "writes nothing.\n\n"                                                                                    \
    "Args:\n"                                                                                                \
    "    key: the byte offset, an index from 0 to pkt_len - " width ".\n"                                    \
    "    value: an exact int (range below), exact bytes of " width " bytes, or a text of hexadecimal\n"      \
    "        digit pairs that decodes to " width " bytes.\n"                                                 \
    "    byteorder: \"little\" (the default) or any other value for big-endian.\n"                           \
    "Raises:\n"                                                                                              \
    "    AssertionError: \"字段超出范围\" for an offset outside the payload; a byte string or text of\n"          \
    "        another length.\n"                                                                              \
    "    TypeError: \"值类型异常，仅支持int或者bytes\" for any other kind of value (bool and numpy\n"             \
    "        integers included).\n"

// With these flags the arguments come as a plain array, with no tuple or dict built for the call.
// Keyword values follow the positional ones and nargs counts only the latter: setWord(4, value=1)
// gives args {4, 1}, nargs 1 and kwnames ("value",).
constexpr int k_fast = METH_FASTCALL | METH_KEYWORDS;
// A method descriptor keeps a pointer to its entry, so the table must have static storage. It has
// no null entry at the end because the loop in the module body walks it by its size; an API that
// expects a sentinel can't be given this table.
PyMethodDef g_methods[] = {
    {k_set_field, as_method(&set_field), k_fast,
     "setField($self, /, key, value)\n--\n\n"
     "Write one byte at byte offset key.\n\n"
     "Args:\n"
     "    key: the byte offset, an index from 0 to pkt_len - 1.\n"
     "    value: an exact int from 0 to 255, exact bytes of one byte, or a text of two hexadecimal digits.\n"
     "Raises:\n"
     "    AssertionError: \"字段超出范围\" for an offset outside the payload; \"值超出范围(0~255)\" for an\n"
     "        int out of range; \"值长度异常，仅限一个字节\" for bytes or a text of another length.\n"
     "    TypeError: \"值类型异常，仅支持int或者bytes\" for any other kind of value (bool and numpy\n"
     "        integers included).\n"
     "    ValueError: a text that is not hexadecimal.\n"},
    {k_set_double_bytes, as_method(&set_ordered<&Generator::setDoubleBytes, k_set_double_bytes>), k_fast,
     SRC_ORDERED_SETTER_DOC("setDoubleBytes", "2")
     "    ValueError: \"值超出范围(0~65535)\" for an int outside -32768 to 65535 (negative ints are\n"
     "        written in two's complement); a text that is not hexadecimal.\n"},
    {k_set_three_bytes, as_method(&set_ordered<&Generator::setThreeBytes, k_set_three_bytes>), k_fast,
     SRC_ORDERED_SETTER_DOC("setThreeBytes", "3")
     "    ValueError: \"值超出范围\" for an int outside -16777215 to 16777215 (a negative int is written\n"
     "        as its value plus 2**24); a text that is not hexadecimal.\n"},
    {k_set_word, as_method(&set_ordered<&Generator::setWord, k_set_word>), k_fast,
     SRC_ORDERED_SETTER_DOC("setWord", "4")
     "    ValueError: \"值超出范围\" for an int outside -4294967295 to 4294967295; a text that is not\n"
     "        hexadecimal.\n"
     "    struct.error: an int from -4294967295 to -2**31 - 1 (negative ints down to -2**31 are\n"
     "        written in two's complement).\n"},
    {k_set_long_long, as_method(&set_ordered<&Generator::setLongLong, k_set_long_long>), k_fast,
     SRC_ORDERED_SETTER_DOC("setLongLong", "8")
     "    ValueError: \"值超出范围\" for an int outside 0 to 2**48 (inclusive); a text that is not\n"
     "        hexadecimal.\n"},
    {"getPayload", as_method(&get_payload), METH_NOARGS,
     "getPayload($self, /)\n--\n\n"
     "Hand out the packet and start the next one from zeros.\n\n"
     "The builder is cleared through the object, so a subclass's clear is the one that runs.\n\n"
     "Returns:\n"
     "    The payload's pkt_len bytes as bytes.\n"},
};
#undef SRC_ORDERED_SETTER_DOC

constexpr const char* k_module_doc =
    "The base of every board command builder.\n\n"
    "A Generator holds a fixed-length packet, ``payload``, that starts as zeros; its setters write one\n"
    "field of 1, 2, 3, 4 or 8 bytes at a byte offset from an int, bytes or a hexadecimal text, and\n"
    "getPayload hands the packet out and starts the next one.";

// Unlike the docstrings in g_methods, this one carries no signature header, because nb::sig
// supplies the signature where `__init__` is bound.
constexpr const char* k_init_doc =
    "Start a packet of pkt_len zero bytes.\n\n"
    "Args:\n"
    "    pkt_len: the packet length in bytes.\n"
    "    **kwargs: ``logger`` (used unchanged when given, None included); without it the logger\n"
    "        factory is asked for \"Registry_Generator\" with kwargs=the options.\n"
    "Raises:\n"
    "    ValueError: a negative pkt_len; \"Problem creating logger for registry\" when the factory\n"
    "        fails.\n"
    "    TypeError: pkt_len is not an integer.";

}  // namespace

SRC_MODULE(generator, m) {
    m.doc() = k_module_doc;
    // Imported for its effect alone, as the result is dropped. If the import fails, the exception
    // ends this module's import before Generator is registered.
    nb::module_::import_("src.infrastructure.transcoding");
    bind_logger_factory(m);

    // dynamic_attr gives instances a `__dict__`, so subclasses and scripts can set attributes
    // beyond the three bound below.
    nb::class_<Generator> cls(m, "Generator", nb::dynamic_attr(), builder_slots(),
                              "Fixed-length command payload: zero-filled, set field by field, handed out by getPayload.\n\n"
                              "Board command builders derive from it. Offsets are in bytes from 0; a setter tests the\n"
                              "offset, then the value, and writes nothing when a test fails.");
    // pointer_and_handle supplies both the raw storage and the Python object under construction.
    // nanobind marks the instance ready once `__init__` returns without an exception, and that is
    // the state builder_of tests.
    cls.def(
           "__init__",
           [](nb::pointer_and_handle<Generator> self, nb::handle pkt_len, nb::kwargs options) {
               // pkt_len arrives unconverted, and none() on its argument lets None through as
               // well, so judging the value is left to this call.
               construct_builder(self, pkt_len, options);
           },
           nb::sig("def __init__(self, pkt_len: int, **kwargs) -> None"), nb::arg("pkt_len").none(),
           nb::arg("kwargs"), k_init_doc)
        .def_rw("pkt_len", &Generator::pkt_len, nb::for_getter(nb::sig("def pkt_len(self, /) -> int")), any_value(),
                "The packet length in bytes, read at every reset and every offset test.")
        .def_rw("payload", &Generator::payload, nb::for_getter(nb::sig("def payload(self, /) -> bytearray")),
                any_value(), "The packet being built; every reset puts a new zero-filled bytearray here.")
        .def_rw("logger", &Generator::logger, nb::for_getter(nb::sig("def logger(self, /) -> logging.Logger")),
                any_value(), "The builder's logger.")
        .def("clear", &Generator::clear, "Put a new bytearray of pkt_len zero bytes in place of the payload.");
    // This comes after the chain above, so clear is already defined on the class when it runs.
    keep_native_clear(cls);
    // The loop variable must be a reference: its address has to point into g_methods, whereas a
    // copy would be gone after each pass.
    for (PyMethodDef& method : g_methods) add_fast_method(cls, &method);
}

}  // namespace src::bind::infrastructure
