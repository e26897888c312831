// What every networked module needs at the edge: the host's exceptions for the core's network
// failures. (Waits with the GIL released take their signal checks from interpreter_exit.hpp's
// exit_safe_signal_ticker, which never takes the GIL back while the interpreter exits.)
#pragma once

#include "bind/common/api.hpp"
#include "core/net/datagram.hpp"
#include "core/net/socket.hpp"

#include <nanobind/nanobind.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace src::bind {

// Turns the core's failures into the host's exceptions (once per process, from any module's init):
// net::OsError → the OSError subclass of its errno, net::ResolveError → socket.gaierror,
// net::TimedOut → socket.timeout.
SRC_BIND_API void register_net_errors();

// In a catch block, with the GIL held: a failure of the network core leaves as the host's exception
// (nb::python_error), as it would at a binding's edge, so C++ callers that catch those see it; any
// other failure is rethrown as it is.
[[noreturn]] SRC_BIND_API void rethrow_as_host_error();

// Logs one debug line per dropped sender that was kept for the log, and one for the rest.
SRC_BIND_API void log_strangers(nanobind::handle logger, const net::Strangers& strangers, const std::string& peer);

// Slots of a typed receive that are bytes objects of the packet length: allocated a group at a
// time with the GIL taken briefly (the receive itself runs without it), written in place by the
// kernel and handed on as they are, so a batch costs no copy and one list at the end. Build, take
// and destroy it with the GIL held; only reserve and keep run inside the receive.
class SRC_BIND_API BytesSink final : public net::PacketSink {
public:
    BytesSink(std::size_t packet_size, std::size_t expected);
    ~BytesSink() override;
    BytesSink(const BytesSink&) = delete;
    BytesSink& operator=(const BytesSink&) = delete;

    std::size_t reserve(std::size_t want, std::uint8_t** slots) override;
    void keep(std::size_t index) override;
    std::size_t size() const override { return kept_; }

    // The kept packets, in arrival order, as one new list.
    nanobind::object take_list();

private:
    std::size_t packet_size_;
    std::size_t expected_;
    std::size_t kept_ = 0;
    std::size_t group_start_ = 0;
    std::vector<PyObject*> objects_;  // owned: [0, kept_) kept, the rest free
};

// Arguments as the host's socket layer takes them.
//   port_number: int(value) (numeric text too), OverflowError "<call>(): port must be 0-65535."
//   host_text:   an IPv4 host as text (TypeError for anything else)
//   seconds:     a time-out as float(value), ValueError when negative or not a number
//   byte_count:  a size or count as an index, ValueError when negative
SRC_BIND_API std::uint16_t port_number(nanobind::handle value, const char* call);
SRC_BIND_API std::string host_text(nanobind::handle value);
SRC_BIND_API double seconds(nanobind::handle value);
SRC_BIND_API std::size_t byte_count(nanobind::handle value, const char* name);

}  // namespace src::bind
