/*
 * Waits on a socket with poll so that another thread can end the wait. Each wait also polls an
 * eventfd beside the socket; shutting sets a flag and then writes that eventfd, so a woken wait
 * finds the flag and throws. The slot hands out shared ownership: closing it shuts the socket at
 * once, while the descriptors stay open until the last holder lets go.
 */
#include "core/net/socket.hpp"

#include "core/net/error.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>

namespace src::net {

Clock::time_point deadline_after(double seconds) {
    // Clamp far futures so the addition cannot overflow the clock's range.
    const double capped = std::fmin(seconds, 1e9);
    // With a 64-bit nanosecond clock the cap of 1e9 s is 1e18 ticks, below the limit of about
    // 9.2e18.
    return Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(capped));
}

UniqueFd::~UniqueFd() {
    if (fd_ >= 0) ::close(fd_);
}

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
    // Without this test a self-move would close the descriptor and then keep its number.
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = other.release();
    }
    return *this;
}

Ticker::Ticker(std::function<void()> check, Clock::duration interval)
    : check_(std::move(check)), interval_(interval), last_(Clock::now()) {}

void Ticker::operator()() {
    if (!check_) return;
    const auto now = Clock::now();
    if (now - last_ < interval_) return;
    // Set before the check runs, so a check that throws still starts a new interval.
    last_ = now;
    check_();
}

Socket::Socket(int family, int type, int protocol) {
    fd_ = UniqueFd(::socket(family, type | SOCK_CLOEXEC, protocol));
    if (fd_.get() < 0) throw_errno("socket");
    wake_ = UniqueFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (wake_.get() < 0) throw_errno("eventfd");
}

void Socket::set_option(int level, int name, int value) {
    if (::setsockopt(fd_.get(), level, name, &value, sizeof value) != 0) throw_errno("setsockopt");
}

void Socket::bind(const Endpoint& local) {
    const sockaddr_in a = local.sockaddr();
    if (::bind(fd_.get(), reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) throw_errno("bind");
}

void Socket::check_open(const char* call) const {
    if (is_shut()) throw Closed(call);
}

Socket::Wait Socket::wait(short events, Clock::time_point deadline, Ticker& tick, int nudge) {
    for (;;) {
        check_open("poll");
        const auto now = Clock::now();
        if (now >= deadline) {
            // One look without waiting: what is already queued is ready, whatever the time.
            pollfd one{fd_.get(), events, 0};
            const int n = ::poll(&one, 1, 0);
            if (n < 0 && errno != EINTR) throw_errno("poll");
            // A look interrupted by a signal (EINTR) also ends as timed out, without a retry.
            return n > 0 ? Wait::ready : Wait::timed_out;
        }
        auto slice = deadline - now;
        // With 1 s left and a 200 ms interval, poll sleeps at most 200 ms; then the tick runs and
        // the next round works out the rest.
        if (tick.active() && slice > tick.interval()) slice = tick.interval();
        // Round up so a wait never ends a little before its deadline and spins.
        const auto ms = std::chrono::ceil<std::chrono::milliseconds>(slice).count();
        pollfd fds[3] = {{fd_.get(), events, 0}, {wake_.get(), POLLIN, 0}, {nudge, POLLIN, 0}};
        const int n = ::poll(fds, nudge >= 0 ? 3 : 2, static_cast<int>(ms));
        if (n < 0) {
            if (errno != EINTR) throw_errno("poll");
        } else if (n > 0) {
            // Tested before the socket's own events, so a shut socket throws even when data is
            // ready too. Nothing reads wake_, so it stays readable for every later wait.
            check_open("poll");
            if (fds[0].revents != 0) return Wait::ready;
            if (nudge >= 0 && fds[2].revents != 0) {
                std::uint64_t count = 0;
                [[maybe_unused]] const auto read = ::read(nudge, &count, sizeof count);
                return Wait::nudged;
            }
        }
        tick();
    }
}

void Socket::shut() noexcept {
    // The flag goes first: a wait woken by the write must already find it set.
    shut_.store(true, std::memory_order_release);
    const std::uint64_t one = 1;
    // The counter cannot overflow from one write; a failure would only mean nobody is waiting.
    [[maybe_unused]] const auto written = ::write(wake_.get(), &one, sizeof one);
}

std::shared_ptr<Socket> SocketSlot::lease(const char* call) const {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!socket_) throw Closed(call);
    return socket_;
}

void SocketSlot::close() noexcept {
    std::shared_ptr<Socket> released;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Leases taken before the swap keep their socket; later ones find null and throw.
        released.swap(socket_);
    }
    if (released) released->shut();
}

bool SocketSlot::closed() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return !socket_;
}

}  // namespace src::net
