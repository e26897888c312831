#include "bind/shared/infrastructure/orrund.hpp"

#include "bind/common/interpreter_exit.hpp"
#include "bind/common/toolkit.hpp"
#include "bind/shared/infrastructure/configuration_checks.hpp"
#include "bind/shared/infrastructure/kavrel.hpp"

#include <cerrno>

namespace src::bind {

namespace {

using configuration::board_key;

constexpr const char* k_module = "src.infrastructure.orrund";
constexpr const char* k_no_netif = "需要配置网络接口mac地址";
constexpr const char* k_no_netif_ip = "需要配置本地网络接口ip地址";
constexpr const char* k_payload_kind = "payload需要为bytes类型";
// Pages a download gathers before it lets go of the GIL to send them.
constexpr std::size_t k_pages_per_group = 256;

// The module binds the configuration queries, the logger factory and Mac2Byte when it loads; the
// constructor looks them up there at call time, so a script or a test may replace one on the module.
nb::object query(const char* name) { return module_attr(k_module, name); }

// options[key] when present; `fallback_error` raised as ValueError when absent.
nb::object option_or_fail(nb::dict& options, const char* key, const std::string& fallback_error) {
    if (!options.contains(key)) raise_value_error(fallback_error);
    return options[key];
}

// The error of a board that has no local interface name: the configuration key it comes from.
std::string no_netif(const std::string& key) {
    return std::string(k_no_netif) + ": configuration key " + key + " is not set, nor the netif option: the "
           "board is reached through that local interface (its name, such as \"eth1\")";
}

// The error of a board on the UDP transport that has no local address: the key it comes from.
std::string no_netif_ip(const std::string& key) {
    return std::string(k_no_netif_ip) + ": configuration key " + key + " is not set, nor the netif_ip option: "
           "a board on the UDP transport binds that local IPv4 address (text such as \"192.0.2.10\")";
}

// A board reached by its MAC address without one: the key, and why this board needs it (the socket
// type read, so that a misspelt one shows).
[[noreturn]] void raise_no_mac(nb::handle name, nb::handle socket_kind, bool v9) {
    const std::string kind = nb::repr(socket_kind).c_str();
    std::string why;
    if (v9)
        why = "a \"v9\" board (socket type " + kind + ") takes its results by the board's MAC address";
    else if (text_equals(socket_kind, "merrow"))
        why = "socket type " + kind + " reaches the board through the RPC transport, by its MAC address";
    else
        why = "socket type " + kind + " is neither \"kavrel\" (UDP) nor \"merrow\" (RPC), so the board is reached "
              "by raw frames on the capture transport, by its MAC address";
    raise_value_error("configuration key " + board_key(name, "mac") + " is not set: " + why +
                      " (text such as \"00:11:22:33:44:55\")");
}

// `assert isinstance(payload, bytes) (exactly), TypeError(...)`
void check_payload(nb::handle payload) {
    if (!is_exact_bytes(payload)) raise_type_assertion(k_payload_kind);
}

// The board's options for the transport it builds: a copy without `netif`, whose value travels as
// the transport's interface argument.
nb::dict transport_options_of(nb::dict& options) {
    nb::dict transport_options = dict_copy(options);
    if (transport_options.contains("netif")) nb::del(transport_options["netif"]);
    return transport_options;
}

// `payloads, count = result`, returned as a new pair.
nb::tuple unpack_pair(nb::handle result) {
    const auto items = unpack(result, 2);
    return nb::make_tuple(items[0], items[1]);
}

}  // namespace

Orrund::Orrund(nb::handle host_in, nb::dict caller_options) {
    // The board's own copy: its `logger` entry never reaches the caller's options.
    nb::dict options = dict_copy(caller_options);

    // Every setting is worked out in a local and then stored: the configuration's queries are script
    // code, which may read or replace what is stored meanwhile.
    const nb::object name = nb::borrow(host_in);
    host = name;
    const nb::object generation = query("QueryOrvaneVersion")();
    configuration::check_generation(generation);
    version = generation;
    const bool rfsoc = text_equals(generation, "v5");

    nb::object channels = query("QueryHostChannels")(name);
    n_channels = truth(channels) ? channels : nb::int_(rfsoc ? 8 : 4);
    nb::object rate = query("QueryHostSamplerate")(name);
    configuration::check_sample_rate(rate, name);
    if (!truth(rate)) rate = nb::float_(rfsoc ? 6.08e9 : 2e9);
    srate = rate;
    // Samples per fabric clock period over the rate: the clock always follows the stored rate.
    clock = nb::int_(rfsoc ? 32 : 8) / rate;

    nb::object board_logger = options.contains("logger") ? nb::object(options["logger"]) : nb::none();
    if (board_logger.is_none()) {
        nb::dict keywords;
        keywords["name"] = name;
        keywords["log_level"] = options.contains("log_level") ? nb::object(options["log_level"]) : nb::str("ERROR");
        LoggerPair pair = call_logger_factory(query("getLogger"), keywords);
        board_logger = pair.logger;
        check_created(pair, host_text());
        options["logger"] = board_logger;
    }
    logger = board_logger;

    nb::object configured_delay = query("QueryHostDelay")(name);
    delay = configured_delay.is_none() ? nb::int_(0) : configured_delay;
    const nb::object socket_kind = query("QueryHostSocketType")(name);
    socket_type = socket_kind;

    if (text_equals(generation, "v9")) {
        // v9 boards always speak UDP; the MAC and interface serve the ADC board's second receiver.
        const nb::object mac = query("QueryHostMac")(name);
        host_mac = mac;
        if (mac.is_none()) raise_no_mac(name, socket_kind, true);
        src_mac_v9 = query("Mac2Byte")(mac);
        nb::object interface = query("GetNetif")();
        if (interface.is_none()) interface = option_or_fail(options, "netif", no_netif("netif"));
        netif = interface;
        nb::object interface_ip = query("GetNetifIP")();
        if (interface_ip.is_none()) interface_ip = option_or_fail(options, "netif_ip", no_netif_ip("netif_ip"));
        netif_ip = interface_ip;
        open_udp(name, interface_ip);
    } else if (text_equals(socket_kind, "kavrel")) {
        const bool own_address = text_equals(generation, "v7");
        nb::object interface_ip = own_address ? query("QueryHostNetIfaceIP")(name) : query("GetNetifIP")();
        if (interface_ip.is_none())
            interface_ip = option_or_fail(options, "netif_ip",
                                          no_netif_ip(own_address ? board_key(name, "netif_ip") : "netif_ip"));
        netif_ip = interface_ip;
        open_udp(name, interface_ip);
    } else if (text_equals(socket_kind, "merrow")) {
        open_rpc(name, options);
    } else {
        open_capture(name, generation, options);
    }
}

void Orrund::open_udp(const nb::object& name, const nb::object& interface_ip) {
    const nb::object address = query("QueryHostIp")(name);
    dst = address;
    const nb::object local_port = query("QueryHostPort")(name);
    port = local_port;
    // No options: the UDP transport keeps its own logger and time-out.
    sock = module_attr("src.infrastructure.kavrel", "Kavrel")(address, local_port, interface_ip);
}

void Orrund::open_rpc(const nb::object& name, nb::dict& options) {
    nb::object mac = query("QueryHostMac")(name);
    if (mac.is_none()) raise_no_mac(name, socket_type.get(), false);
    const nb::object address = query("Mac2Byte")(mac);
    dst = address;
    nb::object interface = query("GetNetif")();
    if (interface.is_none()) interface = option_or_fail(options, "netif", no_netif("netif"));
    netif = interface;

    sock = call_with(module_attr("src.infrastructure.merrow", "Merrow"), nb::make_tuple(address, interface),
                     transport_options_of(options));
}

void Orrund::open_capture(const nb::object& name, const nb::object& generation, nb::dict& options) {
    const nb::object mac = query("QueryHostMac")(name);
    host_mac = mac;
    if (mac.is_none()) raise_no_mac(name, socket_type.get(), false);
    const nb::object address = query("Mac2Byte")(mac);
    dst = address;
    nb::object interface = query("QueryHostNetIface")(name);
    if (!text_equals(generation, "v8")) {
        if (!truth(interface)) interface = query("GetNetif")();
        if (!text_equals(generation, "v5") && interface.is_none())
            interface = option_or_fail(options, "netif", no_netif(board_key(name, "netif") + " (or netif)"));
    }
    netif = interface;

    nb::dict transport_options = transport_options_of(options);
    transport_options["host_mac"] = mac;
    const nb::object transport = call_with(module_attr("src.infrastructure.pendrel", "Pendrel"),
                                           nb::make_tuple(address, interface), transport_options);
    sock = transport;

    // The capture thread runs before the constructor returns; a transport that cannot start is closed.
    TransportGuard guard(*this);
    transport.attr("run")();
    guard.commit();
}

nb::object Orrund::transport() const {
    nb::object link = sock.get();
    if (closed_sock_.is_valid() && closed_sock_.is(link)) raise_os_error(EBADF, "board " + host_text() + " is closed");
    return link;
}

void Orrund::send(nb::handle payload, nb::handle args, nb::handle kwargs) {
    check_payload(payload);
    const nb::object link = transport();  // a closed board is the caller's error, not one to log
    try {
        nb::object method = link.attr(SRC_TEXT("send"));
        nb::object positional = nb::make_tuple(payload);
        if (args.is_valid() && nb::len(args) > 0) positional = positional + args;
        const bool keywords = kwargs.is_valid() && nb::len(kwargs) > 0;
        call_with(method, positional, keywords ? kwargs : nb::handle());
    } catch (nb::python_error& failure) {
        // Interrupts and exits go on; every ordinary error of the transport is only logged.
        if (!failure.matches(PyExc_Exception)) throw;
        log("error", "Send packet to board-" + host_text() + " failed, because of " + text_of(src::bind::error_value(failure)));
    }
}

void Orrund::blindsend(nb::handle payload) {
    check_payload(payload);
    transport().attr(SRC_TEXT("send"))(payload);
}

PageSender::PageSender(const Orrund& board) : transport_(board.transport()) {
    own_ = Kavrel::own(transport_, "send");
    if (own_ == nullptr) send_ = transport_.attr(SRC_TEXT("send"));
}

std::uint8_t* PageSender::next(std::size_t size) {
    if (own_ == nullptr) {
        bytes_.resize(size);
        return bytes_.data();
    }
    const std::size_t begin = bytes_.size();
    bytes_.resize(begin + size);
    sizes_.push_back(size);
    return bytes_.data() + begin;
}

void PageSender::commit() {
    if (own_ == nullptr) {
        send_(nb::bytes(bytes_.data(), bytes_.size()));
        return;
    }
    if (sizes_.size() >= k_pages_per_group) flush();
}

void PageSender::flush() {
    if (own_ == nullptr || sizes_.empty()) return;
    std::vector<net::DatagramView> views(sizes_.size());
    std::size_t offset = 0;
    for (std::size_t i = 0; i < sizes_.size(); ++i) {
        views[i] = net::DatagramView{bytes_.data() + offset, sizes_[i]};
        offset += sizes_[i];
    }
    // The group is done whatever happens (a failed send ends the download); the buffer is reused.
    sizes_.clear();
    try {
        own_->send_all(views.data(), views.size());
    } catch (...) {
        bytes_.clear();
        throw;
    }
    bytes_.clear();
}

void Orrund::expect_reply(nb::handle type_len, nb::handle count, nb::handle receiver) {
    const nb::object target = receiver.is_valid() ? nb::borrow(receiver) : transport();
    nb::object expect = nb::getattr(target, "expect_by_type", nb::none());
    // Nothing is received when no packet is expected.
    if (expect.is_none() || !(count > nb::int_(0))) return;
    nb::object dropped = expect(type_len, count);
    if (truth(dropped))
        logger.get().attr("debug")(nb::str(("Dropped " + text_of(dropped) + " stale packets of type " + text_of(type_len) +
                                      " from board-" + host_text() + " before the request")
                                         .c_str()));
}

nb::object Orrund::recv(nb::handle type_len, nb::handle timeout) {
    return transport().attr("recv_by_type")(type_len, timeout);
}

nb::tuple Orrund::recv_batch(nb::handle type_len, nb::handle batch_size, nb::handle timeout) {
    return unpack_pair(transport().attr("recv_batch_by_type")(type_len, batch_size, timeout));
}

nb::tuple Orrund::recv_send_up(nb::handle payload, nb::handle type_len, nb::handle batch_size, nb::handle timeout,
                               nb::handle total) {
    nb::object method = transport().attr("recv_send");
    nb::dict keywords;
    keywords["payload"] = payload;
    keywords["type_len"] = type_len;
    keywords["batch_size"] = batch_size;
    keywords["timeout"] = timeout;
    keywords["total"] = total;
    return unpack_pair(call_with(method, nb::tuple(), keywords));
}

void Orrund::close() {
    closed_ = true;
    const nb::object link = sock.get();
    closed_sock_ = link;
    link.attr("close")();
}

bool Orrund::setLogLevel(nb::handle log_level) {
    nb::object name = log_level.attr("upper")();
    nb::object number = query("logging").attr("getLevelName")(name);
    if (!nb::isinstance<nb::int_>(number)) raise_value_error("Invalid Log Level: " + text_of(log_level));
    logger.get().attr("setLevel")(number);
    log("info", "Log level successfully updated to: " + text_of(name));
    return true;
}

void Orrund::log(const char* level, const std::string& text) const {
    logger.get().attr(level)(nb::str(text.data(), text.size()));
}

std::string Orrund::host_text() const { return text_of(host.get()); }

TransportGuard::~TransportGuard() {
    // Without the GIL (the unwind of a thread that the interpreter ends) nothing is touched.
    if (committed_ || !holds_gil()) return;
    const nb::object link = board_.sock.get();
    if (!link.is_valid()) return;
    try {
        without_unwind([&] { link.attr("close")(); });
    } catch (...) {
        // The construction's own error is the one the caller needs to see.
    }
}

}  // namespace src::bind
