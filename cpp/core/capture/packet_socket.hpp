// A Linux packet socket for raw Ethernet frames of every protocol.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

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
    std::vector<std::uint8_t> data;
    LinkAddress from;
};

class PacketSocket {
public:
    // Opens a raw packet socket for all protocols; std::system_error when the system refuses.
    PacketSocket();
    ~PacketSocket();
    PacketSocket(PacketSocket&& other) noexcept;
    PacketSocket& operator=(PacketSocket&&) = delete;
    PacketSocket(const PacketSocket&) = delete;
    PacketSocket& operator=(const PacketSocket&) = delete;

    // Binds to the named interface (frames are sent there); std::system_error for an unknown name.
    void bind_to(const std::string& interface);
    // One write of the whole frame; std::system_error when it fails.
    void send(const std::uint8_t* frame, std::size_t size);
    // Waits at most `limit` until a frame can be read; false when none came.
    bool wait_readable(std::chrono::milliseconds limit);
    // Reads one frame (its first `max_bytes`) with the address it came from; blocks while none is queued.
    ReceivedFrame receive(std::size_t max_bytes);

    void close() noexcept;
    bool is_open() const noexcept { return fd_ >= 0; }

private:
    int fd_ = -1;
};

// The index of a local interface, 0 when the system has none of that name.
int interface_index(const std::string& interface) noexcept;
// The name of the interface with that index, empty when there is none.
std::string interface_name(int index);

}  // namespace src::core::capture
