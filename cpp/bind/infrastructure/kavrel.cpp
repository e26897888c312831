// src.infrastructure.kavrel: Kavrel, the UDP transport of a board.
//
// Payloads travel as whole datagrams to the board's address at port 10000 from a local address and
// port bound for this board; a received datagram's length is its packet type. Receives keep only
// the board's datagrams, read each one's true length, wait for the time left of their time-out and
// run with the GIL released; a batch is gathered in C++ memory and turned into one list at the end.
// Receives running at the same time on other threads each get the datagrams of their own length;
// expect_by_type, called before a request, keeps a stale datagram from passing for its reply.
#include "bind/common/net_glue.hpp"
#include "bind/common/toolkit.hpp"
#include "bind/shared/infrastructure/capture_runtime.hpp"
#include "core/net/udp_link.hpp"

#include <nanobind/nanobind.h>
#include <nanobind/stl/string.h>

#include <cerrno>
#include <memory>
#include <string>

namespace nb = nanobind;
namespace net = src::net;
using src::bind::capture::ScriptWait;

namespace {

constexpr const char* k_module = "src.infrastructure.kavrel";
constexpr std::uint16_t k_board_port = 10000;
constexpr int k_receive_buffer = 1 << 30;

class Kavrel {
public:
    Kavrel(nb::handle ip_in, nb::handle send_port, nb::handle local_ip, nb::dict options) {
        src::bind::LoggerRule rule;
        rule.factory_module = k_module;
        rule.name = "Kavrel";
        rule.level = src::bind::LoggerRule::Level::from_options;
        logger = src::bind::logger_from_options(options, rule);
        timeout = nb::int_(3);
        ip = nb::borrow(ip_in);
        port = nb::int_(k_board_port);

        const std::string local = src::bind::host_text(local_ip);
        const std::uint16_t local_port = src::bind::port_number(send_port, "bind");
        net::UdpOptions socket_options;
        socket_options.receive_buffer = k_receive_buffer;
        ScriptWait unlocked;
        link = std::make_unique<net::UdpLink>(local, local_port, socket_options);
    }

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

    void send(nb::handle payload) {
        src::bind::BufferExport bytes;
        bytes.require_bytes_like(payload);
        const net::Peer to = board();
        ScriptWait unlocked;
        link->send(to, bytes.data(), bytes.size());
    }

    nb::tuple recv() {
        const double wait = src::bind::seconds(timeout);
        const net::Peer from = board();
        net::Strangers strangers;
        net::Datagram datagram;
        {
            net::Ticker tick = src::bind::capture::exit_safe_signal_ticker();
            ScriptWait unlocked;
            datagram = link->receive(from, net::k_whole, wait, strangers, tick);
        }
        src::bind::log_strangers(logger, strangers, board_text());
        return nb::make_tuple(nb::bytes(datagram.bytes.data(), datagram.bytes.size()), datagram.bytes.size());
    }

    nb::object recv_by_type(nb::handle type_len, nb::handle timeout_in) {
        Received got = receive(type_len, nb::int_(1), timeout_in);
        nb::object debug = logger.attr("debug");
        for (std::size_t i = 0; i < got.batch.wrong_type; ++i)
            debug("The received packet has a wrong packet type, continue");
        if (nb::len(got.payloads) == 0) {
            warn_timeout(timeout_in);
            return nb::none();
        }
        debug("The given type packet is captured");
        return got.payloads[0];
    }

    nb::tuple recv_batch_by_type(nb::handle type_len, nb::handle batch_size, nb::handle timeout_in) {
        Received got = receive(type_len, batch_size, timeout_in);
        const std::size_t count = nb::len(got.payloads);
        if (got.batch.timed_out) {
            warn_timeout(timeout_in);
            logger.attr("warning")(
                nb::str("{} pkts should be captured, but only {} captured").attr("format")(batch_size, count));
        }
        return nb::make_tuple(got.payloads, count);
    }

    // Before a request whose reply is batch_size datagrams of type_len: drops the datagrams of that
    // length already queued that no pending receive waits for (a reply that came late or twice is
    // not the answer to the next request) and returns their count; what arrives from now on is
    // kept for the next receive of that length, also while another receive reads the socket.
    std::size_t expect_by_type(nb::handle type_len, nb::handle batch_size) {
        const std::size_t length = src::bind::byte_count(type_len, "type_len");
        const std::size_t wanted = src::bind::byte_count(batch_size, "batch_size");
        const net::Peer from = board();
        net::Drained drained = [&] {
            ScriptWait unlocked;
            return link->reserve(from, length, wanted);
        }();
        src::bind::log_strangers(logger, drained.strangers, board_text());
        return drained.stale;
    }

    void close() { link->close(); }

private:
    std::unique_ptr<net::UdpLink> link;

    // Every operation starts here, so this is where a closed transport is refused by the board's address.
    net::Peer board() {
        if (link->closed()) src::bind::raise_os_error(EBADF, "the UDP transport to board " + board_text() + " is closed");
        const std::string host = src::bind::host_text(ip);
        const std::uint16_t board_port = src::bind::port_number(port, "sendto");
        ScriptWait unlocked;  // a host name may need a look-up
        return link->peer(host, board_port);
    }

    std::string board_text() { return src::bind::text_of(ip); }

    nb::object given_or_default(nb::handle timeout_in) {
        return timeout_in.is_none() ? timeout : nb::borrow(timeout_in);
    }

    struct Received {
        net::TypedBatch batch;
        nb::object payloads;  // list of bytes, in arrival order
    };

    Received receive(nb::handle type_len, nb::handle batch_size, nb::handle timeout_in) {
        const std::size_t length = src::bind::byte_count(type_len, "type_len");
        const std::size_t wanted = src::bind::byte_count(batch_size, "batch_size");
        if (wanted == 0) src::bind::raise_value_error("batch_size must be at least 1");
        const double wait = src::bind::seconds(given_or_default(timeout_in));
        const net::Peer from = board();
        src::bind::BytesSink sink(length, wanted);
        net::TypedBatch batch = [&] {
            net::Ticker tick = src::bind::capture::exit_safe_signal_ticker();
            ScriptWait unlocked;
            return link->receive_typed(from, length, wanted, wait, sink, tick);
        }();
        src::bind::log_strangers(logger, batch.strangers, board_text());
        return Received{batch, sink.take_list()};
    }

    void warn_timeout(nb::handle timeout_in) {
        logger.attr("warning")(nb::str("recvByType timeout: {}s").attr("format")(given_or_default(timeout_in)));
    }
};

}  // namespace

SRC_MODULE(kavrel, m) {
    nb::module_::import_("src.infrastructure.lunder");
    nb::module_::import_("src.infrastructure.netif");
    nb::module_::import_("src.infrastructure.transcoding");
    src::bind::register_net_errors();
    src::bind::capture::ensure_exit_hook();
    src::bind::bind_logger_factory(m);

    nb::class_<Kavrel>(m, "Kavrel", nb::dynamic_attr(), nb::type_slots(src::bind::gc_slots<Kavrel>()),
                       "UDP transport of one board: datagrams to its port 10000, replies by length.")
        .def("__enter__", [](nb::handle self) { return nb::borrow(self); })
        .def("__exit__", [](nb::handle, nb::handle, nb::handle, nb::handle) { return false; },
             nb::arg("exc_type").none(), nb::arg("exc_val").none(), nb::arg("exc_tb").none())
        .def(
            "__init__",
            [](Kavrel* self, nb::handle ip, nb::handle send_port, nb::handle local_ip, nb::kwargs options) {
                new (self) Kavrel(ip, send_port, local_ip, options);
            },
            nb::arg("ip").none(),
             nb::arg("send_port").none(), nb::arg("local_ip").none(), nb::arg("kwargs"))
        .def_rw("logger", &Kavrel::logger, src::bind::any_value())
        .def_rw("timeout", &Kavrel::timeout, src::bind::any_value())
        .def_rw("ip", &Kavrel::ip, src::bind::any_value())
        .def_rw("port", &Kavrel::port, src::bind::any_value())
        .def("send", [](Kavrel& k, nb::handle payload, nb::args, nb::kwargs) { k.send(payload); },
             nb::arg("payload").none(), nb::arg("args"), nb::arg("kwargs"))
        .def("recv", &Kavrel::recv)
        .def("recv_by_type", &Kavrel::recv_by_type, nb::arg("type_len").none(), nb::arg("timeout").none() = nb::none())
        .def("recv_batch_by_type", &Kavrel::recv_batch_by_type, nb::arg("type_len").none(),
             nb::arg("batch_size").none(), nb::arg("timeout").none() = nb::none())
        .def("expect_by_type", &Kavrel::expect_by_type, nb::arg("type_len").none(), nb::arg("batch_size").none() = 1)
        .def("close", &Kavrel::close);
}
