// src.infrastructure.gorvel: Gorvel, a TCP client for text commands to a local service on
// 127.0.0.1:5080. Connect, send and receive wait at most `timeout` seconds (socket.timeout after
// it) with the GIL released; send hands over every byte.
#include "bind/common/net_glue.hpp"
#include "bind/common/toolkit.hpp"
#include "bind/common/interpreter_exit.hpp"
#include "core/net/stream.hpp"

#include <nanobind/nanobind.h>

#include <netinet/in.h>
#include <sys/socket.h>

#include <memory>
#include <string>

namespace nb = nanobind;
namespace net = src::net;
using src::bind::ScriptWait;

namespace {

// Holds one TCP connection, made in the constructor, and moves bytes over it for Python callers:
// send writes a whole text, recv_resp does one bounded read, close ends the connection. The calls
// share the script-visible slots and the socket slot, from which each transfer leases the socket
// under its operation's name. Both transfers keep one order: turn Python arguments into plain C++
// values, build the ticker, release the interpreter with ScriptWait, then lease and transfer. Code
// that runs while a ScriptWait is in scope must not touch Python objects.
class Gorvel {
public:
    Gorvel() {
        const nb::object wait_given = nb::int_(3), address = nb::str("127.0.0.1"), service_port = nb::int_(5080);
        // The connection is made from the locals, not the slots. Assigning ip or port later
        // changes only what a script reads back, while a new timeout takes effect at the next
        // transfer.
        timeout = wait_given;
        ip = address;
        port = service_port;
        const net::Endpoint service =
            net::endpoint(src::bind::host_text(address), src::bind::port_number(service_port, "connect"));
        const double wait = src::bind::seconds(wait_given);
        // Locals are destroyed in reverse order, so on return or on an exception `unlocked` goes
        // first, and the ticker and the Python objects above are released with the interpreter
        // held again.
        net::Ticker tick = src::bind::exit_safe_signal_ticker();
        ScriptWait unlocked;
        auto socket = std::make_shared<net::Socket>(AF_INET, SOCK_STREAM);
        socket->set_option(SOL_SOCKET, SO_REUSEADDR, 1);
        // The deadline is fixed once, so the 3 s cover the whole connect.
        net::connect_stream(*socket, service, net::deadline_after(wait), tick);
        // Reached only after a successful connect: a failure above leaves the constructor, and the
        // local pointer drops the socket. Every constructed object therefore has a non-null
        // connection, which the methods dereference unchecked.
        connection = std::make_unique<net::SocketSlot>(std::move(socket));
    }

    // Script state, read held at every call.
    src::bind::ScriptSlot timeout;
    src::bind::ScriptSlot ip;
    src::bind::ScriptSlot port;

    // Visits the members that hold Python objects; a new ScriptSlot member has to be added here
    // too.
    template <class F>
    void for_each_object(F&& visit) {
        visit(timeout);
        visit(ip);
        visit(port);
    }

    void send(nb::handle payload) {
        if (!nb::isinstance<nb::str>(payload))
            src::bind::raise_type_error(std::string("payload must be str, not ") + src::bind::class_name(payload));
        // str.encode itself, so a subclass's own encode plays no part.
        const nb::bytes encoded = nb::borrow<nb::bytes>(src::bind::builtin_attr("str").attr("encode")(payload, "utf-8"));
        const auto* data = static_cast<const std::uint8_t*>(encoded.data());
        // Counts encoded bytes, not characters: "é" is one character but gives size 2.
        const std::size_t size = encoded.size();
        // Passed on as a duration, not a deadline, because it limits each stall. With 3, a service
        // that takes some bytes every 2 s never times out, however long the whole send lasts.
        const double stall = src::bind::seconds(timeout.get());
        net::Ticker tick = src::bind::exit_safe_signal_ticker();
        ScriptWait unlocked;  // `encoded` stays held by this frame
        const auto socket = connection->lease("send");
        net::send_all(*socket, data, size, stall, tick);
    }

    nb::bytes recv_resp(nb::handle size) {
        const std::size_t limit = src::bind::byte_count(size, "size");
        const double wait = src::bind::seconds(timeout.get());
        // Declared outside the block so that it outlives the wait; the block's end takes the
        // interpreter back before the bytes object is built.
        std::string reply;
        {
            net::Ticker tick = src::bind::exit_safe_signal_ticker();
            ScriptWait unlocked;
            const auto socket = connection->lease("recv");
            // A reply may come in pieces: with a limit of 1024 and 10 bytes arrived, the result is
            // those 10, so the caller has to call again for the rest.
            reply = net::receive_some(*socket, limit, net::deadline_after(wait), tick);
        }
        return nb::bytes(reply.data(), reply.size());
    }

    void close() { connection->close(); }

private:
    std::unique_ptr<net::SocketSlot> connection;
};

constexpr const char* k_module_doc =
    "A TCP client for text commands.\n\n"
    "Gorvel connects to a local service on 127.0.0.1:5080, sends texts as UTF-8 and reads the raw\n"
    "reply bytes. No board class uses it.";

constexpr const char* k_class_doc =
    "TCP client of the local service on 127.0.0.1:5080: text commands, raw replies.\n\n"
    "Connect, send and receive each wait at most ``timeout`` seconds with the interpreter unlocked\n"
    "(socket.timeout after it). The connection is made when the object is built and ends with close.";

constexpr const char* k_init_doc =
    "Connect to 127.0.0.1:5080 within 3 s.\n\n"
    "Args:\n"
    "    **kwargs: accepted and ignored.\n"
    "Raises:\n"
    "    ConnectionRefusedError: no service listens on the port.\n"
    "    TimeoutError: the connection was not made within 3 s (socket.timeout).";

constexpr const char* k_send_doc =
    "Send a text command as its UTF-8 bytes, every byte of it.\n\n"
    "Args:\n"
    "    payload: the command text.\n"
    "Raises:\n"
    "    TypeError: payload is not text (bytes are refused too); nothing is sent.\n"
    "    TimeoutError: the service took no byte for ``timeout`` seconds (socket.timeout).\n"
    "    OSError: the connection failed or is closed (EBADF).";

constexpr const char* k_recv_doc =
    "Read the reply bytes that have come, at most size of them.\n\n"
    "Args:\n"
    "    size: the most bytes to read.\n"
    "Returns:\n"
    "    The bytes as they arrived, not decoded; empty bytes once the service closed the connection.\n"
    "Raises:\n"
    "    TimeoutError: nothing came within ``timeout`` seconds (socket.timeout).\n"
    "    ValueError: size is negative.\n"
    "    TypeError: size is no integer.\n"
    "    OSError: the connection failed or is closed (EBADF).";

void bind_scope(nb::class_<Gorvel>& cls) {
    cls.def("__enter__", [](nb::handle self) { return nb::borrow(self); },
            nb::sig("def __enter__(self) -> Gorvel"), "Enter a scope: returns the client itself.")
        .def("__exit__", [](nb::handle, nb::handle, nb::handle, nb::handle) { return false; },
             nb::arg("exc_type").none(), nb::arg("exc_val").none(), nb::arg("exc_tb").none(),
             "Leave a scope: the connection stays open, and an exception raised inside the scope goes on "
             "(returns False).");
}

void bind_construction(nb::class_<Gorvel>& cls) {
    using src::bind::any_value;
    // The new object is built in storage nanobind has already allocated. The keywords are dropped,
    // so Gorvel(port=1) still connects to 5080.
    cls.def("__init__", [](Gorvel* self, nb::kwargs) { new (self) Gorvel(); }, nb::arg("kwargs"), k_init_doc)
        .def_rw("timeout", &Gorvel::timeout, nb::for_getter(nb::sig("def timeout(self, /) -> float")), any_value(),
                "Seconds each send and receive may wait (3); read at every call.")
        .def_rw("ip", &Gorvel::ip, nb::for_getter(nb::sig("def ip(self, /) -> str")), any_value(),
                "The service's address, \"127.0.0.1\" (the connection is made at construction).")
        .def_rw("port", &Gorvel::port, nb::for_getter(nb::sig("def port(self, /) -> int")), any_value(),
                "The service's TCP port, 5080 (the connection is made at construction).");
}

void bind_transfers(nb::class_<Gorvel>& cls) {
    // Allowing None here lets it reach the method, whose own type check then words the TypeError.
    cls.def("send", &Gorvel::send, nb::sig("def send(self, payload: str) -> None"), nb::arg("payload").none(),
            k_send_doc)
        .def("recv_resp", &Gorvel::recv_resp, nb::sig("def recv_resp(self, size: int) -> bytes"),
             nb::arg("size").none(), k_recv_doc)
        .def("close", &Gorvel::close,
             "Close the connection; sends and receives afterwards raise OSError (EBADF).");
}

}  // namespace

SRC_MODULE(gorvel, m) {
    m.doc() = k_module_doc;
    src::bind::register_net_errors();
    src::bind::ensure_exit_hook();

    // The slots can hold arbitrary objects, so a script can build a cycle such as g.timeout = g;
    // the type therefore takes part in garbage collection.
    nb::class_<Gorvel> cls(m, "Gorvel", nb::dynamic_attr(), nb::type_slots(src::bind::gc_slots<Gorvel>()),
                           k_class_doc);
    bind_scope(cls);
    bind_construction(cls);
    bind_transfers(cls);
}
