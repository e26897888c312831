// Linux packet sockets for raw Ethernet frames of every protocol, over the transports' sockets
// (core/net/socket: waits that close() ends and that let Ctrl-C through).
#pragma once

#include "core/net/socket.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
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
// Binds it to the named interface, frames of all protocols; net::OsError(ENODEV) for an unknown name.
void bind_to_interface(net::Socket& socket, const std::string& interface);
// One write of the whole frame; net::OsError when it fails.
void send_frame(net::Socket& socket, const std::uint8_t* frame, std::size_t size);
// One read of at most `max_bytes` with the sender's address; waits while no frame is queued (call
// it once the socket is readable).
ReceivedFrame receive_frame(net::Socket& socket, std::size_t max_bytes);

// The index of a local interface, 0 when the system has none of that name.
int interface_index(const std::string& interface) noexcept;
// The name of the interface with that index, empty when there is none.
std::string interface_name(int index);

}  // namespace src::core::capture
