// UDP datagrams: send one, receive one, receive a batch of one length (the packet type).
//
// Receives read the true length of every datagram (MSG_TRUNC), so a datagram longer than the
// length asked for is never taken as one of that length, and they keep only datagrams whose sender
// the filter accepts. The batch receive drains the socket many datagrams per system call into
// slots that its caller provides.
#pragma once

#include "core/net/address.hpp"
#include "core/net/socket.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace src::net {

// The largest payload of one UDP datagram over IPv4.
constexpr std::size_t k_max_datagram = 65507;
// A read limit that takes every datagram whole.
constexpr std::size_t k_whole = SIZE_MAX;

// Who may send to a transport: the board's address only, or anyone when that is a broadcast address.
struct SourceFilter {
    bool any = false;
    std::uint32_t address = 0;

    static SourceFilter for_peer(std::uint32_t peer_address);
    bool accepts(std::uint32_t source) const noexcept { return any || source == address; }
};

// Senders dropped by the filter: the first few kept for the log, all counted.
struct Strangers {
    static constexpr std::size_t k_kept = 16;
    std::vector<Endpoint> first;
    std::size_t count = 0;

    void add(const Endpoint& sender);
};

// Sends one datagram; socket errors throw OsError.
void send_datagram(Socket& socket, const Endpoint& to, const std::uint8_t* data, std::size_t size);

// The bytes of one datagram to send, owned by the caller for the duration of the call.
struct DatagramView {
    const std::uint8_t* data;
    std::size_t size;
};

// Sends `count` datagrams to `to` in order, many per system call. A socket error throws OsError
// once the datagrams before the failing one went out (the failing one and the rest are not sent).
void send_datagrams(Socket& socket, const Endpoint& to, const DatagramView* datagrams, std::size_t count);

struct Datagram {
    std::string bytes;        // what was read: the whole datagram, or its first `limit` bytes
    Endpoint source;
};

// The next datagram from an accepted sender, read with at most `limit` bytes (the rest of a longer
// one is discarded, as the socket layer does), or whole with k_whole. Throws TimedOut when none
// has come by the deadline.
Datagram receive_datagram(Socket& socket, std::size_t limit, const SourceFilter& source, Strangers& strangers,
                          Clock::time_point deadline, Ticker& tick);

// Where a typed receive puts the datagrams it keeps: slots of exactly the wanted length, handed out
// a group at a time, so the receive can read many datagrams per system call straight into them.
class PacketSink {
public:
    virtual ~PacketSink() = default;
    // Writes the addresses of up to `want` (>= 1) free slots to `slots`; returns how many.
    virtual std::size_t reserve(std::size_t want, std::uint8_t** slots) = 0;
    // The slot at `index` of the group reserved last holds a kept datagram (called in arrival order).
    virtual void keep(std::size_t index) = 0;
    // Datagrams kept so far.
    virtual std::size_t size() const = 0;
};

struct TypedRequest {
    std::size_t type_len = 0;     // wanted datagram length; a value above k_max_datagram never matches
    std::size_t batch_size = 1;   // at least 1
    double timeout = 3.0;         // seconds, restarted after every kept datagram
    SourceFilter source;
};

struct TypedBatch {
    std::size_t wrong_type = 0;   // datagrams of another length, dropped
    Strangers strangers;          // datagrams from other senders, dropped
    bool timed_out = false;       // ended by the time-out, not by a full batch
};

// Receives up to batch_size datagrams of length type_len into `sink`, in arrival order. The batch
// ends when it is full or when `timeout` passes with no datagram kept (each wait is for the time
// left). A type_len above k_max_datagram never matches and reserves no slot.
TypedBatch receive_typed(Socket& socket, const TypedRequest& request, PacketSink& sink, Ticker& tick);

}  // namespace src::net
