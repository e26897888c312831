/*
 * Turns the raw bytes of one jump-table entry into addresses, a kind and the operands that kind
 * uses. decode_entry gets the kind from kind_of, asks kind_reads_operands whether a shortened
 * opcode word still suffices, and fills in operands only for a readable entry.
 */
#include "core/simulator/entry.hpp"

namespace src::simulator {

Kind kind_of(std::uint8_t b6) noexcept {
    struct Test {
        std::uint8_t mask;
        Kind kind;
    };
    // Order matters: the first mask whose bits are all set wins.
    static constexpr Test tests[] = {
        {15, Kind::End},    {13, Kind::Jump},   {11, Kind::CycleW}, {14, Kind::CycleJ},
        {7, Kind::Fiber1},  {5, Kind::Nop},     {3, Kind::Fiber0},  {1, Kind::Check},
        {2, Kind::Trig},    {4, Kind::Wave},
    };
    // Low nibble 9 misses the masks from 15 to 3 and matches 1, so it is Check; nibble 12 gets as
    // far as 4 and is Wave. Only 0 and 8 match nothing and end as Idle.
    for (const Test& t : tests) {
        if ((b6 & t.mask) == t.mask) return t.kind;
    }
    return Kind::Idle;
}

bool kind_reads_operands(Kind kind) noexcept {
    switch (kind) {
        case Kind::Jump:
        case Kind::CycleW:
        case Kind::CycleJ:
        case Kind::Check:
        case Kind::Idle:
            return true;
        default:
            return false;
    }
}

namespace {

std::int64_t address_at(const std::uint8_t* bytes) {
    return static_cast<std::int64_t>(bytes[0]) | static_cast<std::int64_t>(bytes[1]) << 8 |
           static_cast<std::int64_t>(bytes[2]) << 16;
}

}  // namespace

Entry decode_entry(const std::uint8_t* bytes, std::size_t size) noexcept {
    Entry e;
    if (size < 7) return e;
    e.from = address_at(bytes);
    e.to = address_at(bytes + 3);
    // Seven bytes give a one-byte word, eight give two, and anything beyond the ninth byte is
    // ignored.
    const std::size_t word_bytes = size >= 9 ? 3 : size - 6;
    for (std::size_t i = 0; i < word_bytes; ++i) e.word |= static_cast<std::uint32_t>(bytes[6 + i]) << (8 * i);
    const std::uint8_t b6 = bytes[6];
    e.kind = kind_of(b6);
    e.readable = word_bytes == 3 || !kind_reads_operands(e.kind);
    if (!e.readable) return e;
    const std::int64_t b7 = word_bytes > 1 ? bytes[7] : 0;
    const std::int64_t b8 = word_bytes > 2 ? bytes[8] : 0;
    switch (e.kind) {
        case Kind::Jump:
            e.target = b7 + 256 * b8;
            break;
        case Kind::CycleW:
        case Kind::CycleJ:
            // Only three bits of byte 8 belong to the target: bytes 5 and 10 give 5 + 256 * 2 =
            // 517.
            e.target = b7 + 256 * (b8 & 7);
            e.counter = b6 >> 4;
            break;
        case Kind::Idle:
            e.value = e.word >> 1;
            break;
        case Kind::Fiber0:
        case Kind::Fiber1:
            e.value = e.word >> 4;
            break;
        default:
            break;
    }
    return e;
}

}  // namespace src::simulator
