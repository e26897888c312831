// Jump-table entries as the replay reads them.
//
// An entry is nine bytes: from-address (bytes 0-2), to-address (bytes 3-5) and the opcode word
// (bytes 6-8), each 24-bit little-endian. The instruction is chosen by testing bit masks of the
// low four bits of byte 6 in a fixed order, the same order the jump table's own decoder uses, so
// every opcode nibble names exactly one kind.
#pragma once

#include <cstddef>
#include <cstdint>

namespace src::simulator {

enum class Kind : std::uint8_t { End, Jump, CycleW, CycleJ, Fiber1, Nop, Fiber0, Check, Trig, Wave, Idle };

// The kind of an opcode byte (byte 6 of an entry).
Kind kind_of(std::uint8_t b6) noexcept;

// Kinds whose decoded text carries numbers from bytes 7 and 8.
bool kind_reads_operands(Kind kind) noexcept;

struct Entry {
    std::int64_t from = 0;
    std::int64_t to = 0;
    Kind kind = Kind::Idle;
    std::uint32_t word = 0;     // the opcode bytes present, little-endian
    std::int64_t target = 0;    // Jump, Cycle: the target entry index, read as the decoder reads it
    int counter = 0;            // Cycle: counter index, byte 6 >> 4
    std::int64_t value = 0;     // Idle: word >> 1 (eight times the idle count); Fiber: word >> 4
    bool readable = false;      // false when the bytes the kind needs are missing
};

// Decodes `size` bytes of one entry. Fewer than seven bytes, or an opcode word cut short for a kind
// that needs its operands, leaves `readable` false.
Entry decode_entry(const std::uint8_t* bytes, std::size_t size) noexcept;

}  // namespace src::simulator
