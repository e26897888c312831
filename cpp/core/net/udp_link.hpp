// One UDP socket bound to a local address and port, talking to one peer: the shape of both UDP
// transports. Sends go to the peer; receives keep only the peer's datagrams (anyone's when the
// peer is a broadcast address). Receives that run at the same time share the socket through its
// dispatcher: each gets the datagrams it waits for.
#pragma once

#include "core/net/datagram.hpp"
#include "core/net/dispatch.hpp"
#include "core/net/socket.hpp"

#include <cstdint>
#include <mutex>
#include <string>

namespace src::net {

struct UdpOptions {
    bool broadcast = true;
    bool reuse_address = true;
    int receive_buffer = 0;  // bytes requested; 0 keeps the system's default
};

// The peer as resolved for one operation.
struct Peer {
    Endpoint endpoint;
    SourceFilter filter;
};

class UdpLink {
public:
    // Creates the socket, sets the options and binds (local_host as resolve_ipv4 reads it).
    UdpLink(const std::string& local_host, std::uint16_t local_port, const UdpOptions& options);

    // The peer at (host, port); a host text seen before is not looked up again.
    Peer peer(const std::string& host, std::uint16_t port);

    void send(const Peer& to, const std::uint8_t* data, std::size_t size);
    // Sends `count` datagrams in order, many per system call (see net::send_datagrams).
    void send_all(const Peer& to, const DatagramView* datagrams, std::size_t count);
    // The next datagram from the peer (at most `limit` bytes, or k_whole); TimedOut after `timeout` s.
    Datagram receive(const Peer& from, std::size_t limit, double timeout, Strangers& strangers, Ticker& tick);
    TypedBatch receive_typed(const Peer& from, std::size_t type_len, std::size_t batch_size, double timeout,
                             PacketSink& sink, Ticker& tick);
    // Before a request whose reply is `count` datagrams of `type_len`: see Dispatcher::reserve.
    Drained reserve(const Peer& from, std::size_t type_len, std::size_t count);

    void close() noexcept {
        slot_.close();
        dispatcher_.wake_all();
    }
    bool closed() const { return slot_.closed(); }

private:
    SocketSlot slot_;
    Dispatcher dispatcher_;
    std::mutex peer_mutex_;
    std::string host_;
    bool resolved_ = false;
    std::uint32_t address_ = 0;
    SourceFilter filter_;
};

}  // namespace src::net
