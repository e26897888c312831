// IPv4 addresses as the transports name them: text in, network-order numbers inside.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <string>

namespace src::net {

// An IPv4 address and port, both in network byte order.
struct Endpoint {
    std::uint32_t address = 0;
    std::uint16_t port = 0;

    sockaddr_in sockaddr() const noexcept;
    static Endpoint from(const sockaddr_in& a) noexcept { return {a.sin_addr.s_addr, a.sin_port}; }
    // "a.b.c.d:port"
    std::string text() const;
};

// The address of an IPv4 host as the host's socket layer reads it: "" is any address, "<broadcast>"
// the limited broadcast, a dotted quad itself, anything else a name to look up (ResolveError).
std::uint32_t resolve_ipv4(const std::string& host);

// Endpoint of `host` at `port` (given in host order).
inline Endpoint endpoint(const std::string& host, std::uint16_t port) {
    return {resolve_ipv4(host), htons(port)};
}

// True for the limited broadcast address and for the broadcast address of a local interface.
bool is_broadcast(std::uint32_t address);

std::string address_text(std::uint32_t address);

}  // namespace src::net
