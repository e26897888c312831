#include "core/net/datagram.hpp"

#include "core/net/error.hpp"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace src::net {

namespace {

constexpr std::size_t k_block_bytes = std::size_t(1) << 20;
constexpr std::size_t k_messages_per_call = 64;

}  // namespace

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

Datagram receive_datagram(Socket& socket, std::size_t limit, const SourceFilter& source, Strangers& strangers,
                          Clock::time_point deadline, Ticker& tick) {
    const std::size_t capacity = limit == 0 ? k_max_datagram + 1 : limit;
    std::string buffer(capacity, '\0');
    for (;;) {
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
        buffer.resize(static_cast<std::size_t>(n));
        return Datagram{std::move(buffer), sender};
    }
}

PacketStore::PacketStore(std::size_t packet_size, std::size_t expected)
    : packet_size_(packet_size), expected_(std::max<std::size_t>(expected, 1)) {}

const std::uint8_t* PacketStore::packet(std::size_t index) const {
    // Blocks are few (each holds up to a mebibyte), so a binary search over their first indexes.
    const auto it = std::upper_bound(first_index_.begin(), first_index_.end(), index);
    const std::size_t b = static_cast<std::size_t>(it - first_index_.begin()) - 1;
    return blocks_[b].bytes.get() + (index - first_index_[b]) * packet_size_;
}

std::uint8_t* PacketStore::room(std::size_t want, std::size_t& granted) {
    if (blocks_.empty() || blocks_.back().used == blocks_.back().capacity) {
        const std::size_t per_block = std::max<std::size_t>(1, k_block_bytes / std::max<std::size_t>(packet_size_, 1));
        const std::size_t still_expected = expected_ > count_ ? expected_ - count_ : 1;
        Block block;
        block.capacity = std::min(per_block, still_expected);
        block.bytes.reset(new std::uint8_t[std::max<std::size_t>(block.capacity * packet_size_, 1)]);
        first_index_.push_back(count_);
        blocks_.push_back(std::move(block));
    }
    Block& last = blocks_.back();
    granted = std::min(want, last.capacity - last.used);
    return last.bytes.get() + last.used * packet_size_;
}

void PacketStore::keep(std::size_t n) {
    blocks_.back().used += n;
    count_ += n;
}

TypedBatch receive_typed(Socket& socket, const TypedRequest& request, Ticker& tick) {
    // A slot holds exactly one wanted datagram; a length that no datagram can have gets no room.
    const bool can_match = request.type_len <= k_max_datagram;
    const std::size_t slot = can_match ? request.type_len : 0;
    TypedBatch batch(slot, request.batch_size);

    mmsghdr messages[k_messages_per_call];
    iovec vectors[k_messages_per_call];
    sockaddr_in senders[k_messages_per_call];

    auto deadline = deadline_after(request.timeout);
    for (;;) {
        if (Clock::now() > deadline ||
            socket.wait(POLLIN, deadline, tick) == Socket::Wait::timed_out) {
            batch.timed_out = true;
            return batch;
        }
        // Drain what is queued, never more datagrams than the batch still wants.
        for (;;) {
            std::size_t room = 0;
            const std::size_t want =
                std::min(k_messages_per_call, request.batch_size - batch.packets.size());
            std::uint8_t* base = batch.packets.room(want, room);
            for (std::size_t i = 0; i < room; ++i) {
                vectors[i] = iovec{base + i * slot, slot};
                messages[i] = mmsghdr{};
                messages[i].msg_hdr.msg_iov = &vectors[i];
                messages[i].msg_hdr.msg_iovlen = 1;
                messages[i].msg_hdr.msg_name = &senders[i];
                messages[i].msg_hdr.msg_namelen = sizeof senders[i];
            }
            socket.check_open("recvmmsg");
            const int n = ::recvmmsg(socket.fd(), messages, static_cast<unsigned>(room), MSG_DONTWAIT | MSG_TRUNC,
                                     nullptr);
            if (n < 0) {
                if (errno == EINTR) continue;
                if (errno == EAGAIN || errno == EWOULDBLOCK) break;
                throw_errno("recvmmsg");
            }
            std::size_t kept = 0;
            for (int i = 0; i < n; ++i) {
                const Endpoint sender = Endpoint::from(senders[i]);
                if (!request.source.accepts(sender.address)) {
                    batch.strangers.add(sender);
                } else if (!can_match || messages[i].msg_len != request.type_len) {
                    ++batch.wrong_type;
                } else {
                    if (kept != static_cast<std::size_t>(i))
                        std::memmove(base + kept * slot, base + static_cast<std::size_t>(i) * slot, slot);
                    ++kept;
                }
            }
            batch.packets.keep(kept);
            if (batch.packets.size() == request.batch_size) return batch;
            if (kept > 0) deadline = deadline_after(request.timeout);
            if (Clock::now() > deadline) break;
            tick();
        }
    }
}

}  // namespace src::net
