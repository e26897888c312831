#include "bind/shared/infrastructure/kavrel.hpp"

#include "bind/common/net_glue.hpp"
#include "bind/common/toolkit.hpp"
#include "bind/common/interpreter_exit.hpp"

#include <nanobind/stl/string.h>

#include <cerrno>
#include <cstring>

namespace src::bind {

namespace {

using src::bind::ScriptWait;

constexpr const char* k_module = "src.infrastructure.kavrel";
constexpr std::uint16_t k_board_port = 10000;
constexpr int k_receive_buffer = 1 << 30;

// The class as bound and the methods `own` looks at, by name, as the class held them then. Strong
// references kept to the process's end (never released after the interpreter).
struct Bound {
    struct Method {
        const char* name;
        nb::handle original;
    };
    nb::handle type;
    Method methods[2] = {{"send", {}}, {"recv_batch_by_type", {}}};

    nb::handle method(const char* name) const {
        for (const Method& m : methods)
            if (std::strcmp(name, m.name) == 0) return m.original;
        return nb::handle();
    }
};

Bound& bound() {
    static Bound b;
    return b;
}

}  // namespace

UdpPeerSocket::UdpPeerSocket(nb::handle local_ip, nb::handle local_port, const net::UdpOptions& options) {
    const std::string local = host_text(local_ip);
    const std::uint16_t port = port_number(local_port, "bind");
    ScriptWait unlocked;
    link_ = std::make_unique<net::UdpLink>(local, port, options);
}

// Every operation starts here, so this is where a closed transport is refused by the peer's address.
net::Peer UdpPeerSocket::peer(nb::handle host, nb::handle port) {
    if (link_->closed()) raise_os_error(EBADF, "the UDP transport to board " + text_of(host) + " is closed");
    const std::string host_name = host_text(host);
    const std::uint16_t peer_port = port_number(port, "sendto");
    ScriptWait unlocked;  // a host name may need a look-up
    return link_->peer(host_name, peer_port);
}

void UdpPeerSocket::send(nb::object host, nb::object port, nb::handle payload) {
    BufferExport bytes;
    bytes.require_bytes_like(payload);
    const net::Peer to = peer(host, port);
    ScriptWait unlocked;
    link_->send(to, bytes.data(), bytes.size());
}

nb::tuple UdpPeerSocket::read(nb::object host, nb::object port, std::size_t limit, double wait, nb::object logger) {
    // Held across the wait: the handles may be a transport's attributes, which a script thread or a
    // signal handler that the receive's ticker runs can replace (and so free) meanwhile.
    const net::Peer from = peer(host, port);
    net::Strangers strangers;
    net::Datagram datagram;
    {
        net::Ticker tick = exit_safe_signal_ticker();
        ScriptWait unlocked;
        datagram = link_->receive(from, limit, wait, strangers, tick);
    }
    log_strangers(logger, strangers, text_of(host));
    return nb::make_tuple(nb::bytes(datagram.bytes.data(), datagram.bytes.size()), datagram.bytes.size());
}

Kavrel::Kavrel(nb::handle ip_in, nb::handle send_port, nb::handle local_ip, nb::dict options) {
    LoggerRule rule;
    rule.factory_module = k_module;
    rule.name = "Kavrel";
    rule.level = LoggerRule::Level::from_options;
    logger = logger_from_options(options, rule);
    timeout = nb::int_(3);
    ip = nb::borrow(ip_in);
    port = nb::int_(k_board_port);

    net::UdpOptions socket_options;
    socket_options.receive_buffer = k_receive_buffer;
    udp_.emplace(local_ip, send_port, socket_options);
}

void Kavrel::registered(nb::handle type) {
    Bound& b = bound();
    b.type = nb::borrow(type).release();
    for (Bound::Method& m : b.methods) m.original = nb::getattr(type, m.name).release();
}

Kavrel* Kavrel::own(nb::handle transport, const char* method) {
    const Bound& b = bound();
    if (!b.type.is_valid() || !type_of(transport).is(b.type) || !nb::inst_ready(transport)) return nullptr;
    const nb::handle original = b.method(method);
    if (!original.is_valid() || !attribute_unchanged(transport, method, original)) return nullptr;
    return nb::inst_ptr<Kavrel>(transport);
}

void Kavrel::send(nb::handle payload) { udp_->send(ip.get(), port.get(), payload); }

void Kavrel::send_all(const net::DatagramView* datagrams, std::size_t count) {
    const net::Peer to = board();
    try {
        ScriptWait unlocked;
        udp_->link().send_all(to, datagrams, count);
    } catch (...) {
        rethrow_as_host_error();
    }
}

nb::tuple Kavrel::recv() {
    // All taken before the time-out's __float__ runs, which may rebind any of them.
    nb::object host = ip.get(), peer_port = port.get(), wait = timeout.get(), log = logger.get();
    return udp_->read(std::move(host), std::move(peer_port), net::k_whole, seconds(wait), std::move(log));
}

nb::object Kavrel::recv_by_type(nb::handle type_len, nb::handle timeout_in) {
    const TypedReceive request = typed_receive(type_len, nb::int_(1), timeout_in);
    BytesSink sink(request.type_len, 1);
    const Received got = receive(request, sink);
    nb::object payloads = sink.take_list();
    nb::object debug = logger.get().attr("debug");
    for (std::size_t i = 0; i < got.batch.wrong_type; ++i) debug("The received packet has a wrong packet type, continue");
    if (got.count == 0) {
        warn_timeout(request);
        return nb::none();
    }
    debug("The given type packet is captured");
    return payloads[0];
}

nb::tuple Kavrel::recv_batch_by_type(nb::handle type_len, nb::handle batch_size, nb::handle timeout_in) {
    const TypedReceive request = typed_receive(type_len, batch_size, timeout_in);
    BytesSink sink(request.type_len, request.batch_size);
    const std::size_t count = receive_batch(request, sink);
    return nb::make_tuple(sink.take_list(), count);
}

std::size_t Kavrel::recv_batch_into(nb::handle type_len, nb::handle batch_size, nb::handle timeout_in,
                                    net::PacketSink& sink) {
    return receive_batch(typed_receive(type_len, batch_size, timeout_in), sink);
}

std::size_t Kavrel::expect_by_type(nb::handle type_len, nb::handle batch_size) {
    const std::size_t length = byte_count(type_len, "type_len");
    const std::size_t wanted = byte_count(batch_size, "batch_size");
    const net::Peer from = board();
    net::Drained drained = [&] {
        ScriptWait unlocked;
        return udp_->link().reserve(from, length, wanted);
    }();
    const std::string board_text = text_of(ip.get());  // before the logger is read: see receive()
    log_strangers(logger.get(), drained.strangers, board_text);
    return drained.stale;
}

void Kavrel::close() { udp_->link().close(); }

net::Peer Kavrel::board() { return udp_->peer(ip.get(), port.get()); }

Kavrel::TypedReceive Kavrel::typed_receive(nb::handle type_len, nb::handle batch_size, nb::handle timeout_in) {
    TypedReceive request;
    request.type_len = byte_count(type_len, "type_len");
    request.batch_size = byte_count(batch_size, "batch_size");
    if (request.batch_size == 0) raise_value_error("batch_size must be at least 1");
    request.timeout_shown = timeout_in.is_none() ? timeout.get() : nb::borrow(timeout_in);
    request.wait = seconds(request.timeout_shown);
    request.batch_shown = nb::borrow(batch_size);
    return request;
}

Kavrel::Received Kavrel::receive(const TypedReceive& request, net::PacketSink& sink) {
    const net::Peer from = board();
    net::TypedBatch batch;
    try {
        net::Ticker tick = exit_safe_signal_ticker();
        ScriptWait unlocked;
        batch = udp_->link().receive_typed(from, request.type_len, request.batch_size, request.wait, sink, tick);
    } catch (...) {
        rethrow_as_host_error();
    }
    // The address's text first: its __str__ (or a signal handler run meanwhile) may rebind the logger,
    // and the log goes to the logger as it is then.
    const std::string board_text = text_of(ip.get());
    log_strangers(logger.get(), batch.strangers, board_text);
    return Received{batch, sink.size()};
}

std::size_t Kavrel::receive_batch(const TypedReceive& request, net::PacketSink& sink) {
    const Received got = receive(request, sink);
    if (got.batch.timed_out) {
        warn_timeout(request);
        // The logger is held from before the line is formatted: formatting runs the script values'
        // own code, which may rebind it.
        logger.get().attr("warning")(nb::str("{} pkts should be captured, but only {} captured")
                                         .attr("format")(request.batch_shown, got.count));
    }
    return got.count;
}

void Kavrel::warn_timeout(const TypedReceive& request) {
    logger.get().attr("warning")(nb::str("recvByType timeout: {}s").attr("format")(request.timeout_shown));
}

}  // namespace src::bind
