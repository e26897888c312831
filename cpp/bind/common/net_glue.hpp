// What every networked module needs at the edge: the host's exceptions for the core's network
// failures, and signal checks during long waits with the GIL released.
#pragma once

#include "bind/common/api.hpp"
#include "core/net/socket.hpp"

namespace src::bind {

// Turns the core's failures into the host's exceptions (once per process, from any module's init):
// net::OsError → the OSError subclass of its errno, net::ResolveError → socket.gaierror,
// net::TimedOut → socket.timeout.
SRC_BIND_API void register_net_errors();

// A ticker for waits run with the GIL released: now and then it takes the GIL and runs pending
// signal handlers, so Ctrl-C ends a long wait with KeyboardInterrupt.
SRC_BIND_API net::Ticker signal_ticker();

}  // namespace src::bind
