/*
 * Appends numbers and characters to a text that the caller owns. Floats are taken apart into
 * shortest round-trip digits and a decimal point position, then laid out again as Python's repr
 * does. Characters go out either as ASCII-only JSON escapes or as raw UTF-8 bytes.
 */
#include "core/sram/json_text.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace src::sram {

void append_float_repr(std::string& out, double value) {
    if (std::isnan(value)) {
        out += "NaN";
        return;
    }
    if (std::isinf(value)) {
        out += value > 0 ? "Infinity" : "-Infinity";
        return;
    }
    // Shortest round-trip digits in scientific form: [-]d[.ddd]e[+-]xx.
    char buf[64];
    const auto result = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    const char* p = buf;
    const char* end = result.ptr;
    if (*p == '-') {
        out += '-';
        ++p;
    }
    // Shortest form needs at most 17 digits for a double, so 32 leaves ample room.
    char digits[32];
    int n = 0;
    while (p < end && *p != 'e') {
        if (*p != '.') digits[n++] = *p;
        ++p;
    }
    int exponent = 0;
    // from_chars rejects a leading plus sign, so it is skipped; a minus sign is parsed.
    std::from_chars(p + 1 + (p[1] == '+' ? 1 : 0), end, exponent);
    const int point = exponent + 1;  // value = 0.digits × 10^point
    // 0.0001 has point -3 and stays positional, 0.00001 has point -4 and becomes 1e-05; at the
    // other end 1e16 has point 17 and becomes 1e+16.
    if (point <= -4 || point > 16) {
        out += digits[0];
        if (n > 1) {
            out += '.';
            out.append(digits + 1, n - 1);
        }
        char tail[8];
        const int e = point - 1;
        const int len = std::snprintf(tail, sizeof tail, "e%c%02d", e < 0 ? '-' : '+', e < 0 ? -e : e);
        out.append(tail, len);
    } else if (point <= 0) {
        // 0.05 has digit 5 and point -1, so one zero goes between "0." and the digit.
        out += "0.";
        out.append(static_cast<std::size_t>(-point), '0');
        out.append(digits, n);
    } else if (point < n) {
        // 1234.5 has digits 12345 and point 4, which splits them into 1234 and 5.
        out.append(digits, point);
        out += '.';
        out.append(digits + point, n - point);
    } else {
        // 1500 has digits 15 and point 4, so two zeros follow; ".0" keeps the text a float. Zero
        // also ends here, as 0.0 or -0.0.
        out.append(digits, n);
        out.append(static_cast<std::size_t>(point - n), '0');
        out += ".0";
    }
}

void append_escaped(std::string& out, std::uint32_t c) {
    switch (c) {
        case '"': out += "\\\""; return;
        case '\\': out += "\\\\"; return;
        case '\n': out += "\\n"; return;
        case '\r': out += "\\r"; return;
        case '\t': out += "\\t"; return;
        case '\b': out += "\\b"; return;
        case '\f': out += "\\f"; return;
        default: break;
    }
    // DEL (0x7F) lies outside this range and is escaped like the control characters.
    if (c >= 0x20 && c <= 0x7E) {
        out += static_cast<char>(c);
        return;
    }
    char buf[16];
    if (c >= 0x10000) {
        const std::uint32_t v = c - 0x10000;
        std::snprintf(buf, sizeof buf, "\\u%04x\\u%04x", 0xD800 | ((v >> 10) & 0x3FF), 0xDC00 | (v & 0x3FF));
    } else {
        std::snprintf(buf, sizeof buf, "\\u%04x", c);
    }
    out += buf;
}

// The lead byte carries the top bits and each following byte six more: U+00E9 becomes C3 A9.
void append_utf8(std::string& out, std::uint32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

}  // namespace src::sram
