// Failures of the operating system's networking calls, as plain C++ exceptions. The bindings turn
// them into the host's OSError subclasses, socket.gaierror and socket.timeout.
#pragma once

#include <cerrno>
#include <stdexcept>
#include <string>

namespace src::net {

// A system call failed with `code` (an errno value).
class OsError : public std::runtime_error {
public:
    OsError(int code, const std::string& call);
    int code() const noexcept { return code_; }

private:
    int code_;
};

// The program closed the socket before this call (EBADF): the transport is closed, no system fault.
class Closed : public OsError {
public:
    explicit Closed(const std::string& call) : OsError(EBADF, call) {}
};

// A host name did not resolve; `code` is the getaddrinfo status.
class ResolveError : public std::runtime_error {
public:
    explicit ResolveError(int code);
    int code() const noexcept { return code_; }

private:
    int code_;
};

// A wait for an operation that has no "nothing arrived" answer ran out of time.
class TimedOut : public std::runtime_error {
public:
    TimedOut() : std::runtime_error("timed out") {}
};

// Throws OsError for the current errno.
[[noreturn]] void throw_errno(const char* call);

}  // namespace src::net
