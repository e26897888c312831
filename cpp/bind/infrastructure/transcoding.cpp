// src.infrastructure.transcoding: an integer to a fixed number of bytes.
//
// Each function accepts what the standard packing accepts as an integer (int, bool, numpy
// integers; anything with __index__) and raises struct.error for anything else or out of range.
// The 3-byte forms test the 4-byte range and keep the low 24 bits.
#include "bind/common/toolkit.hpp"
#include "core/encoding/bytes.hpp"

#include <nanobind/nanobind.h>

#include <string>

namespace src::bind::infrastructure {

namespace {

using src::encoding::Conversion;

// Two gates stand before any byte is made. index_magnitude splits the value into a sign and an
// unsigned magnitude and returns false for a value that is not an integer; a number outside the
// conversion's range is turned away by the second gate. Both raise struct.error, with different
// texts, so a caller needs to catch one exception type.
nb::bytes convert(Conversion conversion, nb::handle value) {
    bool negative = false, fits = false;
    std::uint64_t magnitude = 0;
    if (!index_magnitude(value, negative, magnitude, fits))
        raise_struct_error("required argument is not an integer");
    const auto& format = src::encoding::format_of(conversion);
    // fits is tested first, so when it is false the range error is raised without in_range looking
    // at magnitude.
    if (!fits || !src::encoding::in_range(conversion, negative, magnitude))
        raise_struct_error(format.range_error);
    // Unsigned arithmetic forms the two's complement, so no signed negation can overflow. For -2
    // the magnitude is 2, ~2 + 1 is 0xFFFFFFFFFFFFFFFE, and its low 16 bits are 0xFFFE. A
    // magnitude of 2**63 also comes out right, as 0x8000000000000000.
    const std::uint64_t bits = negative ? ~magnitude + 1 : magnitude;
    // Eight bytes hold the widest format. Only the first format.width of them go into the result,
    // so the rest may stay unset.
    std::uint8_t out[8];
    src::encoding::encode(conversion, static_cast<std::int64_t>(bits), out);
    return nb::bytes(out, format.width);
}

// One docstring per conversion, in the module's order: what it makes and what it accepts.
struct ConversionDoc {
    Conversion conversion;
    const char* doc;
};

// The parts are joined as adjacent string literals, so each argument must itself be a literal. A
// non-empty extra has to end with a blank line, because "Args:" follows it directly.
#define SRC_CONVERSION_DOC(what, range, extra)                                                   \
    what "\n\n" extra "Args:\n"                                                                  \
    "    value: an integer (int, bool, numpy integer; anything with __index__) from " range ".\n" \
    "Returns:\n"                                                                                 \
    "    The bytes.\n"                                                                           \
    "Raises:\n"                                                                                  \
    "    struct.error: value is no integer or out of range.\n"

// doc_of searches by the conversion value, so a row in another position still finds its function.
// The ranges written here are text only; the test itself is in_range.
constexpr ConversionDoc k_docs[] = {
    {Conversion::uto2bLE, SRC_CONVERSION_DOC("Unsigned int to 2 bytes, least significant first.", "0 to 2**16 - 1", "")},
    {Conversion::uto2bBE, SRC_CONVERSION_DOC("Unsigned int to 2 bytes, most significant first.", "0 to 2**16 - 1", "")},
    {Conversion::ito2bLE,
     SRC_CONVERSION_DOC("Signed int to 2 bytes of two's complement, least significant first.", "-2**15 to 2**15 - 1", "")},
    {Conversion::ito2bBE,
     SRC_CONVERSION_DOC("Signed int to 2 bytes of two's complement, most significant first.", "-2**15 to 2**15 - 1", "")},
    {Conversion::ito3bLE,
     SRC_CONVERSION_DOC("Signed int to 3 bytes of two's complement, least significant first.", "-2**31 to 2**31 - 1",
                        "The value is taken modulo 2**24: the low 24 bits of its 32-bit form.\n\n")},
    {Conversion::uto3bBE,
     SRC_CONVERSION_DOC("Unsigned int to 3 bytes, most significant first.", "0 to 2**32 - 1",
                        "The value is taken modulo 2**24: the low 24 bits of its 32-bit form.\n\n")},
    {Conversion::uto3bLE,
     SRC_CONVERSION_DOC("Unsigned int to 3 bytes, least significant first.", "0 to 2**32 - 1",
                        "The value is taken modulo 2**24: the low 24 bits of its 32-bit form.\n\n")},
    {Conversion::uto4bLE, SRC_CONVERSION_DOC("Unsigned int to 4 bytes, least significant first.", "0 to 2**32 - 1", "")},
    {Conversion::uto4bBE, SRC_CONVERSION_DOC("Unsigned int to 4 bytes, most significant first.", "0 to 2**32 - 1", "")},
    {Conversion::ito4bLE,
     SRC_CONVERSION_DOC("Signed int to 4 bytes of two's complement, least significant first.", "-2**31 to 2**31 - 1", "")},
    {Conversion::uto8bLE, SRC_CONVERSION_DOC("Unsigned int to 8 bytes, least significant first.", "0 to 2**64 - 1", "")},
};
#undef SRC_CONVERSION_DOC

// Falls back to an empty docstring, so a conversion registered without a row still builds and
// works but has no help text.
constexpr const char* doc_of(Conversion conversion) {
    for (const ConversionDoc& entry : k_docs)
        if (entry.conversion == conversion) return entry.doc;
    return "";
}

// The conversion is a template argument, so the lambda below captures nothing, and each
// instantiation owns a separate static signature string.
template <Conversion C>
void def_conversion(nb::module_& m) {
    const char* name = src::encoding::format_of(C).name;
    // Made once per conversion and kept for the process.
    static const std::string signature = std::string("def ") + name + "(value: int) -> bytes";
    // none() lets None through to convert, which answers it with struct.error; otherwise nanobind
    // would reject it with a TypeError before convert ran.
    m.def(name, [](nb::handle value) { return convert(C, value); }, nb::sig(signature.c_str()),
          nb::arg("value").none(), doc_of(C));
}

}  // namespace

SRC_MODULE(transcoding, m) {
    m.doc() =
        "Integers to fixed-width bytes.\n\n"
        "Each function is named for its contract: u (unsigned) or i (signed), the width in bytes (2, 3, 4\n"
        "or 8) and LE (least significant byte first) or BE (most significant first). Each accepts what\n"
        "the standard packing accepts as an integer and raises struct.error for anything else or out of\n"
        "range; the 3-byte forms test the 4-byte range and keep the low 24 bits.";
    // The Python name comes from format_of, not from this list. A new conversion needs a line here
    // as well as its row in k_docs.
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
