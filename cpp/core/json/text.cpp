/*
 * Appends small pieces of JSON text to a string that the caller owns. A float is split into its
 * shortest digits and a decimal exponent, then laid out again in fixed or exponent form. A
 * character goes out as an ASCII escape or as raw UTF-8 bytes. The functions share no state and
 * need no order of calls.
 */
#include "core/json/text.hpp"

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
    char sci[40];
    // Without a precision, to_chars gives the fewest digits that read back to the same double, at
    // most 17, so sci and digits have room for any finite value.
    const char* const sci_end = std::to_chars(sci, sci + sizeof sci, value, std::chars_format::scientific).ptr;
    const char* p = sci;
    char text[48];
    char* t = text;
    if (*p == '-') *t++ = *p++;
    char digits[24];
    int n = 0;
    for (; p < sci_end && *p != 'e'; ++p)
        if (*p != '.') digits[n++] = *p;
    // p is at 'e': sign, then the exponent's digits.
    const bool negative_exponent = p[1] == '-';
    int exponent = 0;
    for (const char* q = p + 2; q < sci_end; ++q) exponent = exponent * 10 + (*q - '0');
    if (negative_exponent) exponent = -exponent;
    const int point = exponent + 1;  // value = 0.digits × 10^point
    // Picks the layout from the place of the decimal point. 0.0001 has point -3 and stays fixed,
    // with three zeros after the dot; 0.00001 has point -4 and becomes 1e-05. 1e16 has point 17
    // and becomes 1e+16.
    if (point <= -4 || point > 16) {
        *t++ = digits[0];
        if (n > 1) {
            *t++ = '.';
            std::memcpy(t, digits + 1, n - 1);
            t += n - 1;
        }
        const int e = point - 1;
        const int magnitude = e < 0 ? -e : e;
        *t++ = 'e';
        *t++ = e < 0 ? '-' : '+';
        if (magnitude >= 100) *t++ = static_cast<char>('0' + magnitude / 100);
        *t++ = static_cast<char>('0' + magnitude / 10 % 10);
        *t++ = static_cast<char>('0' + magnitude % 10);
    } else if (point <= 0) {
        *t++ = '0';
        *t++ = '.';
        for (int k = 0; k < -point; ++k) *t++ = '0';
        std::memcpy(t, digits, n);
        t += n;
    } else if (point < n) {
        std::memcpy(t, digits, point);
        t += point;
        *t++ = '.';
        std::memcpy(t, digits + point, n - point);
        t += n - point;
    } else {
        std::memcpy(t, digits, n);
        t += n;
        // Zeros fill the places between the last digit and the decimal point: 1200.0 has digits 12
        // and point 4, so two zeros go in before ".0".
        for (int k = n; k < point; ++k) *t++ = '0';
        *t++ = '.';
        *t++ = '0';
    }
    out.append(text, t);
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

void append_utf8(std::string& out, std::uint32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        // Three bytes carry 4, 6 and 6 bits: 0x20AC becomes E2 82 AC.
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
