#include "bind/shared/infrastructure/orrund.hpp"

#include "bind/common/toolkit.hpp"
#include "bind/shared/infrastructure/kavrel.hpp"

#include <cerrno>

namespace src::bind {

namespace {

constexpr const char* k_module = "src.infrastructure.orrund";
constexpr const char* k_unknown_board = "无法识别的设备名：";
constexpr const char* k_no_netif = "需要配置网络接口mac地址";
constexpr const char* k_no_netif_ip = "需要配置本地网络接口ip地址";
constexpr const char* k_payload_kind = "payload需要为bytes类型";
// Pages a download gathers before it lets go of the GIL to send them.
constexpr std::size_t k_pages_per_group = 256;

// The module binds the configuration queries, the logger factory and Mac2Byte when it loads; the
// constructor looks them up there at call time, so a script or a test may replace one on the module.
nb::object query(const char* name) { return module_attr(k_module, name); }

// options[key] when present; `fallback_error` raised as ValueError when absent.
nb::object option_or_fail(nb::dict& options, const char* key, const char* fallback_error) {
    if (!options.contains(key)) raise_value_error(fallback_error);
    return options[key];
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

    host = nb::borrow(host_in);
    version = query("QueryOrvaneVersion")();
    const bool rfsoc = text_equals(version, "v5");

    nb::object channels = query("QueryHostChannels")(host);
    n_channels = truth(channels) ? channels : nb::int_(rfsoc ? 8 : 4);
    nb::object rate = query("QueryHostSamplerate")(host);
    srate = truth(rate) ? rate : nb::float_(rfsoc ? 6.08e9 : 2e9);
    // Samples per fabric clock period over the rate: the clock always follows the stored rate.
    clock = nb::int_(rfsoc ? 32 : 8) / srate;

    logger = options.contains("logger") ? nb::object(options["logger"]) : nb::none();
    if (logger.is_none()) {
        nb::dict keywords;
        keywords["name"] = host;
        keywords["log_level"] = options.contains("log_level") ? nb::object(options["log_level"]) : nb::str("ERROR");
        LoggerPair pair = call_logger_factory(query("getLogger"), keywords);
        logger = pair.logger;
        check_created(pair, host_text());
        options["logger"] = logger;
    }

    nb::object configured_delay = query("QueryHostDelay")(host);
    delay = configured_delay.is_none() ? nb::int_(0) : configured_delay;
    socket_type = query("QueryHostSocketType")(host);

    if (text_equals(version, "v9")) {
        // v9 boards always speak UDP; the MAC and interface serve the ADC board's second receiver.
        host_mac = query("QueryHostMac")(host);
        if (host_mac.is_none()) raise_value_error(k_unknown_board + host_text());
        src_mac_v9 = query("Mac2Byte")(host_mac);
        netif = query("GetNetif")();
        if (netif.is_none()) netif = option_or_fail(options, "netif", k_no_netif);
        netif_ip = query("GetNetifIP")();
        if (netif_ip.is_none()) netif_ip = option_or_fail(options, "netif_ip", k_no_netif_ip);
        open_udp(options);
    } else if (text_equals(socket_type, "kavrel")) {
        netif_ip = text_equals(version, "v7") ? query("QueryHostNetIfaceIP")(host) : query("GetNetifIP")();
        if (netif_ip.is_none()) netif_ip = option_or_fail(options, "netif_ip", k_no_netif_ip);
        open_udp(options);
    } else if (text_equals(socket_type, "merrow")) {
        open_rpc(options);
    } else {
        open_capture(options);
    }
}

void Orrund::open_udp(nb::dict&) {
    dst = query("QueryHostIp")(host);
    port = query("QueryHostPort")(host);
    // No options: the UDP transport keeps its own logger and time-out.
    sock = module_attr("src.infrastructure.kavrel", "Kavrel")(dst, port, netif_ip);
}

void Orrund::open_rpc(nb::dict& options) {
    nb::object mac = query("QueryHostMac")(host);
    if (mac.is_none()) raise_value_error(k_unknown_board + host_text());
    dst = query("Mac2Byte")(mac);
    netif = query("GetNetif")();
    if (netif.is_none()) netif = option_or_fail(options, "netif", k_no_netif);

    sock = call_with(module_attr("src.infrastructure.merrow", "Merrow"), nb::make_tuple(dst, netif),
                     transport_options_of(options));
}

void Orrund::open_capture(nb::dict& options) {
    host_mac = query("QueryHostMac")(host);
    if (host_mac.is_none()) raise_value_error(k_unknown_board + host_text());
    dst = query("Mac2Byte")(host_mac);
    if (text_equals(version, "v8")) {
        netif = query("QueryHostNetIface")(host);
    } else {
        netif = query("QueryHostNetIface")(host);
        if (!truth(netif)) netif = query("GetNetif")();
        if (!text_equals(version, "v5") && netif.is_none()) netif = option_or_fail(options, "netif", k_no_netif);
    }

    nb::dict transport_options = transport_options_of(options);
    transport_options["host_mac"] = host_mac;
    sock = call_with(module_attr("src.infrastructure.pendrel", "Pendrel"), nb::make_tuple(dst, netif), transport_options);

    // The capture thread runs before the constructor returns; a transport that cannot start is closed.
    TransportGuard guard(*this);
    sock.attr("run")();
    guard.commit();
}

const nb::object& Orrund::transport() const {
    if (closed_sock_.is_valid() && sock.is(closed_sock_)) raise_os_error(EBADF, "board " + host_text() + " is closed");
    return sock;
}

void Orrund::send(nb::handle payload, nb::handle args, nb::handle kwargs) {
    check_payload(payload);
    const nb::object& link = transport();  // a closed board is the caller's error, not one to log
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
    nb::object expect = nb::getattr(receiver.is_valid() ? receiver : nb::handle(transport()), "expect_by_type", nb::none());
    // Nothing is received when no packet is expected.
    if (expect.is_none() || !(count > nb::int_(0))) return;
    nb::object dropped = expect(type_len, count);
    if (truth(dropped))
        logger.attr("debug")(nb::str(("Dropped " + text_of(dropped) + " stale packets of type " + text_of(type_len) +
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
    closed_sock_ = sock;
    sock.attr("close")();
}

bool Orrund::setLogLevel(nb::handle log_level) {
    nb::object name = log_level.attr("upper")();
    nb::object number = query("logging").attr("getLevelName")(name);
    if (!nb::isinstance<nb::int_>(number)) raise_value_error("Invalid Log Level: " + text_of(log_level));
    logger.attr("setLevel")(number);
    log("info", "Log level successfully updated to: " + text_of(name));
    return true;
}

void Orrund::log(const char* level, const std::string& text) const {
    logger.attr(level)(nb::str(text.data(), text.size()));
}

std::string Orrund::host_text() const { return text_of(host); }

TransportGuard::~TransportGuard() {
    if (committed_ || !board_.sock.is_valid()) return;
    try {
        board_.sock.attr("close")();
    } catch (...) {
        // The construction's own error is the one the caller needs to see.
    }
}

}  // namespace src::bind
