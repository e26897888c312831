/*
 * Lets several receives share one UDP socket without losing each other's datagrams. Each receive
 * has an entry saying what it accepts; one of them becomes the reader, polls the socket and sorts
 * what arrives to itself, to the inboxes of other entries, or into the drop counters. The others
 * sleep on changed_ until something is handed over or the reader leaves and one of them takes its
 * place. A reservation is an entry without a receive, which collects replies until a typed receive
 * of that length adopts it. The mutex guards entries, reader_ and scratch_, and is released during
 * polls and ticks.
 */
#include "core/net/dispatch.hpp"

#include "core/net/error.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace src::net {

namespace {

constexpr std::size_t k_group = 64;
// A reservation reads at most this many queued datagrams, so a sender that never pauses cannot
// hold it.
constexpr std::size_t k_drain_limit = std::size_t{1} << 20;

}  // namespace

// The buffers and results of one grouped read. A datagram is scattered over two parts: first the
// reader's own slot, if there is one, then a stretch of scratch for bytes that only another
// receive needs. The scratch belongs to the dispatcher and is reused by the next read, so contents
// must be copied out before the mutex is released.
struct Dispatcher::Group {
    mmsghdr messages[k_group];
    iovec vectors[k_group][2];
    sockaddr_in senders[k_group];
    std::uint8_t* const* own = nullptr;
    std::size_t own_size = 0;
    std::size_t extra = 0;
    std::uint8_t* scratch = nullptr;

    std::size_t length(std::size_t i) const { return messages[i].msg_len; }
    Endpoint sender(std::size_t i) const { return Endpoint::from(senders[i]); }
    // The first `keep` bytes of datagram i (fewer when it is shorter), from its own slot and scratch.
    std::string bytes(std::size_t i, std::size_t keep) const {
        // With a 100-byte slot, 50 extra bytes and keep 150, a 130-byte datagram gives 100 bytes
        // from the slot and 30 from scratch.
        const std::size_t n = std::min(length(i), keep);
        const std::size_t head = std::min(n, own ? own_size : 0);
        std::string out(n, '\0');
        if (head > 0) std::memcpy(out.data(), own[i], head);
        if (n > head) std::memcpy(out.data() + head, scratch + i * extra, std::min(n - head, extra));
        return out;
    }
};

// A receive's entry for the time of the receive: on every way out it is removed, the reading
// passes on, and the other receives look again.
class Dispatcher::Registration {
public:
    Registration(Dispatcher& owner, std::unique_lock<std::mutex>& lock, EntryRef entry)
        : owner_(owner), lock_(lock), entry_(entry) {}
    ~Registration() {
        // An exception from a poll, a tick or the sink can arrive here with the mutex released, so
        // it is taken again before shared state changes. This needs the Registration to be
        // declared after the lock, so that it is destroyed first.
        if (!lock_.owns_lock()) lock_.lock();
        // reader_ is cleared before the entry it points to is erased. Both it and the held
        // references rely on entries keeping their addresses while others come and go.
        if (owner_.reader_ == &*entry_) owner_.reader_ = nullptr;
        owner_.entries_.erase(entry_);
        owner_.changed_.notify_all();
    }
    Registration(const Registration&) = delete;
    Registration& operator=(const Registration&) = delete;

    Entry& entry() { return *entry_; }
    // Takes over reading when nobody reads; true when this receive reads.
    bool reads() {
        if (owner_.reader_ == nullptr) owner_.reader_ = &*entry_;
        return owner_.reader_ == &*entry_;
    }

private:
    Dispatcher& owner_;
    std::unique_lock<std::mutex>& lock_;
    EntryRef entry_;
};

// An entry with no room takes nothing, which also covers receives whose length cannot occur. An
// entry for whole datagrams matches any length, unless the caller is looking for typed entries
// alone.
bool Dispatcher::Entry::takes(std::size_t length, std::uint32_t sender, bool typed_only) const {
    if (room == 0 || !source.accepts(sender)) return false;
    if (type_len == k_whole) return !typed_only;
    return type_len == length;
}

Dispatcher::Dispatcher() : nudge_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (nudge_.get() < 0) throw_errno("eventfd");
}

// Finds who should get a datagram: first an entry for exactly this length, then one that takes any
// length. New entries are added at the end, so among equals the oldest wins.
Dispatcher::Entry* Dispatcher::taker(std::size_t length, std::uint32_t sender, const Entry* except, bool typed_only) {
    // A caller that passes itself as except is in the list, so with one entry there is nobody else
    // to ask.
    if (entries_.size() <= 1 && except != nullptr) return nullptr;
    for (Entry& e : entries_)
        if (&e != except && e.type_len != k_whole && e.takes(length, sender, true)) return &e;
    if (typed_only) return nullptr;
    for (Entry& e : entries_)
        if (&e != except && e.type_len == k_whole && e.takes(length, sender, false)) return &e;
    return nullptr;
}

// Tells a reader how many bytes to fetch so that a datagram meant for another entry can be handed
// over with all the bytes that entry wants. Entries without room are left out because they cannot
// be given anything.
std::size_t Dispatcher::largest_need(const Entry* except) const {
    std::size_t need = 0;
    for (const Entry& e : entries_)
        if (&e != except && e.room > 0) need = std::max(need, e.limit);
    return need;
}

// Expects an entry returned by taker(), which has room above zero; otherwise the decrement would
// wrap around. The bytes are copied, cut to the entry's limit.
void Dispatcher::deliver(Entry& entry, const Group& group, std::size_t index) {
    entry.inbox.push_back(Parcel{group.bytes(index, entry.limit), group.sender(index)});
    --entry.room;
}

// Called with the mutex held. Returns the result of recvmmsg, and callers look at errno straight
// after a negative one.
int Dispatcher::read_group(Socket& socket, Group& group, std::size_t count, std::uint8_t* const* own,
                           std::size_t own_size, std::size_t extra) {
    // Scratch of at least one byte per datagram, so every read has somewhere to go.
    extra = std::max<std::size_t>(extra, own ? 0 : 1);
    // Scratch only grows, and its address is taken after the resize because growing may move it.
    // With extra 100, datagram 3 of the group has its stretch at offset 300.
    if (scratch_.size() < count * extra) scratch_.resize(count * extra);
    group.own = own;
    group.own_size = own_size;
    group.extra = extra;
    group.scratch = scratch_.data();
    for (std::size_t i = 0; i < count; ++i) {
        std::size_t parts = 0;
        if (own) group.vectors[i][parts++] = iovec{own[i], own_size};
        if (extra > 0) group.vectors[i][parts++] = iovec{group.scratch + i * extra, extra};
        group.messages[i] = mmsghdr{};
        group.messages[i].msg_hdr.msg_iov = group.vectors[i];
        group.messages[i].msg_hdr.msg_iovlen = parts;
        group.messages[i].msg_hdr.msg_name = &group.senders[i];
        group.messages[i].msg_hdr.msg_namelen = sizeof group.senders[i];
    }
    socket.check_open("recvmmsg");
    return ::recvmmsg(socket.fd(), group.messages, static_cast<unsigned>(count), MSG_DONTWAIT | MSG_TRUNC, nullptr);
}

// Sleeps until notified, the deadline or the next tick, whichever is first, so with 3 s left and a
// 100 ms tick interval it returns after about 100 ms. It does not say why it woke: callers loop
// and check their inbox, the socket and the clock again. The tick runs with the mutex released.
void Dispatcher::wait_turn(std::unique_lock<std::mutex>& lock, Clock::time_point deadline, Ticker& tick) {
    auto until = deadline;
    if (tick.active()) until = std::min(until, Clock::now() + tick.interval());
    changed_.wait_until(lock, until);
    if (tick.active()) {
        lock.unlock();
        tick();
        lock.lock();
    }
}

// The reader sleeps in a poll and not on changed_, so a notification cannot reach it; a write to
// the eventfd ends its poll instead. An eventfd takes writes of eight bytes. The caller holds the
// mutex, which protects reader_.
void Dispatcher::nudge_reader() noexcept {
    if (reader_ == nullptr) return;
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(nudge_.get(), &one, sizeof one);
}

void Dispatcher::wake_all() noexcept {
    {
        // Taking the mutex for a moment closes a gap: a receive that has checked the socket but is
        // not yet asleep still holds it. Without this, the notification could come in between and
        // be missed.
        std::lock_guard<std::mutex> lock(mutex_);
    }
    changed_.notify_all();
}

// One typed receive, as its steps share it.
struct Dispatcher::TypedReceive {
    TypedReceive(const TypedRequest& request, PacketSink& sink, Ticker& tick, TypedBatch& batch)
        : request(request), sink(sink), tick(tick), batch(batch) {}

    const TypedRequest& request;
    PacketSink& sink;
    Ticker& tick;
    TypedBatch& batch;
    // A length that no datagram can have is never kept: such a receive only reads and sorts.
    const bool can_match = request.type_len <= k_max_datagram;
    // Must stay declared after can_match, since members are initialised in declaration order.
    const std::size_t own_size = can_match ? request.type_len : 0;
    Clock::time_point deadline = deadline_after(request.timeout);
    std::uint8_t* slots[k_group];
    Group group;

    bool complete() const { return sink.size() >= request.batch_size; }
    void restart_clock() { deadline = deadline_after(request.timeout); }
};

TypedBatch Dispatcher::receive_typed(Socket& socket, const TypedRequest& request, PacketSink& sink, Ticker& tick) {
    TypedBatch batch;
    std::unique_lock<std::mutex> lock(mutex_);
    Registration self(*this, lock, typed_entry(request.type_len));
    TypedReceive r(request, sink, tick, batch);
    Entry& me = self.entry();
    me.attached = true;
    me.limit = r.own_size;
    me.source = request.source;
    while (me.inbox.size() > request.batch_size) me.inbox.pop_back();
    // From here the inbox, the room and the datagrams kept by this receive add up to batch_size.
    // An adopted reservation holding 3 datagrams for a batch of 4 leaves room for 1 more.
    me.room = r.can_match ? request.batch_size - me.inbox.size() : 0;

    for (;;) {
        if (!me.inbox.empty()) {
            take_handed(me, r, lock);
            r.restart_clock();
        }
        if (r.complete()) return batch;
        socket.check_open("recvmmsg");
        if (!self.reads()) {
            if (Clock::now() > r.deadline) {
                batch.timed_out = true;
                return batch;
            }
            wait_turn(lock, r.deadline, tick);
            continue;
        }

        // Polling without the mutex lets other receives register and reservations drain the socket
        // meanwhile.
        lock.unlock();
        const Socket::Wait waited =
            Clock::now() > r.deadline ? Socket::Wait::timed_out : socket.wait(POLLIN, r.deadline, tick, nudge_.get());
        lock.lock();
        if (waited == Socket::Wait::nudged) continue;
        if (waited == Socket::Wait::timed_out) {
            // A datagram handed over just as the wait ran out still counts, and taking it restarts
            // the clock.
            if (!me.inbox.empty()) continue;
            batch.timed_out = true;
            return batch;
        }
        if (read_typed(socket, me, r, lock)) return batch;
    }
}

// Picks up the entry that reserve() left for this length, with the replies already in its inbox,
// or adds a new one. Setting attached afterwards keeps a second receive from adopting the same
// entry, so both steps happen under one hold of the mutex.
Dispatcher::EntryRef Dispatcher::typed_entry(std::size_t type_len) {
    auto adopted = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) {
        return !e.attached && e.type_len == type_len;
    });
    if (adopted == entries_.end()) {
        adopted = entries_.insert(entries_.end(), Entry{});
        adopted->type_len = type_len;
    }
    return adopted;
}

void Dispatcher::take_handed(Entry& me, TypedReceive& r, std::unique_lock<std::mutex>& lock) {
    std::deque<Parcel> parcels;
    // Swapping empties the inbox at once, so the sink can be filled with the mutex released.
    // Anything delivered meanwhile lands in the emptied inbox and is taken on a later pass, after
    // these older ones.
    parcels.swap(me.inbox);
    lock.unlock();
    while (!parcels.empty()) {
        const std::size_t granted = r.sink.reserve(std::min(k_group, parcels.size()), r.slots);
        if (granted == 0) break;
        for (std::size_t i = 0; i < granted; ++i) {
            std::memcpy(r.slots[i], parcels.front().bytes.data(), std::min(r.own_size, parcels.front().bytes.size()));
            parcels.pop_front();
            r.sink.keep(i);
        }
    }
    lock.lock();
}

// Reads groups until the batch is full, which returns true. It returns false when the queue is
// empty, the inbox needs attention or the deadline has passed, and leaves the decision to the loop
// in receive_typed().
bool Dispatcher::read_typed(Socket& socket, Entry& me, TypedReceive& r, std::unique_lock<std::mutex>& lock) {
    for (;;) {
        std::size_t want = std::min(k_group, r.can_match ? me.room : std::size_t{1});
        if (want == 0) return false;  // the rest is in the inbox
        std::size_t room = want;
        if (r.can_match) {
            lock.unlock();
            // A reservation may be abandoned by the returns below, so the sink has to accept
            // another reserve() after a group of which nothing was kept.
            room = r.sink.reserve(want, r.slots);
            lock.lock();
            // What another reader handed over meanwhile came first: the receive's loop takes it.
            if (!me.inbox.empty()) return false;
            room = std::min(room, me.room);
            if (room == 0) return false;
        }
        // If this receive wants 100 bytes and another waits for 1500, each datagram gets 1400
        // extra bytes. The mutex stays held from here through the sorting, so the entries cannot
        // change after the read was sized for them; the read itself does not block.
        const std::size_t extra = largest_need(&me) > r.own_size ? largest_need(&me) - r.own_size : 0;
        const int n = read_group(socket, r.group, room, r.can_match ? r.slots : nullptr, r.own_size, extra);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) return false;
            throw_errno("recvmmsg");
        }
        const bool kept = sort_typed(me, r, static_cast<std::size_t>(n));
        if (r.complete()) return true;
        if (kept) r.restart_clock();
        if (Clock::now() > r.deadline) return false;
        lock.unlock();
        r.tick();
        lock.lock();
    }
}

// Offers each datagram to this receive first, then to the other entries, and counts it as dropped
// if nobody wants it. A 200-byte datagram read by a receive for 100 bytes goes to one waiting for
// 200, and is a wrong type only if there is none. The read was no larger than me.room, so the
// decrement stays above zero.
bool Dispatcher::sort_typed(Entry& me, TypedReceive& r, std::size_t count) {
    bool kept = false, handed = false;
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t length = r.group.length(i);
        const Endpoint sender = r.group.sender(i);
        if (r.can_match && length == r.request.type_len && me.source.accepts(sender.address)) {
            r.sink.keep(i);
            --me.room;
            kept = true;
        } else if (Entry* other = taker(length, sender.address, &me, false)) {
            deliver(*other, r.group, i);
            handed = true;
        } else if (!me.source.accepts(sender.address)) {
            r.batch.strangers.add(sender);
        } else {
            ++r.batch.wrong_type;
        }
    }
    if (handed) changed_.notify_all();
    return kept;
}

Datagram Dispatcher::receive_any(Socket& socket, std::size_t limit, const SourceFilter& source, Strangers& strangers,
                                 Clock::time_point deadline, Ticker& tick) {
    // No datagram is longer than k_max_datagram: a larger limit reads the same bytes.
    const std::size_t capacity = std::min(limit, k_max_datagram + 1);
    std::string buffer(capacity, '\0');
    std::uint8_t* own[1] = {reinterpret_cast<std::uint8_t*>(buffer.data())};
    Group group;

    std::unique_lock<std::mutex> lock(mutex_);
    Registration self(*this, lock, entries_.insert(entries_.end(), Entry{}));
    Entry& me = self.entry();
    me.type_len = k_whole;
    me.limit = capacity;
    me.source = source;
    // Room for one datagram lets another reader hand over a single one, which is all this receive
    // returns.
    me.room = 1;
    me.attached = true;

    for (;;) {
        if (!me.inbox.empty()) return Datagram{std::move(me.inbox.front().bytes), me.inbox.front().source};
        socket.check_open("recvfrom");
        if (!self.reads()) {
            if (Clock::now() >= deadline) throw TimedOut();
            wait_turn(lock, deadline, tick);
            continue;
        }
        lock.unlock();
        const Socket::Wait waited = socket.wait(POLLIN, deadline, tick, nudge_.get());
        lock.lock();
        if (waited == Socket::Wait::nudged) continue;
        if (waited == Socket::Wait::timed_out) {
            if (!me.inbox.empty()) continue;
            throw TimedOut();
        }
        for (;;) {
            // The buffer takes the first capacity bytes; scratch takes the rest if another entry
            // wants more than this receive does.
            const std::size_t extra = largest_need(&me) > capacity ? largest_need(&me) - capacity : 0;
            const int n = read_group(socket, group, 1, own, capacity, extra);
            if (n < 0) {
                if (errno == EINTR) continue;
                if (errno == EAGAIN || errno == EWOULDBLOCK) break;
                throw_errno("recvfrom");
            }
            const std::size_t length = group.length(0);
            const Endpoint sender = group.sender(0);
            // A receive waiting for this length comes first; this one takes what nobody asked for.
            if (Entry* other = taker(length, sender.address, &me, true)) {
                deliver(*other, group, 0);
                changed_.notify_all();
            } else if (me.source.accepts(sender.address)) {
                // The length is the true one and may exceed what was read: with a limit of 100, a
                // 150-byte datagram is returned as its first 100 bytes.
                buffer.resize(std::min(length, capacity));
                return Datagram{std::move(buffer), sender};
            } else if (Entry* anyone = taker(length, sender.address, &me, false)) {
                // Typed entries were tried above, so this reaches another receive for whole
                // datagrams whose filter accepts a sender that this one refuses.
                deliver(*anyone, group, 0);
                changed_.notify_all();
            } else {
                strangers.add(sender);
            }
            if (!me.inbox.empty()) break;
            // Datagrams for other receives that never pause do not hold this one past its time-out.
            if (Clock::now() >= deadline) throw TimedOut();
            lock.unlock();
            tick();
            lock.lock();
        }
    }
}

// Empties the socket before a request goes out, so that replies already queued are counted as
// stale and not mistaken for the answer. It reads without becoming the reader, even while another
// receive polls; that receive may then find the queue empty, which it treats as a reason to wait
// again.
Drained Dispatcher::reserve(Socket& socket, std::size_t type_len, std::size_t count, const SourceFilter& source) {
    Drained drained;
    Group group;
    std::lock_guard<std::mutex> lock(mutex_);
    socket.check_open("recvmmsg");
    // What an earlier reservation of this length kept without being received came before this request.
    for (auto e = entries_.begin(); e != entries_.end();) {
        if (!e->attached && e->type_len == type_len) {
            // Removing the old reservation before the drain also keeps taker() from putting stale
            // replies into it.
            drained.stale += e->inbox.size();
            e = entries_.erase(e);
        } else {
            ++e;
        }
    }
    bool handed = false;
    for (std::size_t total = 0; total < k_drain_limit;) {
        // There is no slot of its own here, so datagrams go to scratch, sized for the neediest
        // entry and at least one byte each.
        const int n = read_group(socket, group, k_group, nullptr, 0, largest_need(nullptr));
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) break;
            throw_errno("recvmmsg");
        }
        for (int i = 0; i < n; ++i) {
            const std::size_t length = group.length(i);
            const Endpoint sender = group.sender(i);
            if (Entry* taker_entry = taker(length, sender.address, nullptr, false)) {
                deliver(*taker_entry, group, static_cast<std::size_t>(i));
                handed = true;
            } else if (!source.accepts(sender.address)) {
                drained.strangers.add(sender);
            } else if (length == type_len) {
                ++drained.stale;
            } else {
                ++drained.unclaimed;
            }
        }
        total += static_cast<std::size_t>(n);
        if (static_cast<std::size_t>(n) < k_group) break;  // the queue is empty
    }
    // A receive of this length that already waits takes the reply; otherwise it is kept for the next one.
    const bool waiting = std::any_of(entries_.begin(), entries_.end(), [&](const Entry& e) {
        return e.attached && e.type_len == type_len && e.room > 0;
    });
    if (!waiting && count > 0 && type_len <= k_max_datagram) {
        Entry reservation;
        reservation.type_len = type_len;
        reservation.limit = type_len;
        reservation.source = source;
        // The entry is left unattached for typed_entry() to find, and its room stops it from
        // collecting more than count datagrams.
        reservation.room = count;
        entries_.push_back(std::move(reservation));
    }
    if (handed) {
        // Both calls are needed: the nudge reaches the receive that is polling, the notification
        // those asleep on changed_.
        nudge_reader();
        changed_.notify_all();
    }
    return drained;
}

}  // namespace src::net
