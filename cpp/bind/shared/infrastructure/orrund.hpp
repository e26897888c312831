// Orrund: the base of every board class (AWG, ADC, VADE boards).
//
// Registered by src.infrastructure.orrund. A board reads its settings from the configuration by board
// name, chooses one transport (UDP, RPC or capture) and creates it live; every command and reply of the
// board goes through that transport, which stays a plain Python attribute (`_sock`) called through
// Python, so a test or a facade can put another transport in its place.
//
// Board classes of other modules derive in C++ (class Tessik : public Orrund) and bind with
// nb::class_<Tessik, Orrund>(m, "Tessik", src::bind::board_slots<Tessik>()) after importing
// src.infrastructure.orrund. A derived constructor that can fail after the base built the transport
// holds a TransportGuard, so the transport is closed again before the error leaves.
#pragma once

#include "bind/common/api.hpp"
#include "bind/common/gc.hpp"

#include <nanobind/nanobind.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace src::bind {

namespace nb = nanobind;

class SRC_BIND_API Orrund {
public:
    // `options` are the caller's keyword options; the board keeps a copy of its own.
    Orrund(nb::handle host, nb::dict options);
    virtual ~Orrund() = default;
    Orrund(const Orrund&) = delete;
    Orrund& operator=(const Orrund&) = delete;

    // Fields every board has.
    ScriptSlot host, version, n_channels, srate, clock, logger, delay, socket_type;
    // Fields of some transport paths only: an empty object means the board has no such attribute.
    ScriptSlot host_mac, src_mac_v9, netif, netif_ip, dst, port;
    // The board's one transport.
    ScriptSlot sock;

    template <class F>
    void for_each_object(F&& visit) {
        for (ScriptSlot* member : {&host, &version, &n_channels, &srate, &clock, &logger, &delay, &socket_type,
                                   &host_mac, &src_mac_v9, &netif, &netif_ip, &dst, &port, &sock, &closed_sock_})
            visit(*member);
    }

    // Payload check, then the transport's send(payload, *args, **kwargs); a transport failure is
    // logged ("Send packet to board-<host> failed, because of <reason>"), not raised.
    void send(nb::handle payload, nb::handle args = nb::handle(), nb::handle kwargs = nb::handle());
    // Payload check, then the transport's send(payload); failures reach the caller.
    void blindsend(nb::handle payload);
    // Called before sending a request whose reply (`count` packets of `type_len`) the board will
    // wait for, through `receiver` (the board's transport when empty). A transport with
    // expect_by_type drops the packets of that type that came before and that no pending receive
    // waits for (a reply that came after its receive gave up, or came twice: they answer no
    // request of this one), and keeps what comes from now on for the receive, however soon the
    // board answers (the UDP, packet-socket and capture transports); the count dropped is logged at
    // debug level. The RPC transport has no such call: its receive asks the service to capture.
    void expect_reply(nb::handle type_len, nb::handle count, nb::handle receiver = nb::handle());
    void expect_reply(long long type_len, nb::handle count) { expect_reply(nb::int_(type_len), count); }
    // The transport's recv_by_type(type_len, timeout), unchanged: a payload or None.
    nb::object recv(nb::handle type_len, nb::handle timeout);
    // The transport's recv_batch_by_type, as a new pair (payloads, count).
    nb::tuple recv_batch(nb::handle type_len, nb::handle batch_size, nb::handle timeout);
    // The transport's recv_send (RPC transport only), as a new pair (payloads, count).
    nb::tuple recv_send_up(nb::handle payload, nb::handle type_len, nb::handle batch_size, nb::handle timeout,
                           nb::handle total);
    // The transport's close. Later commands and receives through this board raise OSError (EBADF)
    // saying that the board is closed, until a script puts another transport in `_sock`; listeners
    // that run until their board is closed look at closed().
    void close();
    bool closed() const noexcept { return closed_.load(); }
    // The transport every command and receive goes through: the one place that refuses a closed board.
    nb::object transport() const;
    // Level by name ("info", "DEBUG", …); ValueError "Invalid Log Level: <name>" for any other.
    bool setLogLevel(nb::handle log_level);

    // Log one line through the board logger at `level` ("info", "warning", "error").
    void log(const char* level, const std::string& text) const;
    // The board name as text, for messages.
    std::string host_text() const;

private:
    std::atomic<bool> closed_{false};
    ScriptSlot closed_sock_;  // the transport close() closed

    void open_udp(const nb::object& name, const nb::object& interface_ip);
    void open_rpc(const nb::object& name, nb::dict& options);
    void open_capture(const nb::object& name, const nb::object& generation, nb::dict& options);
};

class Kavrel;

// The pages of a download, sent through the board's transport in order. When that transport is the
// package's own UDP transport (Kavrel::own), the pages are gathered and sent many per system call
// with the GIL released; any other transport gets each page as a byte string through its `send`
// (looked up once). A failure reaches the caller after the pages before the failing one went out.
class SRC_BIND_API PageSender {
public:
    explicit PageSender(const Orrund& board);
    PageSender(const PageSender&) = delete;
    PageSender& operator=(const PageSender&) = delete;

    // Room for the next page of `size` bytes, to be written before commit().
    std::uint8_t* next(std::size_t size);
    // The page is written: sent now or with its group.
    void commit();
    // Sends the pages not sent yet; the download is done when this returns.
    void flush();

private:
    nb::object transport_;
    Kavrel* own_ = nullptr;
    nb::object send_;                  // the transport's `send` (any other transport)
    std::vector<std::uint8_t> bytes_;  // the group gathered (own transport), or the page being written
    std::vector<std::size_t> sizes_;
};

// Closes a freshly built board's transport when the rest of a derived constructor fails, then lets
// the error go on (the close's own failure is dropped, so the caller sees the first error).
class SRC_BIND_API TransportGuard {
public:
    explicit TransportGuard(Orrund& board) noexcept : board_(board) {}
    ~TransportGuard();
    TransportGuard(const TransportGuard&) = delete;
    TransportGuard& operator=(const TransportGuard&) = delete;
    void commit() noexcept { committed_ = true; }

private:
    Orrund& board_;
    bool committed_ = false;
};

// Slots for a class bound over Orrund, so the cyclic collector sees what the board holds.
template <class Board>
auto board_slots() {
    return nb::type_slots(gc_slots<Board>());
}

}  // namespace src::bind
