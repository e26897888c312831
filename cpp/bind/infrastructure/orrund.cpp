// src.infrastructure.orrund: registers Orrund, the base of every board class.
//
// The transport modules are not loaded here: a board loads the one it chooses when it is built.
#include "bind/common/toolkit.hpp"
#include "bind/shared/infrastructure/orrund.hpp"

#include <nanobind/nanobind.h>

namespace nb = nanobind;
using src::bind::Orrund;
using src::bind::raise;

namespace {

// Exposes the C++ class Orrund to Python, adding descriptors, signatures and docstrings around
// methods that are mostly implemented elsewhere in the class. Module initialisation first fills
// the module with imported modules, configuration queries and constants, then creates the class
// and passes it to three binders: one for its fields, one for its scope methods and one for its
// transfers. A board's state sits in members that scripts can read and assign. The transport is
// one of them, `_sock`, and both `get_sock` and `__exit__` read it at each call, so a transport
// put there by a script takes effect from the next call.
constexpr const char* k_module_doc =
    "The base of every board class.\n\n"
    "Orrund reads a board's settings from src.infrastructure.config by board name, picks and builds\n"
    "its one transport (UDP, RPC or capture, by generation and socket type) and sends commands and\n"
    "receives replies through it. The module also binds the configuration queries it calls, the\n"
    "logger factory (``getLogger``), ``Mac2Byte``, ``logging``, ``platform`` and the samples per\n"
    "fabric clock period ``LEGECY_BASE`` (8) and ``RFSOC_BASE`` (32, \"v5\" boards).";

constexpr const char* k_class_doc =
    "One board: its settings from the configuration, its transport, its commands and replies.\n\n"
    "The transport is live from construction (on the capture path its capture thread runs) and stays a\n"
    "plain attribute, ``_sock``, that a script may replace. A field the board's path does not set\n"
    "(``host_mac``, ``src_mac_v9``, ``netif``, ``netif_ip``, ``dst``, ``port``) raises AttributeError.";

// The binding takes these options as a plain `**kwargs` and hands them whole to the constructor,
// so Python's signature shows none of their names. This text is where a script's `help()` finds
// them; an option added to or dropped from the constructor has to be changed here by hand.
constexpr const char* k_init_doc =
    "Read the board's settings and build its transport.\n\n"
    "Generation \"v9\" and socket type \"kavrel\" take the UDP transport (Kavrel), \"merrow\" the RPC\n"
    "transport (Merrow), any other socket type the capture transport (Pendrel).\n\n"
    "Args:\n"
    "    host: the board's name, the key of every per-board configuration query.\n"
    "    **kwargs: ``logger`` (the board's logger; absent: the logger factory's, named after the\n"
    "        board), ``log_level`` (that logger's level, default \"ERROR\"), ``netif`` and ``netif_ip``\n"
    "        (the local interface's name and IPv4 address where the configuration names none). The\n"
    "        RPC and capture transports get the options, with the board's logger.\n"
    "Each configuration value is checked as it is read, before any transport is built: a value that\n"
    "cannot be right raises ValueError naming the key, the value and the unit the key takes.\n\n"
    "Raises:\n"
    "    ValueError: \"无法识别的设备名：\" and the name, from the configuration, for a board it does not\n"
    "        know; a configuration value that cannot be right: ``version`` other than \"v3\" to \"v9\",\n"
    "        ``boards.<host>.samplerate`` other than absent, 0 or a number of at least 1e6 (S/s),\n"
    "        ``boards.<host>.mac`` missing where the board is reached by its MAC (socket type \"merrow\",\n"
    "        any socket type but \"kavrel\", every \"v9\" board); \"需要配置网络接口mac地址\" or\n"
    "        \"需要配置本地网络接口ip地址\" and the configuration key when no interface or local address is\n"
    "        known; \"Problem creating logger for \" and the name when the factory fails.\n"
    "    OSError: the transport cannot be opened (its failures come as raised).";

constexpr const char* k_send_doc =
    "Send a payload through the transport; a failure of the transport is logged, not raised.\n\n"
    "The failure is logged at error level as \"Send packet to board-<host> failed, because of <reason>\".\n\n"
    "Args:\n"
    "    payload: the data field of one packet, exactly bytes.\n"
    "    *args: handed to the transport's send.\n"
    "    **kwargs: handed to the transport's send (the capture transport reads ``timeout``).\n"
    "Raises:\n"
    "    AssertionError: payload is not exactly bytes (carrying TypeError \"payload需要为bytes类型\").\n"
    "    OSError: the board is closed (EBADF).";

constexpr const char* k_blindsend_doc =
    "Send a payload through the transport; its failures reach the caller.\n\n"
    "Args:\n"
    "    payload: the data field of one packet, exactly bytes.\n"
    "Raises:\n"
    "    AssertionError: payload is not exactly bytes (carrying TypeError \"payload需要为bytes类型\").\n"
    "    OSError: the board is closed (EBADF), or the transport's own failure.";

constexpr const char* k_recv_doc =
    "Receive one reply of a packet type: the transport's recv_by_type(type_len, timeout).\n\n"
    "Args:\n"
    "    type_len: the packet type: the datagram length on the UDP transport, the frame's 16-bit\n"
    "        type/length field (the payload length) on the others.\n"
    "    timeout: seconds to wait (default 3).\n"
    "Returns:\n"
    "    The payload as bytes, or None when nothing came in time.\n"
    "Raises:\n"
    "    OSError: the board is closed (EBADF).";

constexpr const char* k_recv_batch_doc =
    "Receive up to batch_size replies of a packet type: the transport's recv_batch_by_type.\n\n"
    "Args:\n"
    "    type_len: the packet type, as for recv.\n"
    "    batch_size: the number of packets wanted.\n"
    "    timeout: seconds to wait (default 3).\n"
    "Returns:\n"
    "    (payloads, count): a new pair of the list of payloads (bytes) and the count received.\n"
    "Raises:\n"
    "    OSError: the board is closed (EBADF).\n"
    "    ValueError, TypeError: the transport's answer is no pair.";

constexpr const char* k_recv_send_up_doc =
    "Register a receive, send a payload and take the reply: the RPC transport's recv_send.\n\n"
    "Args:\n"
    "    payload: the request's data field, bytes.\n"
    "    type_len: the reply's packet type.\n"
    "    batch_size: the number of reply packets wanted.\n"
    "    timeout: the capture time-out in seconds (default 3).\n"
    "    total: handed to the transport's send (1 sends).\n"
    "Returns:\n"
    "    (payloads, count): a new pair of the list of payloads (bytes) and the count received.\n"
    "Raises:\n"
    "    AttributeError: the transport has no recv_send (the UDP and capture transports).\n"
    "    OSError: the board is closed (EBADF).";

constexpr const char* k_close_doc =
    "Close the transport.\n\n"
    "Commands and receives through this board afterwards raise OSError (EBADF) saying the board is\n"
    "closed, until a script puts another transport in ``_sock``.";

constexpr const char* k_set_log_level_doc =
    "Set the board logger's level by name and log the change at info level.\n\n"
    "Args:\n"
    "    log_level: a level name in any case: \"CRITICAL\", \"ERROR\", \"WARNING\", \"INFO\", \"DEBUG\"\n"
    "        or \"NOTSET\" (default \"DEBUG\").\n"
    "Returns:\n"
    "    True.\n"
    "Raises:\n"
    "    ValueError: \"Invalid Log Level: \" and the name, when it names no level.\n"
    "    AttributeError: log_level is not text.";

// A field that some transport paths do not set reads as a missing attribute on the other paths.
template <src::bind::ScriptSlot Orrund::*Field>
nb::object optional_field(nb::handle self, const char* name) {
    // The pointer to member is a template argument, so each optional field gets its own
    // instantiation and reads its own slot straight from the C++ instance behind `self`.
    nb::object value = (nb::inst_ptr<Orrund>(self)->*Field).get();
    // An invalid object means the slot was never filled, which is different from a slot holding
    // None: None is a valid object and is returned as a value. Raising AttributeError keeps the
    // usual Python idioms working, so on a board without a port `hasattr(board, "port")` is False
    // and `getattr(board, "port", None)` gives None.
    if (!value.is_valid()) {
        raise(PyExc_AttributeError, "'" + src::bind::class_name(self) + "' object has no attribute '" + name + "'");
    }
    return value;
}

// Binds one optional slot as a read-write property whose getter goes through optional_field and so
// raises while the slot is empty. `name` serves both as the property's name and in the error text.
// The getter captures only the pointer, not a copy of the characters, so callers must pass text
// that lives as long as the module, as the string literals in bind_fields do.
template <src::bind::ScriptSlot Orrund::*Field>
void def_optional(nb::class_<Orrund>& cls, const char* name, const char* signature, const char* doc) {
    // The setter stores whatever it is given, without a type check, and `.none()` lets None
    // through. Once a script has assigned a value, None included, the field counts as set and
    // reads no longer raise, whichever transport path the board took; nothing bound here empties
    // the slot again.
    cls.def_prop_rw(
        name, [name](nb::handle self) { return optional_field<Field>(self, name); },
        [](nb::handle self, nb::handle value) { nb::inst_ptr<Orrund>(self)->*Field = nb::borrow(value); },
        nb::for_getter(nb::sig(signature)), nb::for_setter(nb::arg("value").none()), doc);
}

// Fills the module's namespace before the class is created. An exception from an import or a
// missing attribute leaves the module initialisation, so `import` fails at once instead of
// yielding a module with some names absent.
void bind_module_attributes(nb::module_& m) {
    nb::module_::import_("src.infrastructure.netif");
    m.attr("logging") = nb::module_::import_("logging");
    m.attr("platform") = nb::module_::import_("platform");
    src::bind::bind_logger_factory(m);
    nb::module_ config = nb::module_::import_("src.infrastructure.config");
    // Each query is looked up once and the same function object is stored under the same name
    // here. The two modules then hold separate references: replacing a query in
    // src.infrastructure.config later does not change the one in this module, and the reverse
    // holds too.
    for (const char* query : {"QueryOrvaneVersion", "QueryHostChannels", "QueryHostSamplerate", "QueryHostPeriod",
                              "QueryHostDelay", "QueryHostSocketType", "QueryHostMac", "GetNetif", "GetNetifIP",
                              "QueryHostNetIfaceIP", "QueryHostNetIface", "QueryHostIp", "QueryHostPort"})
        m.attr(query) = config.attr(query);
    // Python keeps loaded modules in `sys.modules`, so this second import of netif returns the
    // module loaded at the top of the function and does not run it again.
    m.attr("Mac2Byte") = nb::module_::import_("src.infrastructure.netif").attr("Mac2Byte");
    // These are samples per fabric clock period. With the default rates given for `srate` below, 8
    // / 2e9 makes a clock period of 4 ns and 32 / 6.08e9 one of about 5.26 ns.
    m.attr("LEGECY_BASE") = 8;
    m.attr("RFSOC_BASE") = 32;
}

// Binds the fields every board has with def_rw and those that depend on the transport path with
// def_optional. A def_rw assignment stores that one member and nothing else: setting `srate`
// leaves `clock` at its old value, and setting `host` does not read the configuration again. The
// signatures are documentation for the getters and do not restrict what a script may assign.
void bind_fields(nb::class_<Orrund>& cls) {
    using src::bind::any_value;
    cls.def_rw("host", &Orrund::host, nb::for_getter(nb::sig("def host(self, /) -> str")), any_value(),
               "The board's name.")
        .def_rw("version", &Orrund::version, nb::for_getter(nb::sig("def version(self, /) -> str")), any_value(),
                "The firmware generation from the configuration (\"v5\", \"v7\", \"v8\", \"v9\", ...).")
        .def_rw("n_channels", &Orrund::n_channels, nb::for_getter(nb::sig("def n_channels(self, /) -> int")),
                any_value(), "The channel count (configured, else 8 on \"v5\" and 4 on the others).")
        .def_rw("srate", &Orrund::srate, nb::for_getter(nb::sig("def srate(self, /) -> float")), any_value(),
                "The sample rate in samples per second (configured, else 6.08e9 on \"v5\" and 2e9 on the others).")
        .def_rw("clock", &Orrund::clock, nb::for_getter(nb::sig("def clock(self, /) -> float")), any_value(),
                "The fabric clock period in seconds: samples per period (32 on \"v5\", else 8) over srate.")
        .def_rw("logger", &Orrund::logger, nb::for_getter(nb::sig("def logger(self, /) -> logging.Logger")),
                any_value(), "The board's logger.")
        .def_rw("delay", &Orrund::delay, any_value(), "The board delay from the configuration (0 when none).")
        .def_rw("socket_type", &Orrund::socket_type,
                nb::for_getter(nb::sig("def socket_type(self, /) -> str | None")), any_value(),
                "The configured socket type: \"kavrel\" (UDP), \"merrow\" (RPC) or another value (capture).")
        .def_rw("_sock", &Orrund::sock, any_value());
    // Going by the docstrings below, a "v9" board fills all six optional fields, a UDP board
    // `netif_ip`, `dst` and `port`, an RPC board `netif` and `dst`, and a capture board
    // `host_mac`, `netif` and `dst`. A field outside its board's set raises AttributeError until a
    // script assigns it.
    def_optional<&Orrund::host_mac>(cls, "host_mac", "def host_mac(self, /) -> str",
                                    "The board's MAC address as configured (\"v9\" and capture paths).");
    def_optional<&Orrund::src_mac_v9>(cls, "src_mac_v9", "def src_mac_v9(self, /) -> bytes",
                                      "The board's MAC address, 6 bytes (\"v9\" path).");
    def_optional<&Orrund::netif>(cls, "netif", "def netif(self, /) -> str | None",
                                 "The local interface facing the board (\"v9\", RPC and capture paths).");
    def_optional<&Orrund::netif_ip>(cls, "netif_ip", "def netif_ip(self, /) -> str",
                                    "The local IPv4 address the UDP transport binds (\"v9\" and UDP paths).");
    // The value's type follows the kind of address: text for an IPv4 address, bytes for a MAC.
    // Code that handles boards of several paths has to tell the two apart before it formats or
    // compares `dst`.
    def_optional<&Orrund::dst>(cls, "dst", "def dst(self, /) -> str | bytes",
                               "The transport's destination: the board's IPv4 address (\"v9\" and UDP paths) "
                               "or its MAC address, 6 bytes (RPC and capture paths).");
    def_optional<&Orrund::port>(cls, "port", "def port(self, /) -> int | str",
                                "The local UDP port of the board's replies, as configured (\"v9\" and UDP paths).");
}

// Binds the context manager protocol and the explicit ways to open and close. Leaving a scope and
// calling `close` are not interchangeable: `__exit__` leaves the decision to the transport, and
// the UDP transport stays open there, while `close` ends the use of the transport for every kind.
void bind_scope(nb::class_<Orrund>& cls) {
    // Taking a handle and returning a new reference to it gives the script the very object it
    // entered with, including an instance of a Python subclass. `open` below looks `__enter__` up
    // on the Python object, so a subclass's override runs there as well.
    cls.def("__enter__", [](nb::handle self) { return nb::borrow(self); },
            nb::sig("def __enter__(self) -> Orrund"), "Enter the board's scope: returns the board itself.")
        .def(
            "__exit__",
            [](Orrund& self, nb::handle exc_type, nb::handle exc_val, nb::handle exc_tb) {
                // The transport is fetched on leaving, so one that a script swapped in during the
                // scope is the one that gets the call. Its return value is dropped: even a
                // transport whose `__exit__` returns True cannot suppress the script's exception.
                self.sock.get().attr("__exit__")(exc_type, exc_val, exc_tb);
                return false;  // an error raised inside the board's scope goes on to the script
            },
            nb::arg("exc_type").none(), nb::arg("exc_val").none(), nb::arg("exc_tb").none(),
            "Leave the board's scope through the transport's own __exit__ (the RPC and capture transports "
            "close there, the UDP transport does not); an exception raised inside the scope goes on "
            "(returns False).")
        .def("get_sock", [](Orrund& self) { return self.sock.get(); }, nb::sig("def get_sock(self) -> object"),
             "The board's transport (``_sock``).")
        .def("open", [](nb::handle self) { self.attr("__enter__")(); },
             "Enter the board's scope through its own __enter__; the transport is live already. Returns None.")
        .def("close", &Orrund::close, k_close_doc);
}

// Binds the commands and receives. Most parameters are untyped handles, and `nb::sig` only
// supplies the text Python shows, so nanobind checks no types for them; `.none()` also lets None
// pass, and the C++ method has to deal with it. A default is written twice, in the signature text
// and in `nb::arg` (3 for `timeout`, 1 for `total`, "DEBUG" for `log_level`), and again in most
// docstrings. Only the `nb::arg` value takes effect, so the copies must be changed together.
void bind_transfers(nb::class_<Orrund>& cls) {
    // The length is passed explicitly: 5 letters, a comma, a space, 5 letters and an exclamation
    // mark make 13 bytes, without the terminating zero. This calls the C++ `send` directly, not
    // through a Python attribute lookup as `open` does with `__enter__`.
    cls.def("test", [](Orrund& self) { self.send(nb::bytes("hello, world!", 13)); },
            "Send the 13 bytes \"hello, world!\" through send (a failure is logged).")
        .def(
            "send",
            [](Orrund& self, nb::handle payload, nb::args args, nb::kwargs kwargs) { self.send(payload, args, kwargs); },
            nb::sig("def send(self, payload: bytes, *args, **kwargs) -> None"), nb::arg("payload").none(),
            nb::arg("args"), nb::arg("kwargs"), k_send_doc)
        .def("blindsend", &Orrund::blindsend, nb::sig("def blindsend(self, payload: bytes) -> None"),
             nb::arg("payload").none(), k_blindsend_doc)
        .def("recv", &Orrund::recv, nb::sig("def recv(self, type_len: int, timeout: float | None = 3) -> bytes | None"),
             nb::arg("type_len").none(), nb::arg("timeout").none() = 3, k_recv_doc)
        .def("recv_batch", &Orrund::recv_batch,
             nb::sig("def recv_batch(self, type_len: int, batch_size: int, timeout: float | None = 3) "
                     "-> tuple[list[bytes], int]"),
             nb::arg("type_len").none(), nb::arg("batch_size").none(), nb::arg("timeout").none() = 3,
             k_recv_batch_doc)
        .def("recv_send_up", &Orrund::recv_send_up,
             nb::sig("def recv_send_up(self, payload: bytes, type_len: int, batch_size: int, "
                     "timeout: float | None = 3, total: int = 1) -> tuple[list[bytes], int]"),
             nb::arg("payload").none(), nb::arg("type_len").none(), nb::arg("batch_size").none(),
             nb::arg("timeout").none() = 3, nb::arg("total").none() = 1, k_recv_send_up_doc)
        .def("setLogLevel", &Orrund::setLogLevel, nb::sig("def setLogLevel(self, log_level: str = 'DEBUG') -> bool"),
             nb::arg("log_level").none() = "DEBUG", k_set_log_level_doc);
}

}  // namespace

// The module's attributes come first, so a failed import stops the initialisation before any class
// is registered. The three binders need the class object but not one another.
SRC_MODULE(orrund, m) {
    m.doc() = k_module_doc;
    bind_module_attributes(m);

    // `nb::dynamic_attr()` gives each board a `__dict__`, so scripts can attach attributes of
    // their own. The names bound below are properties and take precedence over that dictionary, so
    // assigning to one of them reaches the C++ member.
    nb::class_<Orrund> cls(m, "Orrund", nb::dynamic_attr(), src::bind::board_slots<Orrund>(), k_class_doc);
    // nanobind has already allocated the instance and passes its raw storage, so the constructor
    // must run in place with placement new; an ordinary assignment would work on an object that
    // does not exist yet. Once one parameter is annotated nanobind wants an annotation for all of
    // them, hence the `nb::arg` for `kwargs`.
    cls.def(
        "__init__", [](Orrund* self, nb::handle host, nb::kwargs options) { new (self) Orrund(host, options); },
        nb::sig("def __init__(self, host: str, **kwargs) -> None"), nb::arg("host").none(), nb::arg("kwargs"),
        k_init_doc);
    bind_fields(cls);
    bind_scope(cls);
    bind_transfers(cls);
}
