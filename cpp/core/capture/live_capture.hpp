// One live capture device of libpcap: opening, the capture loop, sending, closing.
//
// The loop reads frames without the interpreter and hands them over one read at a time, so a
// consumer that needs a lock (the host interpreter's) takes it once per read, not once per frame.
// The device is never closed under its loop or a send: closing breaks the loop and waits for it.
#pragma once

#include "core/parallel/fork.hpp"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct pcap;

namespace src::core::capture {

// The frames of one read, copied out of the library's buffer.
class FrameBatch {
public:
    struct Frame {
        std::size_t offset;    // into bytes()
        std::uint32_t caplen;  // bytes captured (what is kept)
        std::uint32_t len;     // length on the wire
        std::int64_t ts_sec;
        std::int64_t ts_usec;
    };

    void clear() noexcept {
        bytes_.clear();
        frames_.clear();
    }
    void add(const unsigned char* data, std::uint32_t caplen, std::uint32_t len, std::int64_t sec, std::int64_t usec);
    bool empty() const noexcept { return frames_.empty(); }
    std::size_t size() const noexcept { return frames_.size(); }
    const std::vector<Frame>& frames() const noexcept { return frames_; }
    const unsigned char* data(const Frame& f) const noexcept { return bytes_.data() + f.offset; }

private:
    std::vector<unsigned char> bytes_;
    std::vector<Frame> frames_;
};

struct OpenSettings {
    int snap_length = 65535;
    bool promiscuous = false;
    int timeout_ms = 100;
    int buffer_size = 0;  // the library's default when 0
    bool immediate = false;      // hand each frame over as it arrives, not a full buffer at a time
    bool incoming_only = false;  // frames this host sends are not captured
};

// What loop_frames hands each frame to, on the loop's thread, straight from the library's buffer
// (valid only during the call).
class FrameSink {
public:
    virtual ~FrameSink() = default;
    virtual void on_frame(const unsigned char* data, std::uint32_t caplen, std::uint32_t len) noexcept = 0;
};

class LiveCapture {
public:
    // shut_down: the loop did not start because shutdown_all() had ended every loop of the process.
    enum class LoopEnd { limit_reached, broken, failed, not_open, already_running, shut_down };
    // Gets the frames of one read; returns false to end the loop.
    using Deliver = std::function<bool(const FrameBatch&)>;

    LiveCapture();
    ~LiveCapture();
    LiveCapture(const LiveCapture&) = delete;
    LiveCapture& operator=(const LiveCapture&) = delete;

    // Opens `device`; returns the library's error text, empty on success.
    std::string open(const std::string& device, const OpenSettings& settings);
    bool is_open() const;
    // The library's handle while the device is open (null otherwise), for callers that drive the
    // library themselves; it is closed by close() like any other.
    pcap* native_handle() const;

    // Runs the capture loop on the calling thread until `limit` frames (none when limit <= 0) have
    // been handed over, break_loop() or close() ends it, `deliver` returns false, or the library fails.
    // With `wanted`, the loop also does not start, or ends, once that flag is false: an owner that
    // clears it before break_loop() stops its loop even when the loop had not started yet.
    LoopEnd loop(long limit, const Deliver& deliver, const std::atomic<bool>* wanted = nullptr);
    // The same loop without copies: every frame goes to `sink` as the library reads it.
    LoopEnd loop_frames(long limit, FrameSink& sink, const std::atomic<bool>* wanted = nullptr);
    // Ends a running loop from another thread; nothing when no loop runs.
    void break_loop();
    bool looping() const;

    // What the library counted since the device was opened: frames received, frames dropped for
    // want of room in its buffer, frames the interface dropped. All zero when the device is closed.
    struct Counts {
        unsigned received = 0, dropped = 0, interface_dropped = 0;
    };
    Counts counts() const;

    // Injects one whole frame; returns the library's error text, empty on success.
    std::string send(const unsigned char* data, std::size_t length);

    // Ends a running loop, waits for it and for the sends in progress, then closes the device.
    // Called from inside the loop (by a deliver), the loop closes the device on its way out.
    void close();

    // Ends every loop of the process and refuses new ones: the interpreter is about to exit. Waits
    // for the loops to end until `until`; false when one still runs then.
    static bool shutdown_all(std::chrono::steady_clock::time_point until);

private:
    struct Read;
    LoopEnd run_loop(long limit, Read& read, const std::function<bool()>& after_read, const std::atomic<bool>* wanted);
    void close_locked(std::unique_lock<std::mutex>& lock);

    // In a forked child a device made before the fork is the parent's: its loop runs on a thread of
    // the parent, and its lock may be held by one. The child neither waits for, breaks nor closes it.
    const parallel::MadeInProcess made_;
    mutable std::mutex mutex_;
    parallel::Condition idle_;
    pcap* handle_ = nullptr;
    bool looping_ = false;
    std::thread::id loop_thread_;
    bool close_when_loop_ends_ = false;
    int sends_ = 0;
    std::atomic<bool> break_requested_{false};
};

}  // namespace src::core::capture
