#include "bind/shared/infrastructure/kavrel.hpp"

#include "bind/common/net_glue.hpp"
#include "bind/common/toolkit.hpp"
#include "bind/shared/infrastructure/capture_runtime.hpp"

#include <nanobind/stl/string.h>

#include <cerrno>

namespace src::bind {

namespace {

using capture::ScriptWait;

constexpr const char* k_module = "src.infrastructure.kavrel";
constexpr std::uint16_t k_board_port = 10000;
constexpr int k_receive_buffer = 1 << 30;

// The class as bound and the methods `own` looks at, as the class held them then. Strong
// references kept to the process's end (never released after the interpreter).
struct Bound {
    PyObject* type = nullptr;
    PyObject* send = nullptr;
    PyObject* recv_batch_by_type = nullptr;

    PyObject* method(const char* name) const {
        if (std::string(name) == "send") return send;
        if (std::string(name) == "recv_batch_by_type") return recv_batch_by_type;
        return nullptr;
    }
};

Bound& bound() {
    static Bound b;
    return b;
}

}  // namespace

Kavrel::Kavrel(nb::handle ip_in, nb::handle send_port, nb::handle local_ip, nb::dict options) {
    LoggerRule rule;
    rule.factory_module = k_module;
    rule.name = "Kavrel";
    rule.level = LoggerRule::Level::from_options;
    logger = logger_from_options(options, rule);
    timeout = nb::int_(3);
    ip = nb::borrow(ip_in);
    port = nb::int_(k_board_port);

    const std::string local = host_text(local_ip);
    const std::uint16_t local_port = port_number(send_port, "bind");
    net::UdpOptions socket_options;
    socket_options.receive_buffer = k_receive_buffer;
    ScriptWait unlocked;
    link = std::make_unique<net::UdpLink>(local, local_port, socket_options);
}

void Kavrel::registered(nb::handle type) {
    Bound& b = bound();
    const auto keep = [](nb::object o) { return o.release().ptr(); };
    b.type = keep(nb::borrow(type));
    b.send = keep(type.attr("send"));
    b.recv_batch_by_type = keep(type.attr("recv_batch_by_type"));
}

Kavrel* Kavrel::own(nb::handle transport, const char* method) {
    const Bound& b = bound();
    if (b.type == nullptr || type_of(transport).ptr() != b.type || !nb::inst_ready(transport)) return nullptr;
    PyObject* original = b.method(method);
    if (original == nullptr || !attribute_unchanged(transport, method, original)) return nullptr;
    return nb::inst_ptr<Kavrel>(transport);
}

void Kavrel::send(nb::handle payload) {
    BufferExport bytes;
    bytes.require_bytes_like(payload);
    const net::Peer to = board();
    ScriptWait unlocked;
    link->send(to, bytes.data(), bytes.size());
}

void Kavrel::send_all(const net::DatagramView* datagrams, std::size_t count) {
    const net::Peer to = board();
    try {
        ScriptWait unlocked;
        link->send_all(to, datagrams, count);
    } catch (...) {
        rethrow_as_host_error();
    }
}

nb::tuple Kavrel::recv() {
    const double wait = seconds(timeout);
    const net::Peer from = board();
    net::Strangers strangers;
    net::Datagram datagram;
    {
        net::Ticker tick = capture::exit_safe_signal_ticker();
        ScriptWait unlocked;
        datagram = link->receive(from, net::k_whole, wait, strangers, tick);
    }
    log_strangers(logger, strangers, board_text());
    return nb::make_tuple(nb::bytes(datagram.bytes.data(), datagram.bytes.size()), datagram.bytes.size());
}

nb::object Kavrel::recv_by_type(nb::handle type_len, nb::handle timeout_in) {
    BytesSink sink(byte_count(type_len, "type_len"), 1);
    const Received got = receive(type_len, nb::int_(1), timeout_in, sink);
    nb::object payloads = sink.take_list();
    nb::object debug = logger.attr("debug");
    for (std::size_t i = 0; i < got.batch.wrong_type; ++i) debug("The received packet has a wrong packet type, continue");
    if (got.count == 0) {
        warn_timeout(timeout_in);
        return nb::none();
    }
    debug("The given type packet is captured");
    return payloads[0];
}

nb::tuple Kavrel::recv_batch_by_type(nb::handle type_len, nb::handle batch_size, nb::handle timeout_in) {
    BytesSink sink(byte_count(type_len, "type_len"), byte_count(batch_size, "batch_size"));
    const std::size_t count = recv_batch_into(type_len, batch_size, timeout_in, sink);
    return nb::make_tuple(sink.take_list(), count);
}

std::size_t Kavrel::recv_batch_into(nb::handle type_len, nb::handle batch_size, nb::handle timeout_in,
                                    net::PacketSink& sink) {
    const Received got = receive(type_len, batch_size, timeout_in, sink);
    if (got.batch.timed_out) {
        warn_timeout(timeout_in);
        logger.attr("warning")(
            nb::str("{} pkts should be captured, but only {} captured").attr("format")(batch_size, got.count));
    }
    return got.count;
}

std::size_t Kavrel::expect_by_type(nb::handle type_len, nb::handle batch_size) {
    const std::size_t length = byte_count(type_len, "type_len");
    const std::size_t wanted = byte_count(batch_size, "batch_size");
    const net::Peer from = board();
    net::Drained drained = [&] {
        ScriptWait unlocked;
        return link->reserve(from, length, wanted);
    }();
    log_strangers(logger, drained.strangers, board_text());
    return drained.stale;
}

void Kavrel::close() { link->close(); }

// Every operation starts here, so this is where a closed transport is refused by the board's address.
net::Peer Kavrel::board() {
    if (link->closed()) raise_os_error(EBADF, "the UDP transport to board " + board_text() + " is closed");
    const std::string host = host_text(ip);
    const std::uint16_t board_port = port_number(port, "sendto");
    ScriptWait unlocked;  // a host name may need a look-up
    return link->peer(host, board_port);
}

std::string Kavrel::board_text() { return text_of(ip); }

nb::object Kavrel::given_or_default(nb::handle timeout_in) {
    return timeout_in.is_none() ? timeout : nb::borrow(timeout_in);
}

Kavrel::Received Kavrel::receive(nb::handle type_len, nb::handle batch_size, nb::handle timeout_in,
                                 net::PacketSink& sink) {
    const std::size_t length = byte_count(type_len, "type_len");
    const std::size_t wanted = byte_count(batch_size, "batch_size");
    if (wanted == 0) raise_value_error("batch_size must be at least 1");
    const double wait = seconds(given_or_default(timeout_in));
    const net::Peer from = board();
    net::TypedBatch batch;
    try {
        net::Ticker tick = capture::exit_safe_signal_ticker();
        ScriptWait unlocked;
        batch = link->receive_typed(from, length, wanted, wait, sink, tick);
    } catch (...) {
        rethrow_as_host_error();
    }
    log_strangers(logger, batch.strangers, board_text());
    return Received{batch, sink.size()};
}

void Kavrel::warn_timeout(nb::handle timeout_in) {
    logger.attr("warning")(nb::str("recvByType timeout: {}s").attr("format")(given_or_default(timeout_in)));
}

}  // namespace src::bind
