// Capture tasks and the table the capture thread hands every frame to.
//
// A receive registers a task under an 8-byte key (the sender's MAC and a 2-byte big-endian length
// field) and waits on the task's tokens; for each captured frame the table cuts the key out of the
// frame, looks it up once and, for a waited-for frame, stores the payload and adds one token.
// Registration, the hand-over of one frame and the collection of a task are indivisible with
// respect to each other (the table's mutex, then the task's). No Python here: a task whose queue or
// whose whole behaviour lives in the binding layer carries a foreign handle, and the table tells
// its caller when such a task needs the binding (it never calls out while holding a lock).
//
// A reservation, made before a request, is a task that no receive waits on yet: it keeps the frames
// of its key that come from then on (up to its count) for the next receive of that key, which takes
// them over when it registers, so a reply that comes before the receive has registered is not lost.
#pragma once

#include "core/capture/token_queue.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace src::core::capture {

// Where a frame carries the two key fields and where its payload starts.
struct FrameLayout {
    std::size_t mac_offset;      // 6-byte source address
    std::size_t length_offset;   // 2-byte big-endian length field
    std::size_t payload_offset;  // first byte handed to the task
    unsigned length_bias;        // the field's value beyond the wanted payload length
};

// Ethernet header, then the payload; the type/length field carries the payload length.
inline constexpr FrameLayout raw_board_frame{6, 12, 14, 0};
// Ethernet, a 20-byte IPv4 header and the UDP header; the UDP length counts its 8-byte header.
inline constexpr FrameLayout udp_board_frame{6, 38, 42, 8};

// The key of a task: `mac` followed by `field` as 2 bytes big-endian.
std::string make_key(const std::uint8_t* mac, std::size_t mac_size, std::uint16_t field);

// Ownership of something the binding layer keeps beside a task; its deleter knows how to release it.
using ForeignHandle = std::shared_ptr<void>;

class CaptureTaskState {
public:
    enum class Store { stored, filled, no_free_slot, terminated };

    // `tokens` is the native control queue; a task without one is signalled by the binding layer,
    // through `foreign_queue`.
    CaptureTaskState(std::string key, std::int64_t wanted, std::shared_ptr<TokenQueue> tokens,
                     ForeignHandle foreign_queue);
    // A reservation: up to `count` frames kept for the next receive of `key`, nobody signalled.
    static std::shared_ptr<CaptureTaskState> reservation(std::string key, std::size_t count);
    CaptureTaskState(const CaptureTaskState&) = delete;
    CaptureTaskState& operator=(const CaptureTaskState&) = delete;

    const std::string& key() const noexcept { return key_; }
    std::int64_t wanted() const noexcept { return wanted_; }
    const std::shared_ptr<TokenQueue>& tokens() const noexcept { return tokens_; }
    const ForeignHandle& foreign_queue() const noexcept { return foreign_queue_; }
    bool is_reservation() const noexcept { return reservation_; }

    // Stores a copy of the payload in the next free slot. A terminated task, or one without a free
    // slot, stores nothing. Signalling is the caller's (after the store, so a woken receive finds it).
    Store store(const std::uint8_t* payload, std::size_t size);

    // Ends the task: it stores nothing from now on. Returns how many payloads it holds; slots
    // 0 to that count - 1 never change again.
    std::size_t terminate();

    // A fresh task takes over what the reservation `kept` holds, up to its own slots, in arrival
    // order (the payloads are moved, not copied); `kept` ends empty and terminated. Returns how many
    // it took; the caller adds their tokens.
    std::size_t adopt(CaptureTaskState& kept);

    std::size_t received() const;
    bool terminated() const;
    // The payload in slot i: read slots below received() only, which never change again.
    std::string_view payload(std::size_t i) const { return slots_[i]; }
    std::size_t slot_count() const noexcept { return slots_.size(); }

    // The binding layer's object for this task, touched only by that layer under its own lock.
    void* binding_owner = nullptr;

private:
    struct Reservation {};
    CaptureTaskState(Reservation, std::string key, std::size_t count);

    const std::string key_;
    const std::int64_t wanted_;
    const std::size_t capacity_;  // slots: wanted_, or none when not positive
    const bool reservation_ = false;
    const std::shared_ptr<TokenQueue> tokens_;
    const ForeignHandle foreign_queue_;
    mutable std::mutex mutex_;
    std::vector<std::string_view> slots_;  // made whole for a receive, grown by a reservation
    // The payloads themselves, one after another in chunks that grow up to a limit: a burst costs an
    // allocation per chunk, not per frame, and a stored payload never moves.
    std::vector<std::unique_ptr<char[]>> chunks_;
    char* chunk_free_ = nullptr;
    std::size_t chunk_left_ = 0, next_chunk_ = 4096;
    std::size_t received_ = 0;
    bool terminated_ = false;
};

class TaskTable {
public:
    // What a key holds: a task of ours, a foreign task object, or nothing (missing or emptied).
    struct Entry {
        std::shared_ptr<CaptureTaskState> task;
        ForeignHandle foreign;
        bool empty() const noexcept { return !task && !foreign; }
        bool same_as(const Entry& other) const noexcept { return task == other.task && foreign == other.foreign; }
    };

    // What the hand-over of one frame left for the caller to do outside the table's lock.
    struct Outcome {
        enum class Kind { dropped, kept, delivered, signal_foreign_queue, call_foreign_task };
        Kind kind = Kind::dropped;
        std::string key;
        std::shared_ptr<CaptureTaskState> task;  // delivered, signal_foreign_queue
        ForeignHandle foreign;                   // call_foreign_task
        Entry released;  // an entry the table emptied: released by the caller, after the lock
    };

    explicit TaskTable(FrameLayout layout) : layout_(layout) {}
    TaskTable(const TaskTable&) = delete;
    TaskTable& operator=(const TaskTable&) = delete;

    const FrameLayout& layout() const noexcept { return layout_; }

    Entry find(const std::string& key) const;

    // Puts `replacement` under `key` when the key still holds `expected` (compared by identity).
    // The entry it displaces goes to `displaced`, for the caller to release after the call. A task
    // of ours that displaces a reservation takes over what it kept, in the same step (so no frame
    // comes between); `adopted` tells how many, for the caller to signal.
    bool replace_if(const std::string& key, const Entry& expected, Entry replacement, Entry& displaced,
                    std::size_t* adopted = nullptr);

    // Hands one whole captured frame to the task waiting for it. A frame too short for the key, or
    // one that no live task wants, is dropped; a terminated task, or one without a free slot, loses
    // its entry and the frame is dropped. A reservation keeps the frame while it has room, and its
    // entry in any case. Native tokens are added here, after the lock.
    Outcome process(const std::uint8_t* frame, std::size_t size);

    // Withdraws `task` from its key if it still holds it (a receive that gave up).
    void withdraw(const std::shared_ptr<CaptureTaskState>& task, Entry& displaced);

    std::vector<std::pair<std::string, Entry>> snapshot() const;

private:
    const FrameLayout layout_;
    mutable std::mutex mutex_;
    std::unordered_map<std::string, Entry> entries_;
};

}  // namespace src::core::capture
