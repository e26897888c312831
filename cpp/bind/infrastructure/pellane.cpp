// src.infrastructure.pellane: Pellane, a small UDP transport for scripts: datagrams to port 5081 of
// one address, single reads of a size the caller chooses. Reads keep only that address's datagrams
// and wait at most their time-out, with the GIL released.
#include "bind/common/net_glue.hpp"
#include "bind/common/toolkit.hpp"
#include "bind/shared/infrastructure/capture_runtime.hpp"
#include "core/net/udp_link.hpp"

#include <nanobind/nanobind.h>

#include <memory>
#include <string>

namespace nb = nanobind;
namespace net = src::net;
using src::bind::capture::ScriptWait;

namespace {

constexpr std::uint16_t k_peer_port = 5081;

class Pellane {
public:
    Pellane(nb::handle ip_in, nb::handle send_port, nb::handle local_ip) {
        ip = nb::borrow(ip_in);
        port = nb::int_(k_peer_port);
        const std::string local = src::bind::host_text(local_ip);
        const std::uint16_t local_port = src::bind::port_number(send_port, "bind");
        ScriptWait unlocked;
        link = std::make_unique<net::UdpLink>(local, local_port, net::UdpOptions{});
    }

    nb::object ip;
    nb::object port;

    template <class F>
    void for_each_object(F&& visit) {
        visit(ip);
        visit(port);
    }

    void send(nb::handle payload) {
        src::bind::BufferExport bytes;
        bytes.require_bytes_like(payload);
        const net::Peer to = peer();
        ScriptWait unlocked;
        link->send(to, bytes.data(), bytes.size());
    }

    nb::tuple recv(nb::handle size, nb::handle timeout) {
        const std::size_t limit = src::bind::byte_count(size, "size");
        const double wait = src::bind::seconds(timeout);
        const net::Peer from = peer();
        net::Strangers strangers;
        net::Datagram datagram;
        {
            net::Ticker tick = src::bind::capture::exit_safe_signal_ticker();
            ScriptWait unlocked;
            datagram = link->receive(from, limit, wait, strangers, tick);
        }
        src::bind::log_strangers(src::bind::default_logger(), strangers, src::bind::text_of(ip));
        return nb::make_tuple(nb::bytes(datagram.bytes.data(), datagram.bytes.size()), datagram.bytes.size());
    }

private:
    std::unique_ptr<net::UdpLink> link;

    net::Peer peer() {
        const std::string host = src::bind::host_text(ip);
        const std::uint16_t peer_port = src::bind::port_number(port, "sendto");
        ScriptWait unlocked;
        return link->peer(host, peer_port);
    }
};

}  // namespace

SRC_MODULE(pellane, m) {
    src::bind::register_net_errors();
    src::bind::capture::ensure_exit_hook();

    nb::class_<Pellane>(m, "Pellane", nb::dynamic_attr(), nb::type_slots(src::bind::gc_slots<Pellane>()),
                        "UDP datagrams to port 5081 of one address, and single reads of its answers.")
        .def(
            "__init__",
            [](Pellane* self, nb::handle ip, nb::handle send_port, nb::handle local_ip, nb::kwargs) {
                new (self) Pellane(ip, send_port, local_ip);
            },
            nb::arg("ip").none(), nb::arg("send_port").none(), nb::arg("local_ip").none(), nb::arg("kwargs"))
        .def_rw("ip", &Pellane::ip, src::bind::any_value())
        .def_rw("port", &Pellane::port, src::bind::any_value())
        .def("send", [](Pellane& p, nb::handle payload, nb::args, nb::kwargs) { p.send(payload); },
             nb::arg("payload").none(), nb::arg("args"), nb::arg("kwargs"))
        // The time-out bounds a wait that would otherwise have none: socket.timeout after it.
        .def("recv", &Pellane::recv, nb::arg("size").none(), nb::arg("timeout").none() = 3)
        .def("__enter__", [](nb::handle self) { return nb::borrow(self); })
        .def("__exit__", [](nb::handle, nb::handle, nb::handle, nb::handle) { return false; },
             nb::arg("exc_type").none(), nb::arg("exc_val").none(), nb::arg("exc_tb").none());
}
