// What the raw-frame transports (Pendrel, Kelvo) share on top of Lunder: the frame they send for a
// payload, plain or in the relay envelope, and the relay's MAC for their board.
#pragma once

#include "bind/common/api.hpp"
#include "bind/shared/infrastructure/lunder.hpp"

#include <nanobind/nanobind.h>

#include <string>

namespace src::bind {

// The frame for one payload: board MAC, own MAC, the payload's length, the payload; in relay mode
// what `module.Transparent.pack(dst, src, frame, *args, **kwargs)` makes of it (TypeError when that
// is not bytes). None for an empty payload (nothing is sent). A payload over 65535 bytes cannot be
// framed: struct.error.
SRC_BIND_API nb::object outgoing_frame(Lunder& transport, nb::handle module, nb::handle payload, nb::args args,
                                       nb::kwargs kwargs);

// The MAC of the relay in front of the transport's board, as `module`'s MacToBytes, QueryTransparent
// and MacFromBytes find it (TypeError when the configuration names no relay).
SRC_BIND_API std::string relay_mac_of(const Lunder& transport, nb::handle module);

}  // namespace src::bind
