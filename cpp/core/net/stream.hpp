// TCP client operations: connect, send every byte, receive what has arrived.
#pragma once

#include "core/net/address.hpp"
#include "core/net/socket.hpp"

#include <cstddef>
#include <cstdint>
#include <string>

namespace src::net {

// Connects, waiting until the deadline (TimedOut); a refused or failed connection throws OsError.
void connect_stream(Socket& socket, const Endpoint& to, Clock::time_point deadline, Ticker& tick);

// Sends every byte. A send that makes no progress for `stall_timeout` seconds throws TimedOut.
void send_all(Socket& socket, const std::uint8_t* data, std::size_t size, double stall_timeout, Ticker& tick);

// One receive of at most `limit` bytes, waiting until the deadline for the first (TimedOut).
// An empty result means the peer has closed the connection.
std::string receive_some(Socket& socket, std::size_t limit, Clock::time_point deadline, Ticker& tick);

}  // namespace src::net
