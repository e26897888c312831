// Glue the ADC command builders share: fixed-length construction from keyword options, big-endian
// fields that take any value the Generator setters take, and (delay, length) pair unpacking.
#pragma once

#include "bind/common/toolkit.hpp"
#include "bind/common/generator.hpp"

#include <nanobind/nanobind.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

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
    std::vector<nb::object> pair = unpack(item, 2, PyExc_ValueError);
    return {std::move(pair[0]), std::move(pair[1])};
}

// The bytes of a board reply (any bytes-like object), held for the lifetime of the view.
class ReplyBytes {
public:
    explicit ReplyBytes(nb::handle reply) {
        if (!export_.acquire(reply))
            raise(PyExc_TypeError, std::string("readback reply must be bytes-like, not ") + class_name(reply));
    }
    const std::uint8_t* data() const { return export_.data(); }
    std::size_t size() const { return export_.size(); }

private:
    BufferExport export_;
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
