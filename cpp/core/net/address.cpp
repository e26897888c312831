/*
 * Turns host names and dotted quads into IPv4 addresses and back, and tells whether an address is
 * a broadcast one. Addresses and ports stay in network byte order throughout; ntohs converts the
 * port just for printing.
 */
#include "core/net/address.hpp"

#include "core/net/error.hpp"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <sys/socket.h>

#include <memory>

namespace src::net {

sockaddr_in Endpoint::sockaddr() const noexcept {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = address;
    a.sin_port = port;
    return a;
}

std::string Endpoint::text() const { return address_text(address) + ":" + std::to_string(ntohs(port)); }

std::string address_text(std::uint32_t address) {
    char text[INET_ADDRSTRLEN] = {};
    in_addr a{};
    a.s_addr = address;
    inet_ntop(AF_INET, &a, text, sizeof text);
    return text;
}

std::uint32_t resolve_ipv4(const std::string& host) {
    if (host.empty()) return htonl(INADDR_ANY);
    if (host == "<broadcast>") return htonl(INADDR_BROADCAST);
    in_addr numeric{};
    if (inet_pton(AF_INET, host.c_str(), &numeric) == 1) return numeric.s_addr;

    // Restricting the lookup to AF_INET is what makes the cast to sockaddr_in below valid. The
    // first result is used, and owner frees the whole list after the address has been copied out.
    addrinfo hints{};
    hints.ai_family = AF_INET;
    addrinfo* found = nullptr;
    const int status = getaddrinfo(host.c_str(), nullptr, &hints, &found);
    if (status != 0) throw ResolveError(status);
    std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> owner(found, &freeaddrinfo);
    return reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr.s_addr;
}

bool is_broadcast(std::uint32_t address) {
    if (address == htonl(INADDR_BROADCAST)) return true;
    ifaddrs* list = nullptr;
    // When the interfaces cannot be listed, the address counts as an ordinary one rather than
    // raising an error.
    if (getifaddrs(&list) != 0) return false;
    std::unique_ptr<ifaddrs, decltype(&freeifaddrs)> owner(list, &freeifaddrs);
    for (const ifaddrs* i = list; i != nullptr; i = i->ifa_next) {
        // Interfaces without broadcast support, or with no address set, are skipped before the
        // pointer is followed.
        if (!(i->ifa_flags & IFF_BROADCAST) || i->ifa_broadaddr == nullptr) continue;
        if (i->ifa_broadaddr->sa_family != AF_INET) continue;
        if (reinterpret_cast<const sockaddr_in*>(i->ifa_broadaddr)->sin_addr.s_addr == address) return true;
    }
    return false;
}

}  // namespace src::net
