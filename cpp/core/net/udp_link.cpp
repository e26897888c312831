/*
 * Binds one UDP socket and passes work on it to the datagram functions or the dispatcher. Every
 * send, receive and reservation first leases the socket and holds the lease until it returns, so a
 * close meanwhile cannot release the descriptor under it. A caller gets a Peer first and hands it
 * to these calls; a reservation belongs before the request is sent, its typed receive after.
 */
#include "core/net/udp_link.hpp"

#include <netinet/in.h>
#include <sys/socket.h>

namespace src::net {

namespace {

std::shared_ptr<Socket> bound_socket(const std::string& local_host, std::uint16_t local_port,
                                     const UdpOptions& options) {
    auto socket = std::make_shared<Socket>(AF_INET, SOCK_DGRAM);
    if (options.broadcast) socket->set_option(SOL_SOCKET, SO_BROADCAST, 1);
    // Has to be set before bind, which is where SO_REUSEADDR takes effect.
    if (options.reuse_address) socket->set_option(SOL_SOCKET, SO_REUSEADDR, 1);
    if (options.receive_buffer > 0) socket->set_option(SOL_SOCKET, SO_RCVBUF, options.receive_buffer);
    socket->bind(endpoint(local_host, local_port));
    return socket;
}

}  // namespace

UdpLink::UdpLink(const std::string& local_host, std::uint16_t local_port, const UdpOptions& options)
    : slot_(bound_socket(local_host, local_port, options)) {}

Peer UdpLink::peer(const std::string& host, std::uint16_t port) {
    std::lock_guard<std::mutex> lock(peer_mutex_);
    if (!resolved_ || host != host_) {
        // Resolved into a local first: if the look-up throws, the cached host, address and filter
        // still belong together.
        const std::uint32_t address = resolve_ipv4(host);
        host_ = host;
        address_ = address;
        filter_ = SourceFilter::for_peer(address);
        resolved_ = true;
    }
    // The port is not cached, so the same host with another port needs no look-up. The result is a
    // copy that a later change of host leaves intact.
    return Peer{Endpoint{address_, htons(port)}, filter_};
}

void UdpLink::send(const Peer& to, const std::uint8_t* data, std::size_t size) {
    const auto socket = slot_.lease("sendto");
    send_datagram(*socket, to.endpoint, data, size);
}

void UdpLink::send_all(const Peer& to, const DatagramView* datagrams, std::size_t count) {
    const auto socket = slot_.lease("sendmmsg");
    send_datagrams(*socket, to.endpoint, datagrams, count);
}

Datagram UdpLink::receive(const Peer& from, std::size_t limit, double timeout, Strangers& strangers, Ticker& tick) {
    const auto socket = slot_.lease("recvfrom");
    // The time-out becomes a fixed deadline here, so waiting for a turn to read uses it up too.
    return dispatcher_.receive_any(*socket, limit, from.filter, strangers, deadline_after(timeout), tick);
}

TypedBatch UdpLink::receive_typed(const Peer& from, std::size_t type_len, std::size_t batch_size, double timeout,
                                  PacketSink& sink, Ticker& tick) {
    const auto socket = slot_.lease("recvmmsg");
    TypedRequest request;
    request.type_len = type_len;
    request.batch_size = batch_size;
    request.timeout = timeout;
    request.source = from.filter;
    return dispatcher_.receive_typed(*socket, request, sink, tick);
}

Drained UdpLink::reserve(const Peer& from, std::size_t type_len, std::size_t count) {
    const auto socket = slot_.lease("recvmmsg");
    return dispatcher_.reserve(*socket, type_len, count, from.filter);
}

}  // namespace src::net
