// The receives of one packet socket that run at the same time, each waiting for the board's frames
// of one type (the two bytes of the type/length field), or for the next frame of any type.
//
// One receive at a time reads the socket (the reader); a frame of a type that another pending
// receive waits for is handed to that receive, one that no receive of its type waits for goes to a
// pending receive of any type, and only frames that nobody waits for are dropped.
// The others wait with their own time-outs and take over reading when the reader ends. A
// reservation, made before a request, drops the board's frames of the reply's type that are queued
// already and keeps those that come after it for the next receive of that type. Every read and
// hand-over happens under the desk's lock, so each receive gets its frames in arrival order.
#pragma once

#include "core/net/socket.hpp"
#include "core/parallel/fork.hpp"

#include <cstddef>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace src::core::capture {

namespace net = src::net;

class FrameDesk {
public:
    // A frame another reader handed over: its type/length field and its data field.
    struct Parcel {
        std::string type;
        std::string data;
    };

private:
    struct Entry {
        std::string type;
        bool any_type = false;            // takes a frame of any type that no receive of its type waits for
        std::size_t room = 0;             // frames other readers may still hand it
        std::deque<Parcel> inbox;         // handed over, in arrival order
        bool attached = false;            // a receive waits on it (a reservation otherwise)
    };

public:
    FrameDesk();
    FrameDesk(const FrameDesk&) = delete;
    FrameDesk& operator=(const FrameDesk&) = delete;

    // The reader's wait also ends (nudged) when another thread handed it frames.
    int nudge() const noexcept { return nudge_.get(); }

    // One receive of `count` frames of `type`, for the time of the receive; it takes over a
    // reservation of its type and what that kept.
    class Ticket {
    public:
        Ticket(FrameDesk& desk, std::string type, std::size_t count);
        // One receive of the next frame of any type that no other receive or reservation waits for.
        explicit Ticket(FrameDesk& desk);
        ~Ticket();
        Ticket(const Ticket&) = delete;
        Ticket& operator=(const Ticket&) = delete;

        // What other readers handed over so far, in arrival order.
        std::vector<Parcel> take();
        // True when this receive reads the socket (it takes over when nobody does).
        bool reads();
        // For a receive that does not read: waits for a hand-over, the reader's end, `until` or
        // the tick interval, then runs `tick` without the lock.
        void wait(net::Clock::time_point until, net::Ticker& tick);
        // The desk's lock, for one read and its sorting by the reader.
        std::unique_lock<std::mutex> lock() { return std::unique_lock<std::mutex>(desk_.mutex_); }
        // Under the lock, after one of this receive's own frames was kept.
        void kept() {
            if (entry_->room > 0) --entry_->room;
        }
        // Under the lock: hands a frame that this receive does not take to a receive or reservation
        // that waits for it; false when none does.
        bool hand(std::string_view type, std::string_view data) { return desk_.hand(&*entry_, type, data); }

    private:
        FrameDesk& desk_;
        std::list<Entry>::iterator entry_;
    };

    struct Drained {
        std::size_t stale = 0;      // the board's frames of the reserved type nobody waited for
        std::size_t unclaimed = 0;  // the board's frames of other types nobody waited for
    };
    // A frame read for a reservation: whether it is the board's frame to this host, and its fields
    // (valid until the next read).
    struct Read {
        bool board = false;
        std::string_view type;
        std::string_view data;
    };
    // Before a request whose reply is `count` frames of `type`. `next` reads the next queued frame
    // without waiting (called under the lock); nothing once the queue is empty.
    Drained reserve(const std::string& type, std::size_t count, const std::function<std::optional<Read>()>& next);
    // After the socket was shut: every waiting receive looks again.
    void wake_all() noexcept;

private:
    // The first entry but `except` that waits for a frame of `type`: one of that type first, then
    // one of any type (unless `except` itself takes any type).
    Entry* taker(const Entry* except, std::string_view type);
    bool hand(const Entry* except, std::string_view type, std::string_view data);

    std::mutex mutex_;
    src::parallel::Condition changed_;
    std::list<Entry> entries_;
    const Entry* reader_ = nullptr;
    net::UniqueFd nudge_;
};

}  // namespace src::core::capture
