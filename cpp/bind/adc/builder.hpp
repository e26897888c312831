// Glue the ADC command builders share: fixed-length construction from keyword options, big-endian
// fields that take any value the Generator setters take, and (delay, length) pair unpacking.
#pragma once

#include "bind/common/errors.hpp"
#include "bind/common/generator.hpp"

#include <nanobind/nanobind.h>

#include <cstdint>
#include <string>
#include <utility>

namespace src::bind::adc {

namespace nb = nanobind;

// Options of a builder whose length is fixed by its class: a `pkt_len` among them would be given
// twice to the base.
inline nb::dict fixed_length_options(nb::kwargs options) {
    if (options.contains("pkt_len"))
        raise(PyExc_TypeError, "__init__() got multiple values for keyword argument 'pkt_len'");
    return options;
}

// Setters on a script value (int, bytes or hex text), with the byte order "big".
struct BigEndianFields {
    Generator& g;
    nb::str big{"big"};

    void byte(std::int64_t key, nb::handle value) { g.setField(nb::int_(key), value); }
    void two(std::int64_t key, nb::handle value) { g.setDoubleBytes(nb::int_(key), value, big); }
    void four(std::int64_t key, nb::handle value) { g.setWord(nb::int_(key), value, big); }
};

// `a, b = item`; anything that is not a pair, a value that does not iterate included, raises
// ValueError: a window setting is a (delay, length) pair or it is malformed.
inline std::pair<nb::object, nb::object> unpack_pair(nb::handle item) {
    nb::object it = nb::steal(PyObject_GetIter(item.ptr()));
    if (!it.is_valid()) {
        PyErr_Clear();
        raise_value_error(std::string("cannot unpack non-iterable ") + Py_TYPE(item.ptr())->tp_name +
                          " object (expected a pair of 2 values)");
    }
    nb::object values[2];
    for (int got = 0; got < 2; ++got) {
        values[got] = nb::steal(PyIter_Next(it.ptr()));
        if (!values[got].is_valid()) {
            throw_if_error_set();
            raise_value_error("not enough values to unpack (expected 2, got " + std::to_string(got) + ")");
        }
    }
    nb::object extra = nb::steal(PyIter_Next(it.ptr()));
    if (extra.is_valid()) raise_value_error("too many values to unpack (expected 2)");
    throw_if_error_set();
    return {std::move(values[0]), std::move(values[1])};
}

// Host arithmetic on script numbers (ints, floats, anything with the operators), errors included.
inline nb::object checked(PyObject* result) {
    if (!result) throw nb::python_error();
    return nb::steal(result);
}

// The bytes of a board reply (any bytes-like object), held for the lifetime of the view.
class ReplyBytes {
public:
    explicit ReplyBytes(nb::handle reply) {
        if (PyObject_GetBuffer(reply.ptr(), &view_, PyBUF_SIMPLE) != 0) {
            PyErr_Clear();
            raise(PyExc_TypeError, std::string("readback reply must be bytes-like, not ") + Py_TYPE(reply.ptr())->tp_name);
        }
    }
    ~ReplyBytes() { PyBuffer_Release(&view_); }
    ReplyBytes(const ReplyBytes&) = delete;
    ReplyBytes& operator=(const ReplyBytes&) = delete;

    const std::uint8_t* data() const { return static_cast<const std::uint8_t*>(view_.buf); }
    std::size_t size() const { return static_cast<std::size_t>(view_.len); }

private:
    Py_buffer view_;
};

// Binds a builder class whose constructor takes keyword options only.
template <class Builder>
nb::class_<Builder, Generator> bind_fixed_builder(nb::module_& m, const char* name, const char* doc) {
    nb::module_::import_("src.infrastructure.generator");
    nb::class_<Builder, Generator> cls(m, name, src::bind::builder_slots(), nb::dynamic_attr(), doc);
    cls.def(
        "__init__", [](Builder* self, nb::kwargs options) { new (self) Builder(fixed_length_options(options)); },
        nb::arg("kwargs"));
    return cls;
}

}  // namespace src::bind::adc
