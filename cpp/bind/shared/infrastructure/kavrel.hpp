// Kavrel, the UDP transport of a board, as src.infrastructure.kavrel binds it and as the boards of
// other modules reach it without a Python call per packet; and the bound socket with its peer that
// Kavrel shares with the script-facing UDP transport Pellane.
//
// Payloads travel as whole datagrams to the board's address at port 10000 from a local address and
// port bound for this board; a received datagram's length is its packet type. Receives keep only
// the board's datagrams, read each one's true length, wait for the time left of their time-out and
// run with the GIL released. Receives running at the same time on other threads each get the
// datagrams of their own length; expect_by_type, called before a request, keeps a stale datagram
// from passing for its reply.
//
// A board whose transport is exactly this class (`own`) sends the pages of a download many per
// system call and parses results straight from the receive buffers; a transport a script put in its
// place, a subclass or a method replaced on the instance or the class gets the Python calls.
#pragma once

#include "bind/common/api.hpp"
#include "bind/common/script_slot.hpp"
#include "core/net/datagram.hpp"
#include "core/net/udp_link.hpp"

#include <nanobind/nanobind.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

namespace src::bind {

namespace nb = nanobind;

// One bound UDP socket and the peer that a transport's plain attributes name (its host and port,
// read at every operation): what both UDP transports do alike, Kavrel here and Pellane of
// src.infrastructure.pellane. Sends and reads run with the GIL released; reads keep only the peer's
// datagrams and log the others at debug level.
class SRC_BIND_API UdpPeerSocket {
public:
    // Binds (local_ip, local_port) as the socket layer takes them (TypeError, OverflowError, OSError).
    UdpPeerSocket(nb::handle local_ip, nb::handle local_port, const net::UdpOptions& options);

    // The peer at (host, port) as the attributes hold them now; OSError (EBADF) once closed.
    net::Peer peer(nb::handle host, nb::handle port);
    // `payload` (any bytes-like object) as one datagram to (host, port).
    // The attributes come held (a transport's own, which a script may rebind meanwhile): the
    // payload's export and the wait may run script code, and the read logs after its wait.
    void send(nb::object host, nb::object port, nb::handle payload);
    // The next datagram from (host, port), at most `limit` bytes (net::k_whole: all of it), within
    // `wait` seconds (socket.timeout after it), as the pair (bytes, length).
    nb::tuple read(nb::object host, nb::object port, std::size_t limit, double wait, nb::object logger);

    net::UdpLink& link() { return *link_; }

private:
    std::unique_ptr<net::UdpLink> link_;
};

class SRC_BIND_API Kavrel {
public:
    Kavrel(nb::handle ip_in, nb::handle send_port, nb::handle local_ip, nb::dict options);

    // Script state, read held: a receive's signal handler or a logger's code may rebind any of them.
    ScriptSlot logger;
    ScriptSlot timeout;
    ScriptSlot ip;
    ScriptSlot port;

    template <class F>
    void for_each_object(F&& visit) {
        visit(logger);
        visit(timeout);
        visit(ip);
        visit(port);
    }

    void send(nb::handle payload);
    nb::tuple recv();
    nb::object recv_by_type(nb::handle type_len, nb::handle timeout_in);
    nb::tuple recv_batch_by_type(nb::handle type_len, nb::handle batch_size, nb::handle timeout_in);
    // Before a request whose reply is batch_size datagrams of type_len: drops the datagrams of that
    // length already queued that no pending receive waits for (a reply that came late or twice is
    // not the answer to the next request) and returns their count; what arrives from now on is
    // kept for the next receive of that length, also while another receive reads the socket.
    std::size_t expect_by_type(nb::handle type_len, nb::handle batch_size);
    void close();

    // recv_batch_by_type into the caller's slots, with its warnings: the count kept.
    std::size_t recv_batch_into(nb::handle type_len, nb::handle batch_size, nb::handle timeout_in,
                                net::PacketSink& sink);
    // The datagrams, in order, many per system call, with the GIL released; send's failures.
    void send_all(const net::DatagramView* datagrams, std::size_t count);

    // Called once by the module that binds the class: the type and the methods as bound.
    static void registered(nb::handle type);
    // The transport as this class when it is exactly the package's own, ready, with `method` neither
    // set on the instance nor replaced on the class; nullptr otherwise.
    static Kavrel* own(nb::handle transport, const char* method);

private:
    std::optional<UdpPeerSocket> udp_;

    // A typed receive's arguments, read once: the sizes and the wait in C++ terms, and the values
    // as the script gave them for the warnings.
    struct TypedReceive {
        std::size_t type_len = 0;
        std::size_t batch_size = 1;
        double wait = 0;
        nb::object batch_shown;
        nb::object timeout_shown;
    };
    struct Received {
        net::TypedBatch batch;
        std::size_t count = 0;
    };

    net::Peer board();
    TypedReceive typed_receive(nb::handle type_len, nb::handle batch_size, nb::handle timeout_in);
    Received receive(const TypedReceive& request, net::PacketSink& sink);
    std::size_t receive_batch(const TypedReceive& request, net::PacketSink& sink);
    void warn_timeout(const TypedReceive& request);
};

}  // namespace src::bind
