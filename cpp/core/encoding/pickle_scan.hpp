// A pass over the opcodes of a pickle stream before anything is unpickled: what the stream asks its
// reader to allocate for it, measured against what the stream itself carries.
//
// An unpickler sizes its memo by the largest index a store names and allocates a byte string, text
// or byte array by the length its opcode declares, before it reads a byte of it. A stream of a few
// bytes can so ask for gigabytes. An opcode without an argument builds an object of tens of bytes
// (an empty dict, a set, a tuple) from one byte of stream, so a stream of such opcodes alone makes
// its reader hold tens of times its own size. The pass follows the opcodes as the unpickler reads
// them, up to STOP, and reports the first opcode that asks for more than the stream holds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace src::encoding {

// Objects that opcodes without an argument may build (empty lists and dicts, lists, dicts and
// tuples from the stack, results of REDUCE and NEWOBJ): this many in any stream, and one more for
// every k_pickle_bytes_per_built bytes of it. A pickler writes each container it makes with at
// least two opcodes (the container's and its memo store), and a real reply holds numbers, text or
// arrays in most of them, so replies stay far below the bound.
constexpr std::size_t k_pickle_built_free = 4096;
constexpr std::size_t k_pickle_bytes_per_built = 4;

// Why reading the pickle stream `data` would make its reader hold far more than the stream carries:
// a declared length (bytes, text, byte array, long integer) or frame size beyond the end of the
// stream, a memo index beyond the number of values the stream stores, or a memo index line of
// another form than digits; more objects built by opcodes without an argument than the bound above;
// a set (EMPTY_SET, ADDITEMS, FROZENSET: the dearest object one byte builds, and never plain data);
// and, since the unpickler then reads other bytes than the ones this pass reads, an opcode that runs
// past the end of its frame or a frame that begins inside another. Empty when there is no such
// opcode. A stream that is broken in any other way (truncated, an unknown opcode) is left to the
// unpickler, which reports it; the pass stops where the unpickler would stop.
std::string pickle_overreach(const std::uint8_t* data, std::size_t size);

// The name of the pickle opcode `code` ("EMPTY_DICT"), or "" for a byte that is no opcode.
const char* pickle_opcode_name(std::uint8_t code) noexcept;

}  // namespace src::encoding
