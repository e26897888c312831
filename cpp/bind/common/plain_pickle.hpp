// Decoding a pickle stream that may hold plain data only.
//
// The stream comes from another host, so it must not be able to run anything here: the unpickler
// resolves no global but `complex`, the byte-string makers of old protocols and the names
// numpy 1 and numpy 2 give to the reconstructors of numeric arrays, scalars and dtypes, and those
// reconstructors are never called with the stream's values: small checkers stand in their place and
// build the arrays from validated type codes, shapes and bytes. The decoded value is then walked:
// anything but None, bool, int, float, complex, str, bytes, bytearray, list, tuple, dict and numeric
// numpy arrays or scalars is refused with pickle.UnpicklingError.
//
// Before the unpickler sees it, the stream's opcodes are scanned (core/encoding/pickle_scan): a memo
// index, frame size or declared length that asks for more than the stream carries is refused with
// the same error, and while it is read the reconstructors make no more bytes than twice the stream's
// size (so memo references to one large byte string cannot multiply it).
#pragma once

#include "bind/common/api.hpp"

#include <nanobind/nanobind.h>

namespace src::bind {

namespace nb = nanobind;

// Binds the decoder's helper classes and its unpickler class on `m` (private names); call once from
// the module's init.
SRC_BIND_API void bind_plain_pickle(nb::module_& m);

// Decodes the byte string `data` with the unpickler that bind_plain_pickle put on `module`.
// Raises TypeError when `data` is not bytes, pickle.UnpicklingError for anything but plain data or
// for a stream that asks for more than it carries, and the unpickler's own errors for a broken stream.
SRC_BIND_API nb::object load_plain_pickle(nb::handle module, nb::handle data);

}  // namespace src::bind
