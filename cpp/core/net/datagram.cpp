/*
 * Sends and receives UDP datagrams on a socket, singly or in groups of up to 64 per system call.
 * Sends retry after a signal and throw on other errors. Receives wait for readable data up to a
 * deadline, read without blocking, and drop what the source filter refuses while recording the
 * sender. The typed receive also compares true lengths and puts matches straight into slots of the
 * caller's sink.
 */
#include "core/net/datagram.hpp"

#include "core/net/error.hpp"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

namespace src::net {

namespace {

constexpr std::size_t k_messages_per_call = 64;

}  // namespace

// The interface list is consulted once, here, so accepts() stays a plain comparison and later
// changes to the interfaces do not alter an existing filter.
SourceFilter SourceFilter::for_peer(std::uint32_t peer_address) {
    return SourceFilter{is_broadcast(peer_address), peer_address};
}

void Strangers::add(const Endpoint& sender) {
    if (first.size() < k_kept) first.push_back(sender);
    ++count;
}

void send_datagram(Socket& socket, const Endpoint& to, const std::uint8_t* data, std::size_t size) {
    const sockaddr_in a = to.sockaddr();
    for (;;) {
        socket.check_open("sendto");
        const ssize_t n = ::sendto(socket.fd(), data, size, 0, reinterpret_cast<const sockaddr*>(&a), sizeof a);
        if (n >= 0) return;
        if (errno != EINTR) throw_errno("sendto");
    }
}

void send_datagrams(Socket& socket, const Endpoint& to, const DatagramView* datagrams, std::size_t count) {
    const sockaddr_in a = to.sockaddr();
    mmsghdr messages[k_messages_per_call];
    iovec vectors[k_messages_per_call];
    std::size_t sent = 0;
    while (sent < count) {
        // A count of 150 goes out as groups of 64, 64 and 22. If the system takes fewer than the
        // group, sent advances by that number and the next group starts at the first datagram not
        // yet sent.
        const std::size_t group = std::min(k_messages_per_call, count - sent);
        for (std::size_t i = 0; i < group; ++i) {
            const DatagramView& d = datagrams[sent + i];
            vectors[i] = iovec{const_cast<std::uint8_t*>(d.data), d.size};
            messages[i] = mmsghdr{};
            messages[i].msg_hdr.msg_iov = &vectors[i];
            messages[i].msg_hdr.msg_iovlen = 1;
            messages[i].msg_hdr.msg_name = const_cast<sockaddr_in*>(&a);
            messages[i].msg_hdr.msg_namelen = sizeof a;
        }
        socket.check_open("sendmmsg");
        // A failure after the first datagram of a group ends the call early without its error:
        // the next call starts at the failing datagram and reports it.
        const int n = ::sendmmsg(socket.fd(), messages, static_cast<unsigned>(group), 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw_errno("sendmmsg");
        }
        sent += static_cast<std::size_t>(n);
    }
}

Datagram receive_datagram(Socket& socket, std::size_t limit, const SourceFilter& source, Strangers& strangers,
                          Clock::time_point deadline, Ticker& tick) {
    // No datagram is longer than k_max_datagram: a larger limit reads the same bytes.
    const std::size_t capacity = std::min(limit, k_max_datagram + 1);
    std::string buffer(capacity, '\0');
    for (;;) {
        // The deadline is the same on every pass, so datagrams from strangers or an interrupted
        // read do not extend the wait.
        if (socket.wait(POLLIN, deadline, tick) == Socket::Wait::timed_out) throw TimedOut();
        sockaddr_in from{};
        socklen_t from_len = sizeof from;
        const ssize_t n = ::recvfrom(socket.fd(), buffer.data(), capacity, MSG_DONTWAIT,
                                     reinterpret_cast<sockaddr*>(&from), &from_len);
        if (n < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
            throw_errno("recvfrom");
        }
        const Endpoint sender = Endpoint::from(from);
        if (!source.accepts(sender.address)) {
            strangers.add(sender);
            continue;
        }
        // The read has no MSG_TRUNC, so n is at most capacity and this can only shorten the
        // buffer.
        buffer.resize(static_cast<std::size_t>(n));
        return Datagram{std::move(buffer), sender};
    }
}

TypedBatch receive_typed(Socket& socket, const TypedRequest& request, PacketSink& sink, Ticker& tick) {
    // A length that no datagram can have is read into one scratch byte and never kept.
    const bool can_match = request.type_len <= k_max_datagram;
    const std::size_t slot = can_match ? request.type_len : 0;
    std::uint8_t scratch[1];
    std::uint8_t* slots[k_messages_per_call];

    mmsghdr messages[k_messages_per_call];
    iovec vectors[k_messages_per_call];
    sockaddr_in senders[k_messages_per_call];

    TypedBatch batch;
    auto deadline = deadline_after(request.timeout);
    for (;;) {
        // The clock is checked before the wait, so a deadline that passed while draining ends the
        // batch even if more datagrams are queued.
        if (Clock::now() > deadline || socket.wait(POLLIN, deadline, tick) == Socket::Wait::timed_out) {
            batch.timed_out = true;
            return batch;
        }
        // Drain what is queued, never more datagrams than the batch still wants.
        for (;;) {
            // The subtraction needs a sink that holds fewer than batch_size datagrams. With
            // batch_size 100 and 60 already kept, want is 40, so the read cannot take datagrams
            // that the batch has no place for.
            const std::size_t want = std::min(k_messages_per_call, request.batch_size - sink.size());
            std::size_t room = 1;
            if (can_match)
                room = sink.reserve(want, slots);
            else
                slots[0] = scratch;
            for (std::size_t i = 0; i < room; ++i) {
                vectors[i] = iovec{slots[i], slot};
                messages[i] = mmsghdr{};
                messages[i].msg_hdr.msg_iov = &vectors[i];
                messages[i].msg_hdr.msg_iovlen = 1;
                messages[i].msg_hdr.msg_name = &senders[i];
                messages[i].msg_hdr.msg_namelen = sizeof senders[i];
            }
            socket.check_open("recvmmsg");
            // MSG_TRUNC makes msg_len the full length of the datagram even when the slot is
            // shorter; the comparison with type_len below depends on it.
            const int n = ::recvmmsg(socket.fd(), messages, static_cast<unsigned>(room), MSG_DONTWAIT | MSG_TRUNC,
                                     nullptr);
            if (n < 0) {
                if (errno == EINTR) continue;
                if (errno == EAGAIN || errno == EWOULDBLOCK) break;
                throw_errno("recvmmsg");
            }
            bool kept = false;
            for (int i = 0; i < n; ++i) {
                const Endpoint sender = Endpoint::from(senders[i]);
                if (!request.source.accepts(sender.address)) {
                    batch.strangers.add(sender);
                } else if (!can_match || messages[i].msg_len != request.type_len) {
                    ++batch.wrong_type;
                } else {
                    // The index is that of the slot, not a running count: if the second of three
                    // datagrams is dropped, the sink gets keep(0) and keep(2).
                    sink.keep(static_cast<std::size_t>(i));
                    kept = true;
                }
            }
            if (sink.size() == request.batch_size) return batch;
            // Dropped datagrams leave the deadline alone, so a stream of wrong lengths or
            // strangers cannot keep the receive going. The full-batch test comes first, so a batch
            // completed late is not marked as timed out.
            if (kept) deadline = deadline_after(request.timeout);
            if (Clock::now() > deadline) break;
            tick();
        }
    }
}

}  // namespace src::net
