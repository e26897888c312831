// The scan of a reply's pickle opcodes: what a stream asks its reader to allocate, against what it carries.
#include "core/encoding/pickle_scan.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string overreach(const std::string& stream) {
    return src::encoding::pickle_overreach(reinterpret_cast<const std::uint8_t*>(stream.data()), stream.size());
}

std::string le(std::uint64_t value, int width) {
    std::string out;
    for (int i = 0; i < width; ++i) out.push_back(static_cast<char>(value >> (8 * i)));
    return out;
}

// A literal with its NUL bytes (hex escapes are split where a hex digit follows: "\x01" "e").
template <std::size_t N>
std::string bytes(const char (&literal)[N]) {
    return std::string(literal, N - 1);
}

const std::string k_proto4 = bytes("\x80\x04");

struct Refused {
    const char* name;
    std::string stream;
    const char* says;
};

TEST(PickleScan, RefusesWhatAsksForMoreThanTheStreamCarries) {
    const Refused cases[] = {
        {"memo index of the nine-byte reply", k_proto4 + ")r" + le(1u << 26, 4) + ".", "memo index 67108864"},
        {"memo index past the stores", k_proto4 + bytes(")q\x00)q\x05."), "BINPUT at byte 6 stores at memo index 5"},
        {"memo index of a truncated stream", k_proto4 + ")r" + le(0xffffffffu, 4), "LONG_BINPUT at byte 3"},
        {"PUT line of many digits", "(lp99999999999999999999\n.", "20 digits"},
        {"PUT line beyond the stores", "(lp4096\n.", "PUT at byte 2 stores at memo index 4096"},
        {"PUT line that is not digits", "(lp+1\n.", "not digits"},
        {"frame", k_proto4 + "\x95" + le(1ull << 40, 8) + "N.", "FRAME at byte 2 declares 1099511627776 bytes"},
        {"bytes", k_proto4 + "\x8e" + le(1ull << 33, 8) + "ab.", "BINBYTES8"},
        {"text", k_proto4 + "X" + le(100, 4) + "abc.",
         "BINUNICODE at byte 2 declares 100 bytes where the stream holds 4"},
        {"byte array", bytes("\x80\x05\x96") + le(~0ull, 8) + ".", "BYTEARRAY8"},
        {"long integer", bytes("\x80\x02\x8b") + le(0xfffffff0u, 4) + ".", "LONG4"},
        {"short string", bytes("\x80\x03" "C\x09" "abc."), "SHORT_BINBYTES"},
        {"string of protocol 1", "T" + le(1u << 31, 4) + ".", "BINSTRING"},
        // The unpickler would read the index from the bytes after the frame: 0x62947400.
        {"argument across the frame's end", k_proto4 + "\x95" + le(4, 8) + "N" + bytes("r\x00\x00\x00\x00t\x94" "b."),
         "LONG_BINPUT at byte 12 runs past the end of its frame at byte 15"},
        {"line across the frame's end", k_proto4 + "\x95" + le(3, 8) + "g12" + "3\n.", "GET at byte 11"},
        {"frame in a frame", k_proto4 + "\x95" + le(10, 8) + "\x95" + le(1, 8) + "N.", "begins a frame inside"},
    };
    for (const Refused& c : cases) {
        const std::string why = overreach(c.stream);
        EXPECT_NE(why.find(c.says), std::string::npos) << c.name << ": " << why;
    }
}

// Sets are never plain data, and one byte of them holds the most: refused wherever they stand.
TEST(PickleScan, RefusesSets) {
    const Refused cases[] = {
        {"empty set", k_proto4 + "\x8f.", "EMPTY_SET at byte 2 makes a set"},
        {"items added", k_proto4 + "]\x94(K\x01\x90.", "ADDITEMS at byte 7"},
        {"frozen set", k_proto4 + "(K\x01\x91.", "FROZENSET at byte 5"},
    };
    for (const Refused& c : cases) {
        const std::string why = overreach(c.stream);
        EXPECT_NE(why.find(c.says), std::string::npos) << c.name << ": " << why;
    }
}

// Objects built from no argument: a fixed number, then one for every four bytes of the stream.
TEST(PickleScan, BoundsWhatOpcodesWithoutAnArgumentBuild) {
    using src::encoding::k_pickle_built_free;
    using src::encoding::k_pickle_bytes_per_built;
    // Each of these builds one object for every byte or two (a tuple of a tuple, a list from a mark).
    for (const std::string unit : {"]", "}", "\x85", "(l", "(d", "(t"}) {
        std::string stream = k_proto4 + (unit == "\x85" ? ")" : "");
        while (stream.size() < 8 * k_pickle_built_free) stream += unit;
        const std::string why = overreach(stream + ".");
        EXPECT_NE(why.find("(one for every 4 bytes of it)"), std::string::npos) << unit << ": " << why;
    }
    // At the bound and below it: one per four bytes, on top of the free ones.
    std::string dense = k_proto4 + "]";
    for (std::size_t i = 0; i < k_pickle_built_free; ++i) dense += "]";
    while (dense.size() < 4 * k_pickle_built_free) dense += std::string("]") + "N" + "0" + "N";
    EXPECT_EQ(overreach(dense + "."), "");
    EXPECT_EQ(k_pickle_bytes_per_built, 4u);
}

TEST(PickleScan, LeavesOtherStreamsToTheUnpickler) {
    const std::string plain[] = {
        "",                                                           // nothing: the unpickler's EOFError
        k_proto4 + "\x95" + le(3, 8) + "K\x01" ".",                       // a frame that the stream holds
        k_proto4 + "\x95" + le(2, 8) + "K\x01" "\x95" + le(1, 8) + ".",    // frames one after another
        k_proto4 + bytes("]\x94(K\x01h\x00" "e."),                              // MEMOIZE, then a reference
        bytes("\x80\x02]q\x00(K\x01]q\x01" "e."),              // BINPUT numbered from 0
        "(lp0\n(lp1\na.",                                              // PUT lines numbered from 0
        k_proto4 + "C\x05r\xff\xff\xff\xff.",                          // opcode bytes inside bytes are data
        k_proto4 + "N." + "r" + le(~0u, 4),                            // after STOP nothing is read
        k_proto4 + "\xff" + "r" + le(~0u, 4),                          // an unknown opcode ends the read
        k_proto4 + "\x8e" + le(5, 4),                                  // a length cut short: truncated
        k_proto4 + "g1",                                               // a line without its end
    };
    for (const std::string& stream : plain) EXPECT_EQ(overreach(stream), "") << testing::PrintToString(stream);
}

}  // namespace
