// src.infrastructure.kelvo: Kelvo, raw Ethernet frames to a board over two Linux packet sockets and
// without a capture thread. Frames go out through a socket bound to the local interface; receives
// read, on the caller's thread, from a second socket that sees every frame of every interface and
// keep the frames that came on the interface, from the board, to this host.
//
// The receive loops run with the GIL released and take it back only now and then for pending signals
// (Ctrl-C); their debug messages (when the logger lets them through) are kept in order and logged
// when the call takes the GIL back.
#include "bind/common/net_glue.hpp"
#include "bind/common/toolkit.hpp"
#include "bind/common/interpreter_exit.hpp"
#include "bind/shared/infrastructure/lunder.hpp"
#include "bind/shared/infrastructure/raw_frames.hpp"
#include "core/capture/frame_desk.hpp"
#include "core/capture/frames.hpp"
#include "core/capture/packet_socket.hpp"

#include <nanobind/nanobind.h>
#include <nanobind/stl/string.h>

#include <poll.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nb = nanobind;
namespace capture = src::core::capture;
namespace net = src::net;
using src::bind::Lunder;
using src::bind::raise;

namespace {

constexpr const char* k_module = "src.infrastructure.kelvo";
// The longest frame a board or its relay sends: the relay's header and block, the board's header
// and a payload as long as the 16-bit length field allows. Every frame is read whole.
constexpr std::size_t k_frame_bytes = capture::relay_prefix_size + capture::header_size + capture::max_length_field;
// The receiving socket sees every frame of the host: room for a board's burst behind other traffic.
constexpr int k_receive_queue_bytes = 64 << 20;

std::string bytes_value(nb::handle value, const char* what) {
    if (!nb::isinstance<nb::bytes>(value))
        src::bind::raise_type_error(std::string(what) + " must be bytes, not " + src::bind::class_name(value));
    return std::string(src::bind::bytes_view(value));
}

// The packet type a receive asks for, as the frames carry it: this module's uto2bBE(type), which a
// script may replace.
std::string wanted_type(nb::handle type) {
    return bytes_value(src::bind::module_attr(k_module, "uto2bBE")(type), "the packet type");
}

// A receive's time-out in seconds; nothing waits without limit.
std::optional<double> seconds_of(nb::handle timeout) {
    if (timeout.is_none()) return std::nullopt;
    const double value = src::bind::float_value(timeout);
    if (std::isnan(value)) raise(PyExc_ValueError, "timeout must be a number");
    if (value < 0) raise(PyExc_ValueError, "timeout must be non-negative");
    return value;
}

// What one receive call reads with: the socket, the connection the frames must belong to, and the
// logger with its debug switch; all taken with the GIL at the start of the call. The logger is held
// for the call: a script thread may replace the transport's logger while the call waits without
// the GIL, and the call still logs to the one it started with.
class Reading {
public:
    // `buffer` holds one frame of the largest size; it is read into under the frame desk's lock.
    Reading(std::shared_ptr<net::Socket> socket, std::string& buffer, nb::object logger, std::string own,
            std::string board, std::string interface, std::optional<std::string> relay)
        : socket_(std::move(socket)),
          buffer_(buffer),
          logger_(std::move(logger)),
          debug_(src::bind::truth(logger_.attr("isEnabledFor")(10))),
          own_(std::move(own)),
          board_(std::move(board)),
          relay_(std::move(relay)) {
        connection_.own = own_;
        connection_.board = board_;
        connection_.interface_index = capture::interface_index(interface);
        connection_.relay = relay_.has_value();
        if (relay_) connection_.relay_mac = *relay_;
    }

    // For the receive that reads the socket: waits until `deadline` for a frame; ends early,
    // nudged, when another thread handed this receive frames.
    net::Socket::Wait wait_until(net::Clock::time_point deadline, int nudge) {
        return socket_->wait(POLLIN, deadline, tick_, nudge);
    }

    // The same for at most `limit` seconds (nothing: without limit).
    net::Socket::Wait wait(const std::optional<double>& limit, int nudge) {
        return wait_until(net::deadline_after(limit ? *limit : 1e9), nudge);
    }

    // The next queued frame, read whole without waiting and checked (nothing when none is queued);
    // a rejected frame is logged at debug level. Under the frame desk's lock: the views of the
    // result are valid until the next read.
    std::optional<capture::FrameCheck> read_queued() {
        const std::optional<std::size_t> size = capture::try_receive_into(*socket_, buffer_.data(), buffer_.size(), from_);
        if (!size) return std::nullopt;
        const std::string_view frame(buffer_.data(), std::min(*size, buffer_.size()));
        capture::FrameCheck check = capture::check_frame(frame, *size, from_.interface_index, connection_);
        switch (check.verdict) {
            case capture::FrameCheck::Verdict::bad_relay_tag:
                debug("Received a bad CDTP packet");
                break;
            case capture::FrameCheck::Verdict::other_interface:
                debug("Received a packet not for the specific interface");
                break;
            case capture::FrameCheck::Verdict::other_connection:
                debug("Received a packet not for this connection");
                break;
            case capture::FrameCheck::Verdict::cut:
                debug("Received a packet too long to read whole, dropped");
                break;
            case capture::FrameCheck::Verdict::accepted:
                break;
        }
        return check;
    }

    net::Ticker& tick() { return tick_; }

    // Without the GIL: kept for flush().
    void debug(const char* message) {
        if (debug_) pending_.push_back(message);
    }

    // With the GIL: logs the debug messages of the call so far.
    void flush() {
        std::vector<const char*> messages;
        messages.swap(pending_);
        for (const char* message : messages) logger_.attr("debug")(message);
    }

private:
    std::shared_ptr<net::Socket> socket_;
    std::string& buffer_;
    nb::object logger_;
    bool debug_;
    std::string own_, board_;
    std::optional<std::string> relay_;
    std::vector<const char*> pending_;
    capture::Connection connection_;
    capture::LinkAddress from_;
    net::Ticker tick_ = src::bind::exit_safe_signal_ticker();
};

class Kelvo : public Lunder {
public:
    Kelvo(nb::handle self, nb::handle dst, nb::handle netif, nb::dict options)
        : Lunder(self, dst, netif, options),
          sending_(open_on_linux()),
          receiving_(capture::open_packet_socket()) {
        capture::enlarge_receive_queue(*receiving_.lease("setsockopt"), k_receive_queue_bytes);
        capture::bind_to_interface(*sending_.lease("bind"), interface());
    }

    void send(nb::handle payload, nb::args args, nb::kwargs kwargs) {
        src::bind::ScriptCall call;
        nb::object frame = src::bind::outgoing_frame(*this, nb::module_::import_(k_module), payload, args, kwargs);
        if (frame.is_none()) return;
        const std::string bytes = bytes_value(frame, "the frame");
        auto socket = sending_.lease("send");
        src::bind::ScriptWait unlocked;  // no way back into an interpreter that is exiting
        capture::send_frame(*socket, reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    }

    // The next frame that no other receive of this transport and no announced reply waits for,
    // waiting at most the transport's time-out: (data field, type bytes), or (None, None) for a
    // frame that is not for this connection and when none came in time.
    nb::tuple recv() {
        src::bind::ScriptCall call;
        const nb::object used = timeout.get();
        const std::optional<double> limit = seconds_of(used);
        Reading reading = start_reading();
        std::optional<capture::FrameDesk::Parcel> accepted;
        {
            src::bind::ScriptWait unlocked;
            capture::FrameDesk::Ticket ticket(desk_);
            const auto deadline = until(net::Clock::now(), limit);
            auto take_handed = [&] {
                std::vector<capture::FrameDesk::Parcel> handed = ticket.take();
                if (!handed.empty()) accepted.emplace(std::move(handed.front()));
                return accepted.has_value();
            };
            for (;;) {
                if (take_handed()) break;
                if (!ticket.reads()) {
                    if (net::Clock::now() > deadline) break;
                    ticket.wait(deadline, reading.tick());
                    continue;
                }
                {
                    auto sorting = ticket.lock();
                    if (const auto check = reading.read_queued()) {
                        if (check->verdict != capture::FrameCheck::Verdict::accepted) break;  // read, and not ours
                        // A frame that another receive or an announced reply waits for goes to it.
                        if (!ticket.hand(check->type, check->data)) {
                            accepted.emplace(capture::FrameDesk::Parcel{std::string(check->type), std::string(check->data)});
                            break;
                        }
                        // Frames for others that never pause do not hold this receive past its time-out.
                        if (net::Clock::now() > deadline) break;
                        continue;
                    }
                }
                if (reading.wait_until(deadline, desk_.nudge()) == net::Socket::Wait::timed_out) {
                    take_handed();
                    break;
                }
            }
        }
        reading.flush();
        if (!accepted) return nb::make_tuple(nb::none(), nb::none());
        return nb::make_tuple(nb::bytes(accepted->data.data(), accepted->data.size()),
                              nb::bytes(accepted->type.data(), accepted->type.size()));
    }

    nb::object recv_by_type(nb::handle pkt_type, nb::handle timeout_given) {
        src::bind::ScriptCall call;
        nb::object used = timeout_given.is_none() ? timeout.get() : nb::borrow(timeout_given);
        const std::string wanted = wanted_type(pkt_type);
        const std::optional<double> limit = seconds_of(used);
        Reading reading = start_reading();
        std::optional<std::string> payload;
        {
            src::bind::ScriptWait unlocked;
            capture::FrameDesk::Ticket ticket(desk_, wanted, 1);
            // The deadline counts from the start of the call; each wait may take the whole time-out.
            const auto start = net::Clock::now();
            while (!limit || elapsed(start) <= *limit) {
                std::vector<capture::FrameDesk::Parcel> handed = ticket.take();
                if (!handed.empty()) {
                    reading.debug("The given type packet is captured");
                    payload.emplace(std::move(handed.front().data));
                    break;
                }
                if (!ticket.reads()) {
                    ticket.wait(until(start, limit), reading.tick());
                    continue;
                }
                if (reading.wait(limit, desk_.nudge()) != net::Socket::Wait::ready) continue;
                auto sorting = ticket.lock();
                const auto check = reading.read_queued();
                if (!check || check->verdict != capture::FrameCheck::Verdict::accepted) continue;
                if (check->type != wanted) {
                    // A frame that another receive of this transport waits for goes to it.
                    if (!ticket.hand(check->type, check->data))
                        reading.debug("The received packet has a wrong packet type, continue");
                    continue;
                }
                ticket.kept();
                reading.debug("The given type packet is captured");
                payload.emplace(check->data);
                break;
            }
            if (!payload) {
                std::vector<capture::FrameDesk::Parcel> handed = ticket.take();
                if (!handed.empty()) payload.emplace(std::move(handed.front().data));
            }
        }
        reading.flush();
        if (!payload) {
            // The logger is held from before the line is formatted: the time-out's own code may rebind it.
            logger.get().attr("warning")(nb::str("recvByType timeout: {}s").format(used));
            return nb::none();
        }
        return nb::bytes(payload->data(), payload->size());
    }

    nb::tuple recv_batch_by_type(nb::handle type_len, nb::handle batch_size, nb::handle timeout_given) {
        src::bind::ScriptCall call;
        nb::object used = timeout_given.is_none() ? timeout.get() : nb::borrow(timeout_given);
        const std::string wanted = wanted_type(type_len);
        const auto size = src::bind::index_value(batch_size);
        if (!size) raise(PyExc_OverflowError, "batch_size is too large");
        if (*size < 1) return nb::make_tuple(nb::list(), 0);  // nothing is wanted
        const std::optional<double> limit = seconds_of(used);
        Reading reading = start_reading();
        std::vector<std::string> payloads;
        bool timed_out = false;
        {
            src::bind::ScriptWait unlocked;
            capture::FrameDesk::Ticket ticket(desk_, wanted, static_cast<std::size_t>(*size));
            // The time-out limits the wait for each accepted frame: it restarts after every one.
            auto start = net::Clock::now();
            while (static_cast<std::int64_t>(payloads.size()) < *size) {
                std::vector<capture::FrameDesk::Parcel> handed = ticket.take();
                if (!handed.empty()) {
                    for (capture::FrameDesk::Parcel& p : handed) payloads.push_back(std::move(p.data));
                    start = net::Clock::now();
                    continue;
                }
                if (limit && elapsed(start) > *limit) {
                    timed_out = true;
                    break;
                }
                if (!ticket.reads()) {
                    ticket.wait(until(start, limit), reading.tick());
                    continue;
                }
                if (reading.wait(limit, desk_.nudge()) != net::Socket::Wait::ready) continue;
                auto sorting = ticket.lock();
                const auto check = reading.read_queued();
                if (!check || check->verdict != capture::FrameCheck::Verdict::accepted) continue;
                if (check->type != wanted) {
                    ticket.hand(check->type, check->data);  // to another receive that waits for it, if any
                    continue;
                }
                ticket.kept();
                payloads.emplace_back(check->data);
                start = net::Clock::now();
            }
        }
        reading.flush();
        // The logger is held from before each line is formatted: the script's values may rebind it.
        if (timed_out) logger.get().attr("warning")(nb::str("recvByType timeout: {}s").format(used));
        if (static_cast<std::int64_t>(payloads.size()) != *size)
            logger.get().attr("warning")(
                nb::str("{} pkts should be captured, but only {} captured").format(batch_size, payloads.size()));
        nb::list result;
        for (const std::string& p : payloads) result.append(nb::bytes(p.data(), p.size()));
        return nb::make_tuple(result, payloads.size());
    }

    // Before a request whose reply is batch_size frames of pkt_type: drops the board's frames of
    // that type already queued that no pending receive waits for (a reply that came late or twice
    // is not the answer to the next request) and returns their count; what arrives from now on is
    // kept for the next receive of that type, also while another receive reads the socket.
    std::size_t expect_by_type(nb::handle pkt_type, nb::handle batch_size) {
        src::bind::ScriptCall call;
        const std::string wanted = wanted_type(pkt_type);
        const std::size_t count = src::bind::byte_count(batch_size, "batch_size");
        Reading reading = start_reading();
        capture::FrameDesk::Drained drained;
        {
            src::bind::ScriptWait unlocked;
            drained = desk_.reserve(wanted, count, [&]() -> std::optional<capture::FrameDesk::Read> {
                const auto check = reading.read_queued();
                if (!check) return std::nullopt;
                return capture::FrameDesk::Read{check->verdict == capture::FrameCheck::Verdict::accepted, check->type,
                                                check->data};
            });
        }
        reading.flush();
        return drained.stale;
    }

    void close() {
        sending_.close();
        receiving_.close();
        desk_.wake_all();
    }

private:
    // The sending socket; on any other system than Linux SystemError("未适配的操作系统:", the system's name).
    static std::shared_ptr<net::Socket> open_on_linux() {
        nb::object system = nb::module_::import_("platform").attr("system")().attr("lower")();
        if (src::bind::text_of(system) != "linux")
            src::bind::raise_instance(nb::handle(PyExc_SystemError)("未适配的操作系统:", system));
        return capture::open_packet_socket();
    }

    static double elapsed(net::Clock::time_point start) {
        return std::chrono::duration<double>(net::Clock::now() - start).count();
    }

    // When a receive that started at `start` gives up (far away without a limit).
    static net::Clock::time_point until(net::Clock::time_point start, const std::optional<double>& limit) {
        if (!limit) return net::deadline_after(1e9);
        return start + std::chrono::duration_cast<net::Clock::duration>(std::chrono::duration<double>(*limit));
    }

    std::string interface() const {
        const nb::object name = netif.get();
        if (!nb::isinstance<nb::str>(name)) src::bind::raise_type_error("netif must be an interface name");
        return nb::cast<std::string>(name);
    }

    Reading start_reading() {
        std::optional<std::string> relay;
        if (relay_mode()) relay = src::bind::relay_mac_of(*this, nb::module_::import_(k_module));
        return Reading(receiving_.lease("recvfrom"), frame_buffer_, logger.get(), own_mac(), board_mac(), interface(),
                       std::move(relay));
    }

    net::SocketSlot sending_, receiving_;
    capture::FrameDesk desk_;  // the receives running at once on receiving_
    // What the receive that reads receiving_ reads a frame into, under desk_'s lock.
    std::string frame_buffer_ = std::string(k_frame_bytes, '\0');
};

}  // namespace

namespace doc {

constexpr const char* module = R"(Kelvo: raw Ethernet frames to a board over two Linux packet sockets.

Frames go out through a packet socket bound to the local interface; receives read, on the caller's
thread and without a capture thread, from a second packet socket that sees every frame of the host,
and keep the frames that came on the interface, from the board, to this host. In relay mode (the
transport's `transparency`) frames go out in the relay envelope of src.infrastructure.transparent
and come back unwrapped. Linux only.)";

constexpr const char* cls = R"(Raw frames to a board over Linux packet sockets, read on the caller's thread.

A plain frame is the board's MAC (`dst`), the own MAC (`src`), the payload length (2 bytes,
big-endian) and the payload. The packet type a receive asks for is that length field.)";

constexpr const char* init = R"(Opens the sending socket (bound to `netif`) and the receiving socket.

Args:
    dst: the board's MAC address, 6 bytes.
    netif: the local interface name, as the system's interface list names it.
    **kwargs: the transport's options: `timeout` (seconds a receive waits when given none,
        default 3), `logger`, `log_level`; others are accepted and ignored.
Raises:
    ValueError: "网络设备状态异常" when the interface has no MAC address.
    SystemError: ("未适配的操作系统:", system name) on any system but Linux.
    OSError: when a packet socket cannot be opened or bound (packet sockets need root or
        CAP_NET_RAW).)";

constexpr const char* send = R"(Sends one payload to the board as one frame.

Args:
    payload: the frame's data field, bytes (or any bytes-like object), 0 to 65535 bytes; an
        empty payload sends nothing.
    *args: relay mode only: the first one is the relay time-out in seconds, handed to
        `Transparent.pack` behind the frame.
    **kwargs: relay mode only: `timeout`, the same relay time-out; handed to `Transparent.pack`.
Raises:
    struct.error: when the payload is longer than 65535 bytes; nothing is sent.
    TypeError: when the payload is not bytes-like, or in relay mode when the configuration
        names no relay for the board or `Transparent.pack` gives no bytes.
    OSError: when the socket refuses the frame.)";

constexpr const char* recv = R"(Reads the next frame of the host, waiting at most the transport's `timeout` seconds.

A frame of the board that another receive of this transport (by type), or a reply announced
with `expect_by_type`, waits for goes to it, and the read goes on; while another receive reads
the socket, recv() gets the board's frames that none of them waits for.

Returns:
    (data field, packet type) as (bytes, 2 bytes) for a frame from the board to this host on
    `netif` (in relay mode: the frame inside a relay envelope, unwrapped); (None, None) for any
    other frame and when none came in time. The rejected frame is logged at debug level.)";

constexpr const char* recv_by_type = R"(Waits for one frame of the board whose type/length field is `pkt_type`.

Frames of other types that another receive of this transport waits for go to that receive (a
recv() waiting meanwhile takes any type); the rest are dropped.

Args:
    pkt_type: the type/length field wanted, 0 to 65535 (the payload length on board frames).
    timeout: seconds the whole call may wait; None: the transport's `timeout`.
Returns:
    The frame's data field (bytes, from byte 14 on; in relay mode from byte 48 on), or None after
    the time-out, which is logged as the warning "recvByType timeout: {}s".
Raises:
    struct.error: when `pkt_type` is not an int from 0 to 65535.
    ValueError: when `timeout` is negative or not a number.)";

constexpr const char* recv_batch_by_type = R"(Waits for `batch_size` frames of the board whose type/length field is `type_len`.

The time-out limits the wait for each frame: it starts again after every frame taken.

Args:
    type_len: the type/length field wanted, 0 to 65535.
    batch_size: the number of frames wanted; below 1 returns ([], 0) at once.
    timeout: seconds to wait for each frame; None: the transport's `timeout`.
Returns:
    (data fields as a list of bytes in order of arrival, their count). A short batch logs the
    warning "{} pkts should be captured, but only {} captured".
Raises:
    struct.error: when `type_len` is not an int from 0 to 65535.
    OverflowError: when `batch_size` does not fit 64 bits.
    ValueError: when `timeout` is negative or not a number.)";

constexpr const char* expect_by_type = R"(Announces a reply before the request that asks for it.

Frames of the board of that type already queued that no pending receive waits for are dropped
(they came late or twice); those that come from now on, up to `batch_size`, are kept for the next
receive of that type, so a reply that comes before its receive starts is not lost.

Args:
    pkt_type: the type/length field of the reply, 0 to 65535.
    batch_size: the number of frames the reply has, at least 0.
Returns:
    The number of stale frames dropped.
Raises:
    struct.error: when `pkt_type` is not an int from 0 to 65535.
    ValueError: when `batch_size` is negative.)";

constexpr const char* close = R"(Closes both sockets; receives that wait end.)";
constexpr const char* enter = R"(Returns the transport itself (it is open from its construction).)";
constexpr const char* exit = R"(Closes the transport; an exception raised inside the scope goes on.

Returns:
    False.)";

}  // namespace doc

SRC_MODULE(kelvo, m) {
    m.doc() = doc::module;
    src::bind::register_net_errors();
    src::bind::ensure_exit_hook();
    nb::module_::import_("src.infrastructure.lunder");
    nb::module_::import_("src.infrastructure.netif");
    nb::module_ relay = nb::module_::import_("src.infrastructure.transparent");
    m.attr("Transparent") = relay.attr("Transparent");
    m.attr("MacFromBytes") = relay.attr("MacFromBytes");
    m.attr("MacToBytes") = relay.attr("MacToBytes");
    m.attr("QueryTransparent") = relay.attr("QueryTransparent");
    m.attr("uto2bBE") = nb::module_::import_("src.infrastructure.transcoding").attr("uto2bBE");

    src::bind::with_inherited_names_hidden(
        nb::class_<Kelvo, Lunder>(m, "Kelvo", src::bind::transport_slots<Kelvo>(), doc::cls))
        .def("__enter__", [](nb::handle self) { return nb::borrow(self); }, nb::sig("def __enter__(self) -> Kelvo"),
             doc::enter)
        .def(
            "__exit__", [](Kelvo& self, nb::handle, nb::handle, nb::handle) { self.close(); return false; },
            nb::arg("exc_type").none(), nb::arg("exc_val").none(), nb::arg("exc_tb").none(), doc::exit)
        .def(
            "__init__",
            [](nb::pointer_and_handle<Kelvo> v, nb::handle dst, nb::handle netif, nb::kwargs options) {
                new (v.p) Kelvo(v.h, dst, netif, options);
            },
            nb::arg("dst").none(), nb::arg("netif").none(), nb::arg("kwargs"),
            nb::sig("def __init__(self, dst: bytes, netif: str, **kwargs) -> None"), doc::init)
        .def("send", &Kelvo::send, nb::arg("payload").none(), nb::arg("args"), nb::arg("kwargs"),
             nb::sig("def send(self, payload: bytes, *args, **kwargs) -> None"), doc::send)
        .def("recv", &Kelvo::recv, nb::sig("def recv(self) -> tuple[bytes | None, bytes | None]"), doc::recv)
        .def("expect_by_type", &Kelvo::expect_by_type, nb::arg("pkt_type").none(), nb::arg("batch_size").none() = 1,
             nb::sig("def expect_by_type(self, pkt_type: int, batch_size: int = 1) -> int"), doc::expect_by_type)
        .def("recv_by_type", &Kelvo::recv_by_type, nb::arg("pkt_type").none(), nb::arg("timeout").none() = nb::none(),
             nb::sig("def recv_by_type(self, pkt_type: int, timeout: float | None = None) -> bytes | None"),
             doc::recv_by_type)
        .def("recv_batch_by_type", &Kelvo::recv_batch_by_type, nb::arg("type_len").none(), nb::arg("batch_size").none(),
             nb::arg("timeout").none() = nb::none(),
             nb::sig("def recv_batch_by_type(self, type_len: int, batch_size: int, timeout: float | None = None) "
                     "-> tuple[list[bytes], int]"),
             doc::recv_batch_by_type)
        .def("close", &Kelvo::close, doc::close);
}
