/*
 * Moves whole link-layer frames through Linux packet sockets. The receive functions all go through
 * read_frame, which repeats interrupted calls and fills in the link address; they differ in the
 * flags they pass and in how they use the length that comes back.
 */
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
    // The protocol must be in network byte order: unswapped, a little-endian host would ask for
    // 0x0300 instead of ETH_P_ALL (0x0003).
    return std::make_shared<net::Socket>(AF_PACKET, SOCK_RAW, htons(ETH_P_ALL));
}

void enlarge_receive_queue(net::Socket& socket, int bytes) noexcept {
    // The forced option needs CAP_NET_ADMIN; without it the plain one still applies, limited by
    // the system's maximum.
    if (::setsockopt(socket.fd(), SOL_SOCKET, SO_RCVBUFFORCE, &bytes, sizeof bytes) != 0)
        ::setsockopt(socket.fd(), SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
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
    // Index 0 means every interface to bind(), so an unknown name must stop here or the socket
    // would capture from all of them.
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

namespace {

// Returns nothing only when `flags` has MSG_DONTWAIT and no frame is queued, so callers that leave
// the flag out may dereference the result unchecked. `from` is written only after a successful
// read.
std::optional<std::size_t> read_frame(net::Socket& socket, char* buffer, std::size_t capacity, LinkAddress& from,
                                      int flags) {
    socket.check_open("recvfrom");
    sockaddr_ll address{};
    socklen_t address_size = sizeof address;
    ssize_t n;
    do {
        n = ::recvfrom(socket.fd(), buffer, capacity, flags, reinterpret_cast<sockaddr*>(&address), &address_size);
    } while (n < 0 && errno == EINTR);
    if (n < 0 && (flags & MSG_DONTWAIT) && (errno == EAGAIN || errno == EWOULDBLOCK)) return std::nullopt;
    if (n < 0) net::throw_errno("recvfrom");
    from.interface_index = address.sll_ifindex;
    from.protocol = ntohs(address.sll_protocol);
    from.packet_type = address.sll_pkttype;
    from.hardware_type = address.sll_hatype;
    // sll_halen may exceed the 8 bytes of sll_addr: an Ethernet address gives 6 bytes, a 20-byte
    // one is cut to 8.
    from.hardware_address.assign(reinterpret_cast<const char*>(address.sll_addr),
                                 std::min<std::size_t>(address.sll_halen, sizeof address.sll_addr));
    return static_cast<std::size_t>(n);
}

}  // namespace

std::size_t receive_into(net::Socket& socket, char* buffer, std::size_t capacity, LinkAddress& from) {
    // Without MSG_TRUNC the count never exceeds `capacity`, so a cut frame cannot be told from one
    // that fits exactly.
    return *read_frame(socket, buffer, capacity, from, 0);
}

std::optional<std::size_t> try_receive_into(net::Socket& socket, char* buffer, std::size_t capacity,
                                            LinkAddress& from) {
    // MSG_TRUNC: the length of the whole frame, so that a cut one is never taken for whole.
    return read_frame(socket, buffer, capacity, from, MSG_DONTWAIT | MSG_TRUNC);
}

ReceivedFrame receive_whole_frame(net::Socket& socket) {
    ReceivedFrame frame;
    // The next frame's whole length first (MSG_TRUNC reports it past an empty buffer), then the frame
    // into a buffer of that size: a long frame is never cut.
    char none = 0;
    const std::size_t length = *read_frame(socket, &none, 0, frame.from, MSG_PEEK | MSG_TRUNC);
    frame.bytes.resize(length);
    const std::size_t read = *read_frame(socket, frame.bytes.data(), length, frame.from, MSG_TRUNC);
    // Only another reader of the same socket, between the two calls, can make the frame longer.
    if (read > length) throw net::OsError(EMSGSIZE, "recvfrom");
    // If another reader took the frame that was peeked at, this read may have got a shorter one;
    // the unused tail is trimmed off.
    frame.bytes.resize(read);
    return frame;
}

}  // namespace src::core::capture
