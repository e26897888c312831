// Decoding a pickle stream that may hold plain data only.
//
// The stream comes from another host, so it must not be able to run anything here, nor to make this
// host hold or work far more than the stream carries. The decoder reads the opcodes itself (the
// host's unpickler would build whatever the stream names, as long as it likes): it resolves no
// global but `complex`, the byte-string makers of old protocols and the names numpy 1 and numpy 2
// give to the reconstructors of numeric arrays, scalars and dtypes, and those reconstructors are
// never called with the stream's values: small checkers stand in their place and build the arrays
// from validated type codes, shapes and bytes, with numpy's own calls. So the value is built of
// None, bool, int, float, complex, str, bytes, bytearray, list, tuple, dict and numeric numpy arrays
// and scalars alone, exactly as the host's unpickler builds them; a reply whose value holds a
// stand-in (a global left uncalled, a dtype on its own, an array whose state never came) is refused
// with pickle.UnpicklingError. Nothing walks the value: its nesting costs no stack, and a value the
// reply references many times costs nothing more. Nothing of a reply outlives its read but the value:
// the decoder holds nothing the reply drops, and no metadata of a dtype leads back to the dtype (no
// cycle that the host's collector cannot see is left behind, whether the reply is read or refused).
//
// Before it is read, the stream's opcodes are scanned (core/encoding/pickle_scan): a memo index,
// frame size or declared length that asks for more than the stream carries, a set, or more objects
// built from one-byte opcodes than the scan allows are refused with the same error. While it is read
// the reconstructors make no more bytes than twice the stream's size (so memo references to one
// large byte string cannot multiply it), the keys of its dicts cannot be chosen to collide or to take
// long to hash, and Ctrl-C ends the read.
#pragma once

#include "bind/common/api.hpp"

#include <nanobind/nanobind.h>

namespace src::bind {

namespace nb = nanobind;

// Binds the decoder's helper classes on `m` (private names); call once from the module's init,
// before the first load_plain_pickle.
SRC_BIND_API void bind_plain_pickle(nb::module_& m);

// Decodes the byte string `data`. Raises TypeError when `data` is not bytes, and
// pickle.UnpicklingError for anything but plain data, for a stream that asks for more than it
// carries, and for a stream that is broken in any other way (empty or cut short too, where the
// host's unpickler raises EOFError; nested too deep to be compared at the script's recursion depth,
// where it raises RecursionError). Memory and Ctrl-C end it with the host's own errors.
SRC_BIND_API nb::object load_plain_pickle(nb::handle data);

}  // namespace src::bind
