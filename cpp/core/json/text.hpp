// Pieces of JSON text as the host's json module writes them.
#pragma once

#include <cstdint>
#include <string>

namespace src::sram {

// The shortest text that reads back to `value`, laid out as the host prints floats ("1.0",
// "1e-05", "1e+16", "-0.0"); NaN and the infinities as the json module writes them.
void append_float_repr(std::string& out, double value);

// One code point inside a JSON string written with every non-ASCII character escaped
// (characters beyond 16 bits as a surrogate pair).
void append_escaped(std::string& out, std::uint32_t code_point);

// Appends the UTF-8 form of `code_point` (surrogates included, as a lenient encoder does).
void append_utf8(std::string& out, std::uint32_t code_point);

}  // namespace src::sram
