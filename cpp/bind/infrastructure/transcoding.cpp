// src.infrastructure.transcoding: an integer to a fixed number of bytes.
//
// Each function accepts what the standard packing accepts as an integer (int, bool, numpy
// integers; anything with __index__) and raises struct.error for anything else or out of range.
// The 3-byte forms test the 4-byte range and keep the low 24 bits.
#include "bind/common/toolkit.hpp"
#include "core/encoding/bytes.hpp"

#include <nanobind/nanobind.h>

namespace src::bind::infrastructure {

namespace {

using src::encoding::Conversion;

nb::bytes convert(Conversion conversion, nb::handle value) {
    bool negative = false, fits = false;
    std::uint64_t magnitude = 0;
    if (!index_magnitude(value, negative, magnitude, fits))
        raise_struct_error("required argument is not an integer");
    const auto& format = src::encoding::format_of(conversion);
    if (!fits || !src::encoding::in_range(conversion, negative, magnitude))
        raise_struct_error(format.range_error);
    const std::uint64_t bits = negative ? ~magnitude + 1 : magnitude;
    std::uint8_t out[8];
    src::encoding::encode(conversion, static_cast<std::int64_t>(bits), out);
    return nb::bytes(out, format.width);
}

template <Conversion C>
void def_conversion(nb::module_& m) {
    m.def(src::encoding::format_of(C).name, [](nb::handle value) { return convert(C, value); }, nb::arg("value").none());
}

}  // namespace

SRC_MODULE(transcoding, m) {
    def_conversion<Conversion::uto2bLE>(m);
    def_conversion<Conversion::uto2bBE>(m);
    def_conversion<Conversion::ito2bLE>(m);
    def_conversion<Conversion::ito2bBE>(m);
    def_conversion<Conversion::ito3bLE>(m);
    def_conversion<Conversion::uto3bBE>(m);
    def_conversion<Conversion::uto3bLE>(m);
    def_conversion<Conversion::uto4bLE>(m);
    def_conversion<Conversion::uto4bBE>(m);
    def_conversion<Conversion::ito4bLE>(m);
    def_conversion<Conversion::uto8bLE>(m);
}

}  // namespace src::bind::infrastructure
