// src.infrastructure.kavrel: Kavrel, the UDP transport of a board (the class itself is in
// bind/shared/infrastructure/kavrel, where the boards of other modules reach it).
#include "bind/common/net_glue.hpp"
#include "bind/common/toolkit.hpp"
#include "bind/common/interpreter_exit.hpp"
#include "bind/shared/infrastructure/kavrel.hpp"

#include <nanobind/nanobind.h>

namespace nb = nanobind;
using src::bind::Kavrel;

namespace {

// Makes a UDP transport written in C++ usable from Python through nanobind and holds the help
// texts and signatures that scripts see. The module body first sets up what the class relies on,
// then creates the class object and passes it by reference through four helpers, which add scope,
// construction, attributes and transfers to it. The bindings do no socket work of their own: they
// forward to the shared class, so the texts here must change together with its errors, defaults
// and time-out rules. For a request with a reply, the calls go in this order: expect_by_type,
// send, then a receive of the same length.
constexpr const char* k_module_doc =
    "A board's UDP transport.\n\n"
    "Kavrel sends each command payload as one datagram to the board's UDP port 10000 and receives the\n"
    "board's replies on a local port of its own, telling them apart by their length (the packet type).\n"
    "Only the board's own datagrams are kept; receives wait with the interpreter unlocked and answer\n"
    "Ctrl-C.";

// Length is the only mark that tells replies apart, so two kinds of reply with the same number of
// bytes look the same to a receive.
constexpr const char* k_class_doc =
    "UDP transport of one board: datagrams to its port 10000, replies by length.\n\n"
    "A received datagram is one payload, whole; its length in bytes is its packet type. Datagrams from\n"
    "any other sender are dropped (logged at debug level). Receives running at the same time on several\n"
    "threads each get the datagrams of their own length.";

// Because a `timeout` option is ignored here, a different default has to be assigned to the
// attribute after construction, or given to each receive that takes one.
constexpr const char* k_init_doc =
    "Bind the local address and port the board answers to.\n\n"
    "Args:\n"
    "    ip: the board's IPv4 address as text (a broadcast address is allowed).\n"
    "    send_port: local UDP port to bind, 0 to 65535 (an int or numeric text): the source port of\n"
    "        every datagram and the port the board's replies come to.\n"
    "    local_ip: local IPv4 address to bind, the address of the interface facing the board.\n"
    "    **kwargs: ``logger`` (a logger to use; absent or None: the logger factory's \"Kavrel\"\n"
    "        logger) and ``log_level`` (that logger's level, default \"INFO\"). Other options, a\n"
    "        ``timeout`` among them, are ignored: the default time-out is always 3 s.\n"
    "Raises:\n"
    "    TypeError: ip or local_ip is not text.\n"
    "    OverflowError: send_port is outside 0 to 65535.\n"
    "    OSError: the address cannot be bound.";

// With no header added, the board sees exactly the payload's length: 20 bytes given are 20 bytes
// of UDP data. Kelvo, by contrast, puts a 14-byte header in front of its payload.
constexpr const char* k_send_doc =
    "Send a payload as one datagram to (ip, port).\n\n"
    "Args:\n"
    "    payload: the bytes to send (any bytes-like object), unchanged and without a header.\n"
    "    *args: ignored.\n"
    "    **kwargs: ignored.\n"
    "Raises:\n"
    "    TypeError: payload is not bytes-like.\n"
    "    OSError: the socket layer refuses the datagram, or the transport is closed (EBADF).";

// Callers must handle a time-out differently for each receive: this one raises, recv_by_type
// returns None, and recv_batch_by_type returns a short list.
constexpr const char* k_recv_doc =
    "Receive the next datagram from the board, whatever its length.\n\n"
    "Waits at most ``timeout`` seconds.\n\n"
    "Returns:\n"
    "    (payload, length): the whole datagram as bytes and its length in bytes.\n"
    "Raises:\n"
    "    TimeoutError: no datagram came within ``timeout`` seconds (socket.timeout).\n"
    "    OSError: the transport is closed (EBADF).";

constexpr const char* k_recv_by_type_doc =
    "Receive one datagram of the given length from the board.\n\n"
    "Datagrams of other lengths are dropped (one debug line each).\n\n"
    "Args:\n"
    "    type_len: the wanted datagram length in bytes.\n"
    "    timeout: seconds to wait; None uses the attribute ``timeout`` (3 s).\n"
    "Returns:\n"
    "    The payload as bytes, or None when the time-out ran out (logged as the warning\n"
    "    \"recvByType timeout: {}s\").\n"
    "Raises:\n"
    "    ValueError: type_len or timeout is negative (or timeout is NaN).\n"
    "    TypeError: type_len is no integer, or timeout no number.\n"
    "    OSError: the transport is closed (EBADF).";

// The time-out limits each gap, not the whole call. With batch_size 3 and timeout 3, datagrams
// arriving after 2, 4 and 6 seconds fill the batch without a time-out, although the call lasts 6
// seconds.
constexpr const char* k_recv_batch_doc =
    "Receive up to batch_size datagrams of the given length from the board.\n\n"
    "The batch ends when it is full, or when ``timeout`` seconds pass without a datagram of that\n"
    "length (the wait restarts after every one kept). A short batch is logged as two warnings.\n\n"
    "Args:\n"
    "    type_len: the wanted datagram length in bytes.\n"
    "    batch_size: the number of datagrams wanted, at least 1 (up to 10**6 per call serve well).\n"
    "    timeout: seconds to wait for each datagram; None uses the attribute ``timeout`` (3 s).\n"
    "Returns:\n"
    "    (payloads, count): the list of payloads (bytes) in arrival order and its length.\n"
    "Raises:\n"
    "    ValueError: batch_size is 0, or a size or the time-out is negative (or the time-out NaN).\n"
    "    TypeError: a size is no integer, or the time-out no number.\n"
    "    OSError: the transport is closed (EBADF).";

// Without this step, a late 8-byte reply to one request could be taken as the answer to the next
// request that expects 8 bytes, since nothing but the length is compared.
constexpr const char* k_expect_doc =
    "Prepare for a request whose reply is batch_size datagrams of type_len bytes.\n\n"
    "Called before the request is sent: datagrams of that length already queued that no pending\n"
    "receive waits for (a late or repeated reply) are dropped, and what arrives from now on is kept\n"
    "for the next receive of that length, however soon the board answers.\n\n"
    "Args:\n"
    "    type_len: the reply's datagram length in bytes.\n"
    "    batch_size: the number of datagrams of the reply (default 1).\n"
    "Returns:\n"
    "    The number of stale datagrams dropped.\n"
    "Raises:\n"
    "    ValueError: a negative size.\n"
    "    OSError: the transport is closed (EBADF).";

constexpr const char* k_close_doc =
    "Close the socket.\n\n"
    "Sends and receives afterwards raise OSError (EBADF), and so do receives waiting on other threads.";

constexpr const char* k_enter_doc = "Enter a scope: returns the transport itself.";
// Kelvo's scope closes its sockets on leaving; this one does not, so the transport stays usable
// after the block and close() remains a separate call.
constexpr const char* k_exit_doc =
    "Leave a scope: nothing is closed, and an exception raised inside the scope goes on (returns False).";

void bind_scope(nb::class_<Kavrel>& cls) {
    // Python passes three None values to __exit__ when a block ends without an exception. nanobind
    // refuses None unless an argument is marked with none(), so without the marks every normal
    // exit would raise TypeError.
    cls.def("__enter__", [](nb::handle self) { return nb::borrow(self); },
            nb::sig("def __enter__(self) -> Kavrel"), k_enter_doc)
        .def("__exit__", [](nb::handle, nb::handle, nb::handle, nb::handle) { return false; },
             nb::arg("exc_type").none(), nb::arg("exc_val").none(), nb::arg("exc_tb").none(), k_exit_doc);
}

void bind_construction(nb::class_<Kavrel>& cls) {
    // The arguments are plain handles that accept None, so nanobind converts and rejects nothing:
    // a send_port of "9000" reaches the constructor as text, and a wrong value gets the
    // constructor's own error instead of a general signature mismatch.
    cls.def(
        "__init__",
        [](Kavrel* self, nb::handle ip, nb::handle send_port, nb::handle local_ip, nb::kwargs options) {
            // nanobind has already allocated the instance's storage when __init__ runs, so the
            // object is built in place; an ordinary new would leave that storage unconstructed.
            new (self) Kavrel(ip, send_port, local_ip, options);
        },
        nb::sig("def __init__(self, ip: str, send_port: int, local_ip: str, **kwargs) -> None"),
        nb::arg("ip").none(), nb::arg("send_port").none(), nb::arg("local_ip").none(), nb::arg("kwargs"),
        k_init_doc);
}

void bind_attributes(nb::class_<Kavrel>& cls) {
    using src::bind::any_value;
    // for_getter puts the written signature on the read side only; the setter keeps the one
    // nanobind generates. Assignments go straight to the C++ field, with no extra step here.
    cls.def_rw("logger", &Kavrel::logger, nb::for_getter(nb::sig("def logger(self, /) -> logging.Logger")),
               any_value(), "The logger of the receive warnings and debug lines.")
        .def_rw("timeout", &Kavrel::timeout, nb::for_getter(nb::sig("def timeout(self, /) -> float")), any_value(),
                "Seconds a receive given no time-out waits (3).")
        .def_rw("ip", &Kavrel::ip, nb::for_getter(nb::sig("def ip(self, /) -> str")), any_value(),
                "The board's IPv4 address as text, read at every operation.")
        .def_rw("port", &Kavrel::port, nb::for_getter(nb::sig("def port(self, /) -> int")), any_value(),
                "The board's UDP port (10000), read at every operation.");
}

void bind_transfers(nb::class_<Kavrel>& cls) {
    // The extra arguments stop in this lambda: send(b"ab", 5, timeout=1) sends the same as
    // send(b"ab"). Calls written for Kelvo.send, which uses them in relay mode, therefore work
    // here too. For the receives, the default time-out is None rather than 3, so a changed
    // `timeout` attribute counts at the time of the call.
    cls.def("send", [](Kavrel& k, nb::handle payload, nb::args, nb::kwargs) { k.send(payload); },
            nb::sig("def send(self, payload: bytes, *args, **kwargs) -> None"), nb::arg("payload").none(),
            nb::arg("args"), nb::arg("kwargs"), k_send_doc)
        .def("recv", &Kavrel::recv, nb::sig("def recv(self) -> tuple[bytes, int]"), k_recv_doc)
        .def("recv_by_type", &Kavrel::recv_by_type,
             nb::sig("def recv_by_type(self, type_len: int, timeout: float | None = None) -> bytes | None"),
             nb::arg("type_len").none(), nb::arg("timeout").none() = nb::none(), k_recv_by_type_doc)
        .def("recv_batch_by_type", &Kavrel::recv_batch_by_type,
             nb::sig("def recv_batch_by_type(self, type_len: int, batch_size: int, timeout: float | None = None) "
                     "-> tuple[list[bytes], int]"),
             nb::arg("type_len").none(), nb::arg("batch_size").none(), nb::arg("timeout").none() = nb::none(),
             k_recv_batch_doc)
        .def("expect_by_type", &Kavrel::expect_by_type,
             nb::sig("def expect_by_type(self, type_len: int, batch_size: int = 1) -> int"),
             nb::arg("type_len").none(), nb::arg("batch_size").none() = 1, k_expect_doc)
        .def("close", &Kavrel::close, k_close_doc);
}

}  // namespace

SRC_MODULE(kavrel, m) {
    m.doc() = k_module_doc;
    // Nothing is taken from these three modules here, but importing this one loads them too, and a
    // failure in any of them makes this import fail.
    nb::module_::import_("src.infrastructure.lunder");
    nb::module_::import_("src.infrastructure.netif");
    nb::module_::import_("src.infrastructure.transcoding");
    // This and the exit hook come before the class is created, so no transport can exist until
    // both calls have run.
    src::bind::register_net_errors();
    src::bind::ensure_exit_hook();
    src::bind::bind_logger_factory(m);

    // dynamic_attr gives each instance a dictionary for a script's own attributes. An instance can
    // thus become part of a reference cycle, for example through a logger that refers back to it;
    // the collector slots are there for such cycles.
    nb::class_<Kavrel> cls(m, "Kavrel", nb::dynamic_attr(), nb::type_slots(src::bind::gc_slots<Kavrel>()),
                           k_class_doc);
    // The four helpers define separate names on the same class object, so their order among
    // themselves does not matter.
    bind_scope(cls);
    bind_construction(cls);
    bind_attributes(cls);
    bind_transfers(cls);
    // Stays last, so that the class handed over already has its constructor, attributes and
    // methods.
    Kavrel::registered(cls);
}
