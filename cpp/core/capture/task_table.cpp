/*
 * Matches captured frames to waiting tasks by key and copies their payloads into the task's slots.
 * process() looks up and stores under the table's mutex, with the task's mutex taken inside it,
 * and adds the token after the table's mutex is released. An entry that is finished or withdrawn
 * is emptied but stays in the map, and what it held is handed to the caller, so that its release
 * need not run under the lock.
 */
#include "core/capture/task_table.hpp"

#include <algorithm>
#include <cstring>

namespace src::core::capture {

std::string make_key(const std::uint8_t* mac, std::size_t mac_size, std::uint16_t field) {
    std::string key(reinterpret_cast<const char*>(mac), mac_size);
    // A field of 300 (0x012C) is appended as the bytes 0x01 0x2C, the order in which a frame
    // carries it.
    key.push_back(static_cast<char>(field >> 8));
    key.push_back(static_cast<char>(field & 0xff));
    return key;
}

// A `wanted` of zero or less gives no slots, so the first store() already returns no_free_slot.
// The slots are sized from capacity_, which must stay declared before slots_.
CaptureTaskState::CaptureTaskState(std::string key, std::int64_t wanted, std::shared_ptr<TokenQueue> tokens,
                                   ForeignHandle foreign_queue)
    : key_(std::move(key)),
      wanted_(wanted),
      capacity_(static_cast<std::size_t>(std::max<std::int64_t>(wanted, 0))),
      tokens_(std::move(tokens)),
      foreign_queue_(std::move(foreign_queue)),
      slots_(capacity_) {}

CaptureTaskState::CaptureTaskState(Reservation, std::string key, std::size_t count)
    : key_(std::move(key)),
      wanted_(static_cast<std::int64_t>(std::min<std::size_t>(count, INT64_MAX))),
      capacity_(count),
      reservation_(true) {}

std::shared_ptr<CaptureTaskState> CaptureTaskState::reservation(std::string key, std::size_t count) {
    // The constructor is private, so std::make_shared could not call it.
    return std::shared_ptr<CaptureTaskState>(new CaptureTaskState(Reservation{}, std::move(key), count));
}

CaptureTaskState::Store CaptureTaskState::store(const std::uint8_t* payload, std::size_t size) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (terminated_) return Store::terminated;
    if (received_ >= capacity_) return Store::no_free_slot;
    // A payload never spans chunks; what is left of the old chunk stays unused. With 1500-byte
    // payloads the first chunk of 4096 takes two, and the third opens one of 8192. A payload
    // larger than the next chunk size gets a chunk of its own size.
    if (size > chunk_left_) {
        constexpr std::size_t largest_chunk = 1 << 20;
        const std::size_t bytes = std::max(size, next_chunk_);
        chunks_.push_back(std::make_unique<char[]>(bytes));
        chunk_free_ = chunks_.back().get();
        chunk_left_ = bytes;
        next_chunk_ = std::min(next_chunk_ * 2, largest_chunk);
    }
    if (size > 0) std::memcpy(chunk_free_, payload, size);  // an empty payload may come before any chunk
    // A reservation's slots grow with what it keeps: most are never filled.
    if (received_ == slots_.size()) slots_.emplace_back();
    // A receive's slots were all made at construction, so this never reallocates them and
    // payload() can read filled slots without the mutex.
    slots_[received_] = std::string_view(chunk_free_, size);
    chunk_free_ += size;
    chunk_left_ -= size;
    ++received_;
    return received_ >= capacity_ ? Store::filled : Store::stored;
}

std::size_t CaptureTaskState::adopt(CaptureTaskState& kept) {
    // Locking the same mutex twice below would be undefined behaviour.
    if (&kept == this) return 0;
    std::scoped_lock lock(mutex_, kept.mutex_);
    if (terminated_ || received_ != 0 || kept.terminated_) return 0;
    // With 5 frames kept and 3 slots here, the first 3 are taken and the other 2 are lost.
    const std::size_t taken = std::min(kept.received_, capacity_);
    for (std::size_t i = 0; i < taken; ++i) slots_[i] = kept.slots_[i];
    // The chunks move whole: the views taken above point into them and stay valid.
    chunks_ = std::move(kept.chunks_);
    // The write position moves along with the chunks, so the next store() continues behind the
    // adopted payloads.
    chunk_free_ = kept.chunk_free_;
    chunk_left_ = kept.chunk_left_;
    next_chunk_ = kept.next_chunk_;
    received_ = taken;
    kept.chunks_.clear();
    kept.slots_.clear();
    kept.chunk_free_ = nullptr;
    kept.chunk_left_ = 0;
    kept.received_ = 0;
    // A later store() through a remaining pointer to `kept` is refused instead of filling a task
    // that nobody will read.
    kept.terminated_ = true;
    return taken;
}

std::size_t CaptureTaskState::terminate() {
    // Shares store()'s mutex, so a payload is either in the returned count or refused.
    std::lock_guard<std::mutex> lock(mutex_);
    terminated_ = true;
    return received_;
}

std::size_t CaptureTaskState::received() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return received_;
}

bool CaptureTaskState::terminated() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return terminated_;
}

TaskTable::Entry TaskTable::find(const std::string& key) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = entries_.find(key);
    return it == entries_.end() ? Entry{} : it->second;
}

bool TaskTable::replace_if(const std::string& key, const Entry& expected, Entry replacement, Entry& displaced,
                           std::size_t* adopted) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Creates an empty entry for a missing key, so an empty `expected` matches both a key never
    // seen and one that was emptied.
    Entry& slot = entries_[key];
    if (!slot.same_as(expected)) return false;
    std::size_t taken = 0;
    if (slot.task && slot.task->is_reservation() && replacement.task && !replacement.task->is_reservation())
        taken = replacement.task->adopt(*slot.task);
    if (adopted) *adopted = taken;
    // Pass an empty `displaced`: whatever it held before is released by this assignment, still
    // under the lock.
    displaced = std::exchange(slot, std::move(replacement));
    return true;
}

TaskTable::Outcome TaskTable::process(const std::uint8_t* frame, std::size_t size) {
    Outcome outcome;
    if (size < layout_.length_offset + 2 || size < layout_.mac_offset + 6) return outcome;
    const std::uint16_t field =
        static_cast<std::uint16_t>((frame[layout_.length_offset] << 8) | frame[layout_.length_offset + 1]);
    outcome.key = make_key(frame + layout_.mac_offset, 6, field);
    // A UDP frame of 41 bytes is long enough for its key but ends before payload offset 42; the
    // clamp makes the payload empty instead of letting size - offset wrap around.
    const std::size_t offset = std::min(layout_.payload_offset, size);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = entries_.find(outcome.key);
        if (it == entries_.end() || it->second.empty()) return outcome;
        Entry& slot = it->second;
        if (slot.task && slot.task->is_reservation()) {
            // Kept for the receive that follows the request; beyond its count the frame is dropped.
            const CaptureTaskState::Store stored = slot.task->store(frame + offset, size - offset);
            if (stored == CaptureTaskState::Store::stored || stored == CaptureTaskState::Store::filled)
                outcome.kind = Outcome::Kind::kept;
            return outcome;
        }
        if (slot.foreign) {
            outcome.kind = Outcome::Kind::call_foreign_task;
            outcome.foreign = slot.foreign;
            return outcome;
        }
        switch (slot.task->store(frame + offset, size - offset)) {
            case CaptureTaskState::Store::terminated:
            case CaptureTaskState::Store::no_free_slot:
                // A full task normally leaves with its last frame, but one filled by adopt() stays
                // until the next frame of its key gets here.
                outcome.released = std::exchange(slot, Entry{});
                return outcome;
            case CaptureTaskState::Store::filled:
                outcome.released = std::exchange(slot, Entry{});
                outcome.task = outcome.released.task;
                break;
            case CaptureTaskState::Store::stored:
                outcome.task = slot.task;
                break;
        }
    }
    if (outcome.task->tokens()) {
        // The payload is already stored, so a receive woken by this token finds it.
        outcome.task->tokens()->put();
        outcome.kind = Outcome::Kind::delivered;
    } else {
        outcome.kind = Outcome::Kind::signal_foreign_queue;
    }
    return outcome;
}

void TaskTable::withdraw(const std::shared_ptr<CaptureTaskState>& task, Entry& displaced) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = entries_.find(task->key());
    // Compares the task, not just the key, so a newer registration under the same key stays.
    if (it != entries_.end() && it->second.task == task) displaced = std::exchange(it->second, Entry{});
}

std::vector<std::pair<std::string, TaskTable::Entry>> TaskTable::snapshot() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return {entries_.begin(), entries_.end()};
}

}  // namespace src::core::capture
