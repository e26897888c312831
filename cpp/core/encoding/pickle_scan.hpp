// A pass over the opcodes of a pickle stream before anything is unpickled: what the stream asks its
// reader to allocate for it, measured against what the stream itself carries.
//
// An unpickler sizes its memo by the largest index a store names and allocates a byte string, text
// or byte array by the length its opcode declares, before it reads a byte of it. A stream of a few
// bytes can so ask for gigabytes. The pass follows the opcodes as the unpickler reads them, up to
// STOP, and reports the first opcode that asks for more than the stream holds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace src::encoding {

// Why reading the pickle stream `data` would make its reader hold far more than the stream carries:
// a declared length (bytes, text, byte array, long integer) or frame size beyond the end of the
// stream, a memo index beyond the number of values the stream stores, or a memo index line of
// another form than digits; and, since the unpickler then reads other bytes than the ones this pass
// reads, an opcode that runs past the end of its frame or a frame that begins inside another. Empty
// when there is no such opcode. A stream that is broken in any
// other way (truncated, an unknown opcode) is left to the unpickler, which reports it; the pass
// stops where the unpickler would stop.
std::string pickle_overreach(const std::uint8_t* data, std::size_t size);

}  // namespace src::encoding
