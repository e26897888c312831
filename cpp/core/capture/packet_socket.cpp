#include "core/capture/packet_socket.hpp"

#include "core/net/error.hpp"

#include <arpa/inet.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

namespace src::core::capture {

std::shared_ptr<net::Socket> open_packet_socket() {
    return std::make_shared<net::Socket>(AF_PACKET, SOCK_RAW, htons(ETH_P_ALL));
}

int interface_index(const std::string& interface) noexcept {
    return static_cast<int>(if_nametoindex(interface.c_str()));
}

std::string interface_name(int index) {
    char name[IF_NAMESIZE] = {0};
    return if_indextoname(static_cast<unsigned>(index), name) ? std::string(name) : std::string();
}

void bind_to_interface(net::Socket& socket, const std::string& interface) {
    socket.check_open("bind");
    sockaddr_ll address{};
    address.sll_family = AF_PACKET;
    address.sll_protocol = htons(ETH_P_ALL);
    address.sll_ifindex = interface_index(interface);
    if (address.sll_ifindex == 0) throw net::OsError(ENODEV, "bind");
    if (::bind(socket.fd(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) net::throw_errno("bind");
}

void send_frame(net::Socket& socket, const std::uint8_t* frame, std::size_t size) {
    socket.check_open("send");
    ssize_t sent;
    do {
        sent = ::send(socket.fd(), frame, size, 0);
    } while (sent < 0 && errno == EINTR);
    if (sent < 0) net::throw_errno("send");
}

ReceivedFrame receive_frame(net::Socket& socket, std::size_t max_bytes) {
    socket.check_open("recvfrom");
    ReceivedFrame frame;
    frame.bytes.resize(max_bytes);
    sockaddr_ll from{};
    socklen_t from_size = sizeof from;
    ssize_t n;
    do {
        n = ::recvfrom(socket.fd(), frame.bytes.data(), max_bytes, 0, reinterpret_cast<sockaddr*>(&from), &from_size);
    } while (n < 0 && errno == EINTR);
    if (n < 0) net::throw_errno("recvfrom");
    frame.bytes.resize(static_cast<std::size_t>(n));
    frame.from.interface_index = from.sll_ifindex;
    frame.from.protocol = ntohs(from.sll_protocol);
    frame.from.packet_type = from.sll_pkttype;
    frame.from.hardware_type = from.sll_hatype;
    frame.from.hardware_address.assign(reinterpret_cast<const char*>(from.sll_addr),
                                       std::min<std::size_t>(from.sll_halen, sizeof from.sll_addr));
    return frame;
}

}  // namespace src::core::capture
