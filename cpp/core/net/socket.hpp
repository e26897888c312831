// Sockets owned by RAII objects, with waits that another thread can end.
//
// A transport keeps its socket in a SocketSlot. Every operation leases the socket for its own
// duration; close() wakes every wait on it at once and later leases fail with EBADF, while the
// descriptor itself is released only when the last operation in flight has let go of it. So a
// close on one thread never pulls a descriptor from under a receive on another, and a closed
// descriptor number cannot be reused under a wait.
#pragma once

#include "core/net/address.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

namespace src::net {

using Clock = std::chrono::steady_clock;

// Deadline `seconds` from now (a negative or not-a-number time-out is the caller's to refuse).
Clock::time_point deadline_after(double seconds);

// A file descriptor, closed when the owner goes.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) noexcept : fd_(fd) {}
    ~UniqueFd();
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept;
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int get() const noexcept { return fd_; }
    int release() noexcept {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_ = -1;
};

// Runs a check now and then during a long wait or receive loop (at most every `interval`), so the
// bindings can look for a pending Ctrl-C; the check may throw to abandon the operation.
class Ticker {
public:
    Ticker() = default;
    explicit Ticker(std::function<void()> check, Clock::duration interval = std::chrono::milliseconds(200));

    void operator()();
    bool active() const noexcept { return static_cast<bool>(check_); }
    Clock::duration interval() const noexcept { return interval_; }

private:
    std::function<void()> check_;
    Clock::duration interval_{};
    Clock::time_point last_{};
};

class Socket {
public:
    // A new socket, close-on-exec, with a wake-up descriptor beside it.
    Socket(int family, int type, int protocol = 0);

    int fd() const noexcept { return fd_.get(); }

    void set_option(int level, int name, int value);
    void bind(const Endpoint& local);

    enum class Wait { ready, timed_out, nudged };
    // Waits until `events` (poll events) are ready or the deadline passes. Throws OsError(EBADF)
    // when the socket is shut before or during the wait. With a `nudge` descriptor (an eventfd) the
    // wait also ends, as nudged, when that becomes readable; its counter is reset.
    Wait wait(short events, Clock::time_point deadline, Ticker& tick, int nudge = -1);

    // Wakes every wait; from now on waits and leases fail with EBADF.
    void shut() noexcept;
    bool is_shut() const noexcept { return shut_.load(std::memory_order_acquire); }
    // Throws OsError(EBADF) once shut.
    void check_open(const char* call) const;

private:
    UniqueFd fd_;
    UniqueFd wake_;
    std::atomic<bool> shut_{false};
};

// The one socket of a transport, from construction to close.
class SocketSlot {
public:
    SocketSlot() = default;
    explicit SocketSlot(std::shared_ptr<Socket> socket) : socket_(std::move(socket)) {}

    // The socket for one operation; OsError(EBADF) after close.
    std::shared_ptr<Socket> lease(const char* call) const;
    // Shuts the socket; the descriptor closes when the last lease ends. A second close does nothing.
    void close() noexcept;
    bool closed() const;

private:
    mutable std::mutex mutex_;
    std::shared_ptr<Socket> socket_;
};

}  // namespace src::net
