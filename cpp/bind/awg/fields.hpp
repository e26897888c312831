// Glue the AWG parameter-block builders share: handing a field offset and a script's value to
// the script-facing setters of Generator, and publishing the field offsets as module constants.
#pragma once

#include "bind/common/generator.hpp"

#include <nanobind/nanobind.h>

#include <cstdint>

namespace src::awg::bind {

namespace nb = nanobind;

// The setters' default byte order.
inline nb::str little() { return nb::str("little"); }

// Script-facing writes: `value` is whatever the script passed (int, bytes or hex text) and is
// checked exactly as Generator's own setters check it.
inline void put_byte(src::bind::Generator& g, std::int64_t key, nb::handle value) {
    g.setField(nb::int_(key), value);
}
inline void put_double_bytes(src::bind::Generator& g, std::int64_t key, nb::handle value) {
    g.setDoubleBytes(nb::int_(key), value, little());
}
inline void put_word(src::bind::Generator& g, std::int64_t key, nb::handle value) {
    g.setWord(nb::int_(key), value, little());
}

// Item `i` of a sequence the script passed (list, tuple, array, …), by the host's indexing rules.
inline nb::object item_at(nb::handle sequence, std::int64_t i) { return sequence[nb::int_(i)]; }

}  // namespace src::awg::bind
