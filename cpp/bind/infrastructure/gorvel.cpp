// src.infrastructure.gorvel: Gorvel, a TCP client for text commands to a local service on
// 127.0.0.1:5080. Connect, send and receive wait at most `timeout` seconds (socket.timeout after
// it) with the GIL released; send hands over every byte.
#include "bind/common/net_glue.hpp"
#include "bind/common/toolkit.hpp"
#include "bind/shared/infrastructure/capture_runtime.hpp"
#include "core/net/stream.hpp"

#include <nanobind/nanobind.h>

#include <netinet/in.h>
#include <sys/socket.h>

#include <memory>
#include <string>

namespace nb = nanobind;
namespace net = src::net;
using src::bind::capture::ScriptWait;

namespace {

class Gorvel {
public:
    Gorvel() {
        timeout = nb::int_(3);
        ip = nb::str("127.0.0.1");
        port = nb::int_(5080);
        const net::Endpoint service = net::endpoint(src::bind::host_text(ip), src::bind::port_number(port, "connect"));
        const double wait = src::bind::seconds(timeout);
        net::Ticker tick = src::bind::capture::exit_safe_signal_ticker();
        ScriptWait unlocked;
        auto socket = std::make_shared<net::Socket>(AF_INET, SOCK_STREAM);
        socket->set_option(SOL_SOCKET, SO_REUSEADDR, 1);
        net::connect_stream(*socket, service, net::deadline_after(wait), tick);
        connection = std::make_unique<net::SocketSlot>(std::move(socket));
    }

    nb::object timeout;
    nb::object ip;
    nb::object port;

    template <class F>
    void for_each_object(F&& visit) {
        visit(timeout);
        visit(ip);
        visit(port);
    }

    void send(nb::handle payload) {
        if (!PyUnicode_Check(payload.ptr()))
            src::bind::raise_type_error(std::string("payload must be str, not ") + src::bind::class_name(payload));
        nb::object encoded = src::bind::checked(PyUnicode_AsUTF8String(payload.ptr()));
        const auto* data = reinterpret_cast<const std::uint8_t*>(PyBytes_AS_STRING(encoded.ptr()));
        const auto size = static_cast<std::size_t>(PyBytes_GET_SIZE(encoded.ptr()));
        const double stall = src::bind::seconds(timeout);
        net::Ticker tick = src::bind::capture::exit_safe_signal_ticker();
        ScriptWait unlocked;  // `encoded` stays held by this frame
        const auto socket = connection->lease("send");
        net::send_all(*socket, data, size, stall, tick);
    }

    nb::bytes recv_resp(nb::handle size) {
        const std::size_t limit = src::bind::byte_count(size, "size");
        const double wait = src::bind::seconds(timeout);
        std::string reply;
        {
            net::Ticker tick = src::bind::capture::exit_safe_signal_ticker();
            ScriptWait unlocked;
            const auto socket = connection->lease("recv");
            reply = net::receive_some(*socket, limit, net::deadline_after(wait), tick);
        }
        return nb::bytes(reply.data(), reply.size());
    }

    void close() { connection->close(); }

private:
    std::unique_ptr<net::SocketSlot> connection;
};

}  // namespace

SRC_MODULE(gorvel, m) {
    src::bind::register_net_errors();
    src::bind::capture::ensure_exit_hook();

    nb::class_<Gorvel>(m, "Gorvel", nb::dynamic_attr(), nb::type_slots(src::bind::gc_slots<Gorvel>()),
                       "TCP client of the local service on 127.0.0.1:5080: text commands, raw replies.")
        .def("__enter__", [](nb::handle self) { return nb::borrow(self); })
        .def("__exit__", [](nb::handle, nb::handle, nb::handle, nb::handle) { return false; },
             nb::arg("exc_type").none(), nb::arg("exc_val").none(), nb::arg("exc_tb").none())
        .def("__init__", [](Gorvel* self, nb::kwargs) { new (self) Gorvel(); }, nb::arg("kwargs"))
        .def_rw("timeout", &Gorvel::timeout, src::bind::any_value())
        .def_rw("ip", &Gorvel::ip, src::bind::any_value())
        .def_rw("port", &Gorvel::port, src::bind::any_value())
        .def("send", &Gorvel::send, nb::arg("payload").none())
        .def("recv_resp", &Gorvel::recv_resp, nb::arg("size").none())
        .def("close", &Gorvel::close);
}
