// Linux packet sockets for raw Ethernet frames of every protocol, over the transports' sockets
// (core/net/socket: waits that close() ends and that let Ctrl-C through).
#pragma once

#include "core/net/socket.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace src::core::capture {

// The link-level address a packet socket reports with a received frame.
struct LinkAddress {
    int interface_index = 0;       // of the interface the frame arrived on
    unsigned protocol = 0;         // host byte order
    unsigned packet_type = 0;      // host, broadcast, outgoing, ...
    unsigned hardware_type = 0;
    std::string hardware_address;  // the sender's, as many bytes as the socket reports
};

struct ReceivedFrame {
    std::string bytes;
    LinkAddress from;
};

// A raw packet socket for all protocols; net::OsError when the system refuses (no privilege).
std::shared_ptr<net::Socket> open_packet_socket();
// Asks for a receive queue of `bytes` (beyond the system's cap where the process may); best effort:
// a socket that sees every frame of the host must not lose a board's burst behind other traffic.
void enlarge_receive_queue(net::Socket& socket, int bytes) noexcept;
// Binds it to the named interface, frames of all protocols; net::OsError(ENODEV) for an unknown name.
void bind_to_interface(net::Socket& socket, const std::string& interface);
// One write of the whole frame; net::OsError when it fails.
void send_frame(net::Socket& socket, const std::uint8_t* frame, std::size_t size);
// One read of at most `capacity` bytes into `buffer`, with the sender's address; returns the bytes
// read. Waits while no frame is queued (call it once the socket is readable).
std::size_t receive_into(net::Socket& socket, char* buffer, std::size_t capacity, LinkAddress& from);
// The same without waiting: nothing when no frame is queued. Returns the frame's whole length,
// which exceeds `capacity` when only its first `capacity` bytes fitted (the rest is lost).
std::optional<std::size_t> try_receive_into(net::Socket& socket, char* buffer, std::size_t capacity, LinkAddress& from);
// The next frame whole, into a frame of its own (waits while none is queued).
ReceivedFrame receive_whole_frame(net::Socket& socket);

// The index of a local interface, 0 when the system has none of that name.
int interface_index(const std::string& interface) noexcept;
// The name of the interface with that index, empty when there is none.
std::string interface_name(int index);

}  // namespace src::core::capture
