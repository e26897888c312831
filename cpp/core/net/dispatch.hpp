// The receives of one UDP socket that run at the same time, sorted by datagram length.
//
// Every receive registers what it waits for (datagrams of one length, or one of any length). One
// receive at a time reads the socket (the reader); a datagram that another pending receive waits
// for is handed to that receive, and only a datagram that nobody waits for is dropped. The other
// receives wait on a condition with their own time-outs and take over reading when the reader ends.
// A reservation, made before a request, drops the datagrams of the reply's length that are queued
// already (stale: nobody asked for them) and keeps those that come after it for the receive of
// that length that follows. Everything that reads the socket does so under one lock, so each
// receive gets its datagrams in arrival order.
#pragma once

#include "core/net/datagram.hpp"
#include "core/net/socket.hpp"
#include "core/parallel/fork.hpp"

#include <cstddef>
#include <deque>
#include <list>
#include <mutex>
#include <string>
#include <vector>

namespace src::net {

// What a reservation found queued before its request.
struct Drained {
    std::size_t stale = 0;      // datagrams of the reserved length that nobody waited for, dropped
    std::size_t unclaimed = 0;  // datagrams of other lengths that nobody waited for, dropped
    Strangers strangers;        // datagrams from other senders, dropped
};

class Dispatcher {
public:
    Dispatcher();
    Dispatcher(const Dispatcher&) = delete;
    Dispatcher& operator=(const Dispatcher&) = delete;

    // As net::receive_typed, beside the other receives of the socket.
    TypedBatch receive_typed(Socket& socket, const TypedRequest& request, PacketSink& sink, Ticker& tick);
    // As net::receive_datagram: the next datagram from an accepted sender that no receive of its
    // length waits for, at most `limit` bytes of it (k_whole: whole).
    Datagram receive_any(Socket& socket, std::size_t limit, const SourceFilter& source, Strangers& strangers,
                         Clock::time_point deadline, Ticker& tick);
    // Before a request whose reply is `count` datagrams of `type_len`: drops the datagrams of that
    // length queued now that no pending receive waits for (and what an earlier reservation of that
    // length kept without being received), and keeps what arrives from now on, up to `count`, for
    // the next receive of that length. Without waiting.
    Drained reserve(Socket& socket, std::size_t type_len, std::size_t count, const SourceFilter& source);
    // After the socket was shut: every waiting receive looks again (and fails with EBADF).
    void wake_all() noexcept;

private:
    struct Parcel {
        std::string bytes;
        Endpoint source;
    };
    struct Entry {
        std::size_t type_len = 0;  // k_whole: any length
        std::size_t limit = 0;     // bytes kept of each datagram
        SourceFilter source;
        std::size_t room = 0;      // datagrams other readers may still hand it
        std::deque<Parcel> inbox;  // handed over by other readers, in arrival order
        bool attached = false;     // a receive waits on it (a reservation otherwise)

        bool takes(std::size_t length, std::uint32_t sender, bool typed_only) const;
    };
    using EntryRef = std::list<Entry>::iterator;
    class Registration;
    struct Group;
    struct TypedReceive;

    // The first pending entry but `except` that takes the datagram: one of its length first, then
    // one of any length (unless typed_only).
    Entry* taker(std::size_t length, std::uint32_t sender, const Entry* except, bool typed_only);
    // Bytes a reader must read of each datagram so that every entry but `except` gets its whole.
    std::size_t largest_need(const Entry* except) const;
    // Hands datagram `index` of the last group to `entry`.
    void deliver(Entry& entry, const Group& group, std::size_t index);
    // Reads up to `count` queued datagrams without waiting: the first `own_size` bytes of each into
    // own[i] (none when own is null), the rest into scratch. Returns the count, or -1 with errno.
    int read_group(Socket& socket, Group& group, std::size_t count, std::uint8_t* const* own, std::size_t own_size,
                   std::size_t extra);
    // The steps of receive_typed. The entry a typed receive takes over: the reservation of its
    // length (with what it kept) or a new one.
    EntryRef typed_entry(std::size_t type_len);
    // Moves what other readers handed the receive into its sink, with the lock let go meanwhile.
    void take_handed(Entry& me, TypedReceive& r, std::unique_lock<std::mutex>& lock);
    // Reads what is queued, never more datagrams than the batch still wants; false when the
    // receive must wait again (nothing queued, a hand-over to take, the deadline), true once the
    // batch is complete.
    bool read_typed(Socket& socket, Entry& me, TypedReceive& r, std::unique_lock<std::mutex>& lock);
    // Sorts the `count` datagrams just read into the group: kept (their bytes are in the sink's
    // slots), handed to another receive, or counted as a stranger's or of a wrong length. True
    // when it kept any.
    bool sort_typed(Entry& me, TypedReceive& r, std::size_t count);
    // Waits for this receive's turn: a delivery, the end of the reader, the deadline or a tick.
    void wait_turn(std::unique_lock<std::mutex>& lock, Clock::time_point deadline, Ticker& tick);
    void nudge_reader() noexcept;

    std::mutex mutex_;
    src::parallel::Condition changed_;
    std::list<Entry> entries_;   // in registration order
    Entry* reader_ = nullptr;    // the entry whose receive reads the socket
    std::vector<std::uint8_t> scratch_;
    UniqueFd nudge_;             // wakes the reader's wait when another thread handed it datagrams
};

}  // namespace src::net
