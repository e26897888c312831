/*
 * Keeps TCP calls from blocking in the kernel, so that waiting happens in Socket::wait with its
 * deadline, tick and wake-up on shut. Connecting switches the descriptor itself to non-blocking
 * for the attempt, while sending and receiving ask for it per call.
 */
#include "core/net/stream.hpp"

#include "core/net/error.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>

namespace src::net {

namespace {

void set_nonblocking(int fd, bool on) {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0) throw_errno("fcntl");
    const int wanted = on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
    if (::fcntl(fd, F_SETFL, wanted) != 0) throw_errno("fcntl");
}

}  // namespace

void connect_stream(Socket& socket, const Endpoint& to, Clock::time_point deadline, Ticker& tick) {
    const sockaddr_in a = to.sockaddr();
    set_nonblocking(socket.fd(), true);
    if (::connect(socket.fd(), reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
        // After EINTR the connection attempt goes on by itself, so it is waited for like
        // EINPROGRESS instead of being started again.
        if (errno != EINPROGRESS && errno != EINTR) throw_errno("connect");
        if (socket.wait(POLLOUT, deadline, tick) == Socket::Wait::timed_out) throw TimedOut();
        int error = 0;
        socklen_t length = sizeof error;
        // Writable means only that the attempt has ended; SO_ERROR tells whether it succeeded.
        if (::getsockopt(socket.fd(), SOL_SOCKET, SO_ERROR, &error, &length) != 0) throw_errno("getsockopt");
        if (error != 0) throw OsError(error, "connect");
    }
    set_nonblocking(socket.fd(), false);
}

void send_all(Socket& socket, const std::uint8_t* data, std::size_t size, double stall_timeout, Ticker& tick) {
    std::size_t sent = 0;
    while (sent < size) {
        socket.check_open("send");
        const ssize_t n = ::send(socket.fd(), data + sent, size - sent, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n >= 0) {
            // If 4000 of 10000 bytes are taken, the next round offers the remaining 6000 from
            // offset 4000.
            sent += static_cast<std::size_t>(n);
            continue;
        }
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) throw_errno("send");
        // Each stall gets a fresh deadline, so a slow transfer that keeps progressing may last
        // longer than stall_timeout.
        if (socket.wait(POLLOUT, deadline_after(stall_timeout), tick) == Socket::Wait::timed_out) throw TimedOut();
    }
}

std::string receive_some(Socket& socket, std::size_t limit, Clock::time_point deadline, Ticker& tick) {
    std::string buffer(limit, '\0');
    for (;;) {
        if (limit > 0 && socket.wait(POLLIN, deadline, tick) == Socket::Wait::timed_out) throw TimedOut();
        socket.check_open("recv");
        const ssize_t n = ::recv(socket.fd(), buffer.data(), limit, MSG_DONTWAIT);
        if (n >= 0) {
            buffer.resize(static_cast<std::size_t>(n));
            return buffer;
        }
        // Readiness may be gone by the time of the recv; the wait then resumes with the same
        // deadline.
        if (errno == EINTR || ((errno == EAGAIN || errno == EWOULDBLOCK) && limit > 0)) continue;
        throw_errno("recv");
    }
}

}  // namespace src::net
