// Kavrel, the UDP transport of a board, as src.infrastructure.kavrel binds it and as the boards of
// other modules reach it without a Python call per packet.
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
#include "core/net/datagram.hpp"
#include "core/net/udp_link.hpp"

#include <nanobind/nanobind.h>

#include <cstddef>
#include <memory>
#include <string>

namespace src::bind {

namespace nb = nanobind;

class SRC_BIND_API Kavrel {
public:
    Kavrel(nb::handle ip_in, nb::handle send_port, nb::handle local_ip, nb::dict options);

    nb::object logger;
    nb::object timeout;
    nb::object ip;
    nb::object port;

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
    std::unique_ptr<net::UdpLink> link;

    struct Received {
        net::TypedBatch batch;
        std::size_t count = 0;
    };

    net::Peer board();
    std::string board_text();
    nb::object given_or_default(nb::handle timeout_in);
    Received receive(nb::handle type_len, nb::handle batch_size, nb::handle timeout_in, net::PacketSink& sink);
    void warn_timeout(nb::handle timeout_in);
};

}  // namespace src::bind
