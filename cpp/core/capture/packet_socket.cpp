#include "core/capture/packet_socket.hpp"

#include <arpa/inet.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <utility>

namespace src::core::capture {

namespace {

[[noreturn]] void fail(const char* what) { throw std::system_error(errno, std::system_category(), what); }

void require_open(int fd) {
    if (fd < 0) throw std::system_error(EBADF, std::system_category(), "packet socket is closed");
}

}  // namespace

int interface_index(const std::string& interface) noexcept {
    return static_cast<int>(if_nametoindex(interface.c_str()));
}

std::string interface_name(int index) {
    char name[IF_NAMESIZE] = {0};
    return if_indextoname(static_cast<unsigned>(index), name) ? std::string(name) : std::string();
}

PacketSocket::PacketSocket() {
    fd_ = ::socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, htons(ETH_P_ALL));
    if (fd_ < 0) fail("cannot open a packet socket");
}

PacketSocket::~PacketSocket() { close(); }

PacketSocket::PacketSocket(PacketSocket&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

void PacketSocket::close() noexcept {
    if (fd_ >= 0) ::close(std::exchange(fd_, -1));
}

void PacketSocket::bind_to(const std::string& interface) {
    require_open(fd_);
    sockaddr_ll address{};
    address.sll_family = AF_PACKET;
    address.sll_protocol = htons(ETH_P_ALL);
    address.sll_ifindex = interface_index(interface);
    if (address.sll_ifindex == 0) {
        errno = ENODEV;
        fail(("no interface named " + interface).c_str());
    }
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) fail("cannot bind the packet socket");
}

void PacketSocket::send(const std::uint8_t* frame, std::size_t size) {
    require_open(fd_);
    ssize_t sent;
    do {
        sent = ::send(fd_, frame, size, 0);
    } while (sent < 0 && errno == EINTR);
    if (sent < 0) fail("cannot send the frame");
}

bool PacketSocket::wait_readable(std::chrono::milliseconds limit) {
    require_open(fd_);
    pollfd ready{fd_, POLLIN, 0};
    const int n = ::poll(&ready, 1, static_cast<int>(limit.count()));
    if (n < 0) {
        if (errno == EINTR) return false;
        fail("cannot wait for the packet socket");
    }
    return n > 0;
}

ReceivedFrame PacketSocket::receive(std::size_t max_bytes) {
    require_open(fd_);
    ReceivedFrame frame;
    frame.data.resize(max_bytes);
    sockaddr_ll from{};
    socklen_t from_size = sizeof from;
    ssize_t n;
    do {
        n = ::recvfrom(fd_, frame.data.data(), max_bytes, 0, reinterpret_cast<sockaddr*>(&from), &from_size);
    } while (n < 0 && errno == EINTR);
    if (n < 0) fail("cannot read from the packet socket");
    frame.data.resize(static_cast<std::size_t>(n));
    frame.from.interface_index = from.sll_ifindex;
    frame.from.protocol = ntohs(from.sll_protocol);
    frame.from.packet_type = from.sll_pkttype;
    frame.from.hardware_type = from.sll_hatype;
    frame.from.hardware_address.assign(reinterpret_cast<const char*>(from.sll_addr),
                                       std::min<std::size_t>(from.sll_halen, sizeof from.sll_addr));
    return frame;
}

}  // namespace src::core::capture
