/*
 * Shares one packet socket's frames among concurrent receives through a list of entries under one
 * mutex. A Ticket attaches an entry for its lifetime, and reserve() leaves an unattached one that
 * a later Ticket of the same type adopts. The reading ticket passes foreign frames to hand(),
 * which puts them in the inbox of the entry chosen by taker() and uses up one unit of its room.
 * Waiting tickets sleep on the condition, while the reader is woken through an eventfd.
 */
#include "core/capture/frame_desk.hpp"

#include "core/net/error.hpp"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>

namespace src::core::capture {

namespace {

// A reservation reads at most this many queued frames, so a sender that never pauses cannot hold it.
constexpr std::size_t k_drain_limit = std::size_t{1} << 20;

}  // namespace

FrameDesk::FrameDesk() : nudge_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (nudge_.get() < 0) net::throw_errno("eventfd");
}

FrameDesk::Ticket::Ticket(FrameDesk& desk, std::string type, std::size_t count) : desk_(desk) {
    std::lock_guard<std::mutex> lock(desk_.mutex_);
    auto& entries = desk_.entries_;
    // Only an unattached entry, a reservation, may be adopted; one already attached belongs to
    // another running receive, even for the same type.
    entry_ = std::find_if(entries.begin(), entries.end(),
                          [&](const Entry& e) { return !e.attached && e.type == type; });
    if (entry_ == entries.end()) {
        entry_ = entries.insert(entries.end(), Entry{});
        entry_->type = std::move(type);
    }
    entry_->attached = true;
    while (entry_->inbox.size() > count) entry_->inbox.pop_back();
    // Kept frames count towards the request: a receive of 5 that finds 3 in the inbox has room for
    // 2 more. If the reservation kept more than count, the newest were dropped above, so this
    // cannot wrap below zero.
    entry_->room = count - entry_->inbox.size();
}

FrameDesk::Ticket::Ticket(FrameDesk& desk) : desk_(desk) {
    std::lock_guard<std::mutex> lock(desk_.mutex_);
    entry_ = desk_.entries_.insert(desk_.entries_.end(), Entry{});
    entry_->any_type = true;
    entry_->attached = true;
    entry_->room = 1;
}

FrameDesk::Ticket::~Ticket() {
    std::lock_guard<std::mutex> lock(desk_.mutex_);
    // The reader role is given up before the entry is erased, as reader_ would otherwise dangle.
    // The wake-up lets a waiting ticket claim the role through reads().
    if (desk_.reader_ == &*entry_) desk_.reader_ = nullptr;
    desk_.entries_.erase(entry_);
    desk_.changed_.notify_all();
}

std::vector<FrameDesk::Parcel> FrameDesk::Ticket::take() {
    std::lock_guard<std::mutex> lock(desk_.mutex_);
    std::vector<Parcel> frames(std::make_move_iterator(entry_->inbox.begin()),
                               std::make_move_iterator(entry_->inbox.end()));
    entry_->inbox.clear();
    return frames;
}

bool FrameDesk::Ticket::reads() {
    std::lock_guard<std::mutex> lock(desk_.mutex_);
    // The address stays valid while other entries come and go, because a list never moves its
    // elements.
    if (desk_.reader_ == nullptr) desk_.reader_ = &*entry_;
    return desk_.reader_ == &*entry_;
}

void FrameDesk::Ticket::wait(net::Clock::time_point until, net::Ticker& tick) {
    {
        std::unique_lock<std::mutex> lock(desk_.mutex_);
        if (tick.active()) until = std::min(until, net::Clock::now() + tick.interval());
        // Tested under the lock, so a hand-over or a reader's exit that came before this call is
        // not slept through. A wake-up promises nothing: the caller has to look again with take()
        // and reads().
        if (entry_->inbox.empty() && desk_.reader_ != nullptr)
            desk_.changed_.wait_until(lock, until);
    }
    tick();
}

FrameDesk::Entry* FrameDesk::taker(const Entry* except, std::string_view type) {
    // An exact type wins over any-type entries wherever it stands in the list; among equals the
    // oldest entry with room comes first.
    for (Entry& e : entries_)
        if (&e != except && e.room > 0 && !e.any_type && e.type == type) return &e;
    // A reader that takes any type keeps what no receive of its type waits for.
    if (except != nullptr && except->any_type) return nullptr;
    for (Entry& e : entries_)
        if (&e != except && e.room > 0 && e.any_type) return &e;
    return nullptr;
}

bool FrameDesk::hand(const Entry* except, std::string_view type, std::string_view data) {
    Entry* taker_entry = taker(except, type);
    if (taker_entry == nullptr) return false;
    // The views are copied here, since they are valid only until the next read.
    taker_entry->inbox.push_back(Parcel{std::string(type), std::string(data)});
    --taker_entry->room;
    // A reader waits on the socket and not on the condition, so it needs the eventfd. A failed
    // write is harmless when the counter is full, because the descriptor is then readable already.
    if (reader_ == taker_entry) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto written = ::write(nudge_.get(), &one, sizeof one);
    }
    changed_.notify_all();
    return true;
}

FrameDesk::Drained FrameDesk::reserve(const std::string& type, std::size_t count,
                                      const std::function<std::optional<Read>()>& next) {
    Drained drained;
    std::lock_guard<std::mutex> lock(mutex_);
    // What an earlier reservation of this type kept without being received came before this request.
    for (auto e = entries_.begin(); e != entries_.end();) {
        if (!e->attached && e->type == type) {
            drained.stale += e->inbox.size();
            e = entries_.erase(e);
        } else {
            ++e;
        }
    }
    for (std::size_t read = 0; read < k_drain_limit; ++read) {
        const std::optional<Read> frame = next();
        if (!frame) break;
        // Passing null excludes no entry, so even the current reader can be handed a frame from
        // this drain.
        if (!frame->board || hand(nullptr, frame->type, frame->data)) continue;
        ++(frame->type == type ? drained.stale : drained.unclaimed);
    }
    // Looked up after the drain, which may have filled a pending receive: one that wanted 1 frame
    // and just got it has no room left, so the reply still needs a reservation.
    const bool waiting = std::any_of(entries_.begin(), entries_.end(), [&](const Entry& e) {
        return e.attached && !e.any_type && e.type == type && e.room > 0;
    });
    if (!waiting && count > 0) {
        Entry reservation;
        reservation.type = type;
        reservation.room = count;
        entries_.push_back(std::move(reservation));
    }
    return drained;
}

void FrameDesk::wake_all() noexcept {
    {
        // Taking the lock first means a waiter is either asleep already or has yet to test its
        // condition, so the notification cannot fall between its test and its sleep.
        std::lock_guard<std::mutex> lock(mutex_);
    }
    changed_.notify_all();
}

}  // namespace src::core::capture
