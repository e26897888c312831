// src.infrastructure.pellane: Pellane, a small UDP transport for scripts: datagrams to port 5081 of
// one address, single reads of a size the caller chooses. Reads keep only that address's datagrams
// and wait at most their time-out, with the GIL released.
#include "bind/common/net_glue.hpp"
#include "bind/common/toolkit.hpp"
#include "bind/common/interpreter_exit.hpp"
#include "bind/shared/infrastructure/kavrel.hpp"

#include <nanobind/nanobind.h>

namespace nb = nanobind;
namespace net = src::net;

namespace {

// Lets a script exchange UDP datagrams with one peer. The constructor hands the local address and
// port to a UdpPeerSocket and keeps the peer's address and port in two slots that Python sees as
// `ip` and `port`. `send` and `recv` read both slots at each call, so assigning one redirects the
// next operation while the local socket stays as it was bound. Entering or leaving a scope does
// not touch the socket, which lives as long as its object.
constexpr std::uint16_t k_peer_port = 5081;

// The same bound socket and peer as the board's UDP transport, with the caller's read size and
// time-out and no logger of its own.
class Pellane {
public:
    // `send_port` is the local port to bind, despite its name; datagrams go to the port held in
    // `port`. The socket takes the local address first and the port second, the reverse of their
    // order here. Both are handles, so swapping them would still compile.
    Pellane(nb::handle ip_in, nb::handle send_port, nb::handle local_ip)
        : ip(nb::borrow(ip_in)), port(nb::int_(k_peer_port)), udp_(local_ip, send_port, net::UdpOptions{}) {}

    // Script state, read held at every operation.
    src::bind::ScriptSlot ip;
    // Starts as 5081 but is an ordinary slot, so a script can point the transport at another port.
    src::bind::ScriptSlot port;

    // Shows a visitor each Python object the instance holds directly. A script can store any
    // object in these slots, even one that refers back to this transport. A slot added to the
    // class belongs here too, or a reference cycle through it stays hidden from whoever relies on
    // this visit.
    template <class F>
    void for_each_object(F&& visit) {
        visit(ip);
        visit(port);
    }

    void send(nb::handle payload) { udp_.send(ip.get(), port.get(), payload); }

    // Both arguments are converted before the socket is touched, so a bad one raises without using
    // up a datagram. With a size of 4, a 10-byte datagram yields 4 bytes and the count 4, and the
    // other 6 are lost.
    nb::tuple recv(nb::handle size, nb::handle timeout) {
        const std::size_t limit = src::bind::byte_count(size, "size");
        const double wait = src::bind::seconds(timeout);
        // The peer is passed anew each time, so after a script changes `ip` the next read keeps
        // the new address's datagrams. The shared default logger is handed over because the class
        // holds none.
        return udp_.read(ip.get(), port.get(), limit, wait, src::bind::default_logger());
    }

private:
    // Declared last, so it is built after the two slots and destroyed before them.
    src::bind::UdpPeerSocket udp_;
};

constexpr const char* k_module_doc =
    "A small UDP transport for scripts.\n\n"
    "Pellane sends datagrams to UDP port 5081 of one address and reads that address's answers one\n"
    "datagram at a time, of a size the caller chooses. No board class uses it.";

constexpr const char* k_class_doc =
    "UDP datagrams to port 5081 of one address, and single reads of its answers.\n\n"
    "Reads keep only the datagrams of that address (others are dropped and logged at debug level)\n"
    "and wait at most their time-out with the interpreter unlocked. The socket is released with the\n"
    "object; there is no close.";

constexpr const char* k_init_doc =
    "Bind the local address and port the answers come to.\n\n"
    "Args:\n"
    "    ip: the peer's IPv4 address as text (a broadcast address is allowed).\n"
    "    send_port: local UDP port to bind, 0 to 65535 (an int or numeric text).\n"
    "    local_ip: local IPv4 address to bind.\n"
    "    **kwargs: accepted and ignored.\n"
    "Raises:\n"
    "    TypeError: ip or local_ip is not text.\n"
    "    OverflowError: send_port is outside 0 to 65535.\n"
    "    OSError: the address cannot be bound.";

constexpr const char* k_send_doc =
    "Send a payload as one datagram to (ip, 5081).\n\n"
    "Args:\n"
    "    payload: the bytes to send (any bytes-like object), unchanged.\n"
    "    *args: ignored.\n"
    "    **kwargs: ignored.\n"
    "Raises:\n"
    "    TypeError: payload is not bytes-like.\n"
    "    OSError: the socket layer refuses the datagram.";

constexpr const char* k_recv_doc =
    "Read the next datagram from the peer.\n\n"
    "Args:\n"
    "    size: the most bytes to read; the rest of a longer datagram is discarded.\n"
    "    timeout: the longest wait in seconds (default 3).\n"
    "Returns:\n"
    "    (data, length): the bytes read and their count.\n"
    "Raises:\n"
    "    TimeoutError: no datagram came within the time-out (socket.timeout).\n"
    "    ValueError: size or timeout is negative (or timeout is NaN).\n"
    "    TypeError: size is no integer, or timeout no number.";

void bind_construction(nb::class_<Pellane>& cls) {
    // The unnamed `nb::kwargs` accepts further options and drops them, so a call written for a
    // transport with more settings still constructs.
    cls.def(
           "__init__",
           [](Pellane* self, nb::handle ip, nb::handle send_port, nb::handle local_ip, nb::kwargs) {
               new (self) Pellane(ip, send_port, local_ip);
           },
           nb::sig("def __init__(self, ip: str, send_port: int, local_ip: str, **kwargs) -> None"),
           nb::arg("ip").none(), nb::arg("send_port").none(), nb::arg("local_ip").none(), nb::arg("kwargs"),
           k_init_doc)
        .def_rw("ip", &Pellane::ip, nb::for_getter(nb::sig("def ip(self, /) -> str")), src::bind::any_value(),
                "The peer's IPv4 address as text, read at every operation.")
        .def_rw("port", &Pellane::port, nb::for_getter(nb::sig("def port(self, /) -> int")),
                src::bind::any_value(), "The peer's UDP port (5081), read at every operation.");
}

void bind_transfers(nb::class_<Pellane>& cls) {
    // Extra arguments are swallowed: `send(data, 1, timeout=2)` does the same as `send(data)`.
    cls.def("send", [](Pellane& p, nb::handle payload, nb::args, nb::kwargs) { p.send(payload); },
            nb::sig("def send(self, payload: bytes, *args, **kwargs) -> None"), nb::arg("payload").none(),
            nb::arg("args"), nb::arg("kwargs"), k_send_doc)
        // The time-out bounds a wait that would otherwise have none: socket.timeout after it.
        .def("recv", &Pellane::recv, nb::sig("def recv(self, size: int, timeout: float = 3) -> tuple[bytes, int]"),
             nb::arg("size").none(), nb::arg("timeout").none() = 3, k_recv_doc);
}

void bind_scope(nb::class_<Pellane>& cls) {
    // Returning False lets the script's exception go on. As nothing is closed, the transport can
    // still be used after the scope and entered again.
    cls.def("__enter__", [](nb::handle self) { return nb::borrow(self); },
            nb::sig("def __enter__(self) -> Pellane"), "Enter a scope: returns the transport itself.")
        .def("__exit__", [](nb::handle, nb::handle, nb::handle, nb::handle) { return false; },
             nb::arg("exc_type").none(), nb::arg("exc_val").none(), nb::arg("exc_tb").none(),
             "Leave a scope: nothing is closed, and an exception raised inside the scope goes on (returns False).");
}

}  // namespace

// The network errors and the exit hook are set up before the class is created, so no Pellane can
// exist without them.
SRC_MODULE(pellane, m) {
    m.doc() = k_module_doc;
    src::bind::register_net_errors();
    src::bind::ensure_exit_hook();

    nb::class_<Pellane> cls(m, "Pellane", nb::dynamic_attr(), nb::type_slots(src::bind::gc_slots<Pellane>()),
                            k_class_doc);
    bind_construction(cls);
    bind_transfers(cls);
    bind_scope(cls);
}
