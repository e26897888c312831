// src.infrastructure.lunder: registers Lunder, the base of the frame transports.
#include "bind/common/toolkit.hpp"
#include "bind/shared/infrastructure/lunder.hpp"

#include <nanobind/nanobind.h>

namespace nb = nanobind;
using src::bind::Lunder;

namespace {

// Adjacent literals are joined with nothing between them, so each line of these doc strings
// carries its own \n; one left out runs two lines together in help().
constexpr const char* k_module_doc =
    "The base of the frame transports.\n\n"
    "Lunder holds what every frame transport (RPC, capture, packet socket) reads: the board's MAC\n"
    "address, the local interface and its own MAC address, the relay flag, the default time-out and\n"
    "the logger. It also re-exports QueryMAC and Mac2Byte of src.infrastructure.netif.";

// Registration with abc.ABC leaves the class's bases and metaclass as they are, so a subclass that
// forgets a transfer operation can still be built and quietly inherits the do-nothing one.
constexpr const char* k_class_doc =
    "Base of the frame transports: board and own MAC, relay flag, time-out, logger.\n\n"
    "Its transfer operations do nothing; a derived transport replaces them. Counts as a subclass of\n"
    "abc.ABC, with no abstract operation.";

// Merrow's own constructor text refers here for timeout, logger and log_level, so a changed option
// or default has to be reworded here to stay true for both.
constexpr const char* k_init_doc =
    "Store the board and interface and look the interface's own MAC address up.\n\n"
    "Args:\n"
    "    dst: the board's MAC address, 6 bytes on every derived transport (stored unchecked).\n"
    "    netif: the local interface's name, as the system's interface list names it.\n"
    "    **kwargs: ``timeout`` (seconds, default 3; None is kept as None), ``logger`` (absent or\n"
    "        None: the logger factory's logger named after the object's class) and ``log_level``\n"
    "        (that logger's level, default \"INFO\"). Other options are left to derived transports.\n"
    "Raises:\n"
    "    ValueError: \"网络设备状态异常\" when the interface has no MAC address (an unknown name, None).";

// Merrow, for one, takes total as its first further argument: send(p, 1) passes the frame on,
// send(p, 0) drops it.
constexpr const char* k_send_doc =
    "Send one payload; the base does nothing.\n\n"
    "Args:\n"
    "    payload: the data field of one frame, bytes; the transport adds its framing.\n"
    "    *args: a derived transport's further arguments.\n"
    "    **kwargs: a derived transport's further options.";

constexpr const char* k_recv_by_type_doc =
    "Receive one payload of a packet type; the base does nothing and returns None.\n\n"
    "Args:\n"
    "    type_len: the packet type, the frame's 16-bit type/length field (the payload length).\n"
    "    timeout: seconds to wait, or None.\n"
    "Returns:\n"
    "    On a derived transport the payload as bytes, or None when nothing came.";

// A caller that unpacks the pair needs a derived transport: Merrow answers ([], 0) when nothing
// came, while the base's None raises TypeError on unpacking.
constexpr const char* k_recv_batch_doc =
    "Receive up to batch_size payloads of a packet type; the base does nothing and returns None.\n\n"
    "Args:\n"
    "    type_len: the packet type, the frame's 16-bit type/length field (the payload length).\n"
    "    batch_size: the number of packets wanted.\n"
    "    timeout: seconds to wait, or None.\n"
    "Returns:\n"
    "    On a derived transport the pair (list of payloads as bytes, count received).";

void bind_scope(nb::class_<Lunder>& cls) {
    // borrow takes a new reference for the returned value, so "with t as x" makes x the very same
    // object. The three arguments of __exit__ are marked none() because Python passes None for
    // each when the block ends without an exception, and nanobind rejects None for a named
    // argument without that mark.
    cls.def("__enter__", [](nb::handle self) { return nb::borrow(self); },
            nb::sig("def __enter__(self) -> Lunder"), "Enter a scope: returns the transport itself.")
        .def("__exit__", [](nb::handle, nb::handle, nb::handle, nb::handle) { return false; },
             nb::arg("exc_type").none(), nb::arg("exc_val").none(), nb::arg("exc_tb").none(),
             "Leave a scope: the base closes nothing, and an exception raised inside the scope goes on "
             "(returns False).");
}

// The signatures given to the getters are only text for help() and stubs: they convert and check
// nothing, so "-> bytes" on dst does not keep another type out.
void bind_construction(nb::class_<Lunder>& cls) {
    using src::bind::any_value;
    // Written out by hand because the constructor wants the Python object itself (v.h) besides the
    // arguments, which nb::init does not hand over. Once one argument is named, nanobind wants a
    // name for each, hence also nb::arg("kwargs").
    cls.def(
           "__init__",
           [](nb::pointer_and_handle<Lunder> v, nb::handle dst, nb::handle netif, nb::kwargs options) {
               // nanobind has already allocated the storage inside the Python object, so the C++
               // object is built in place; a plain new would leave that storage unfilled. If the
               // constructor throws, the object stays uninitialized and its destructor is not run.
               new (v.p) Lunder(v.h, dst, netif, options);
           },
           nb::sig("def __init__(self, dst: bytes, netif: str, **kwargs) -> None"), nb::arg("dst").none(),
           nb::arg("netif").none(), nb::arg("kwargs"), k_init_doc)
        .def_rw("dst", &Lunder::dst, nb::for_getter(nb::sig("def dst(self, /) -> bytes")), any_value(),
                "The board's MAC address, 6 bytes: the frames' destination and the receives' key.")
        .def_rw("netif", &Lunder::netif, nb::for_getter(nb::sig("def netif(self, /) -> str")), any_value(),
                "The local interface's name.")
        .def_rw("src", &Lunder::src, nb::for_getter(nb::sig("def src(self, /) -> bytes")), any_value(),
                "The local interface's own MAC address, 6 bytes: the frames' source.")
        .def_rw("transparency", &Lunder::transparency, nb::for_getter(nb::sig("def transparency(self, /) -> bool")),
                any_value(), "Relay mode: while true the capture transports wrap each frame for the relay.")
        .def_rw("timeout", &Lunder::timeout, nb::for_getter(nb::sig("def timeout(self, /) -> float | None")),
                any_value(), "Seconds a receive given no time-out waits (option ``timeout``, default 3).")
        .def_rw("logger", &Lunder::logger, nb::for_getter(nb::sig("def logger(self, /) -> logging.Logger")),
                any_value(), "The transport's logger.");
}

// The base transfer operations do nothing and answer None, called on an object or on the class
// itself (then the first argument stands in for the object). Instance methods, so a transport
// bound in C++ can replace them with its own.
void bind_transfers(nb::class_<Lunder>& cls) {
    // The handle, args and kwargs parameters take whatever is passed, so the declared signatures
    // are not enforced here: recv_by_type() without a type_len also returns None. The lambdas
    // return void, which Python sees as None.
    cls.def("send", [](nb::handle, nb::args, nb::kwargs) {},
            nb::sig("def send(self, payload: bytes, *args, **kwargs) -> None"), k_send_doc)
        .def("recv_by_type", [](nb::handle, nb::args, nb::kwargs) {},
             nb::sig("def recv_by_type(self, type_len: int, timeout: float | None = None) -> bytes | None"),
             k_recv_by_type_doc)
        .def("recv_batch_by_type", [](nb::handle, nb::args, nb::kwargs) {},
             nb::sig("def recv_batch_by_type(self, type_len: int, batch_size: int, timeout: float | None = None) "
                     "-> tuple[list[bytes], int] | None"),
             k_recv_batch_doc);
}

// open and close go through the object, so a derived transport's scope operations run.
void bind_open_close(nb::class_<Lunder>& cls) {
    // Looking the method up by name on the object also finds overrides written in Python. Whatever
    // __enter__ and __exit__ return is dropped, so open() cannot be chained like the value of a
    // with statement. On a Merrow, close() ends in close_client().
    cls.def("open", [](nb::handle self) { self.attr("__enter__")(); },
            "Enter the transport's scope through its own __enter__; returns None.")
        .def("close", [](nb::handle self) { self.attr("__exit__")(nb::none(), nb::none(), nb::none()); },
             "Leave the transport's scope through its own __exit__(None, None, None); returns None.");
}

}  // namespace

// Modules that derive from Lunder in C++ must import this one first, as merrow does: nanobind
// needs the base type registered before it can create nb::class_<Merrow, Lunder>.
SRC_MODULE(lunder, m) {
    m.doc() = k_module_doc;
    // An import that fails here ends this module's import with the same exception, before the
    // class exists.
    nb::module_ netif = nb::module_::import_("src.infrastructure.netif");
    // Both names are bound once, at import, to the objects netif holds then; replacing
    // netif.QueryMAC later leaves this one unchanged.
    m.attr("QueryMAC") = netif.attr("QueryMAC");
    m.attr("Mac2Byte") = netif.attr("Mac2Byte");
    src::bind::bind_logger_factory(m);

    // dynamic_attr gives instances a __dict__, so scripts can set attributes beyond the bound
    // ones.
    nb::class_<Lunder> cls(m, "Lunder", nb::dynamic_attr(), src::bind::transport_slots<Lunder>(), k_class_doc);
    // The four helpers add to the same class under distinct names. Binding a name a second time
    // would add an overload tried after the first, not replace it.
    bind_scope(cls);
    bind_construction(cls);
    bind_transfers(cls);
    bind_open_close(cls);

    // Lunder counts as an abstract base class for isinstance / issubclass tests against abc.ABC,
    // with no abstract operation: it can be built itself.
    nb::module_::import_("abc").attr("ABC").attr("register")(cls);
}
