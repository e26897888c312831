// src.infrastructure.transparent: the relay envelope (Transparent.pack, unpack, CDTP_FLAG), relay
// mode over boards (Transparent), the MAC conversions of the relay look-up, and the bare raw-frame
// endpoint Transit.
//
// The board classes that the device test of Transparent knows (the board base Orrund and the AWG
// driver Balmor) are imported only when a relay object is built, so this module, and the transports
// that load it, import before those modules exist, and no import cycle forms once they do.
#include "bind/common/net_glue.hpp"
#include "bind/common/toolkit.hpp"
#include "bind/common/interpreter_exit.hpp"
#include "core/capture/frames.hpp"
#include "core/capture/packet_socket.hpp"

#include <nanobind/nanobind.h>
#include <nanobind/stl/string.h>

#include <poll.h>

#include <algorithm>
#include <string>
#include <string_view>

namespace nb = nanobind;
namespace capture = src::core::capture;
using src::bind::raise;

namespace {

// The module looks itself up under this path, so relay_mac and enable read QueryTransparent from
// the module's attributes at each call. A script that replaces the attribute changes what they
// ask.
constexpr const char* k_module = "src.infrastructure.transparent";
// The receiving socket sees every frame of the host: room for the frames a script waits for behind
// other traffic.
constexpr int k_receive_queue_bytes = 16 << 20;

// The length travels in a 16-bit field, so 65535 bytes pass and 65536 raise struct.error. Both
// pack and Transit::send call this before they build a frame.
void require_length_field(std::size_t length) {
    if (length > capture::max_length_field) src::bind::raise_struct_error("'H' format requires 0 <= number <= 65535");
}

// ---- MAC conversions ------------------------------------------------------------------------------

nb::str mac_from_bytes(nb::handle bytecodes) {
    // The length is not checked: each byte given becomes one field, and empty input gives empty
    // text.
    if (!src::bind::is_exact_bytes(bytecodes)) src::bind::raise_argument_type("bytecodes", "bytes", bytecodes);
    static constexpr char digits[] = "0123456789abcdef";
    const std::string_view bytes = src::bind::bytes_view(bytecodes);
    std::string text;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // char may be signed. Without this cast a byte such as 0xfe could turn negative, and the
        // shift below would index in front of the digit table.
        const auto byte = static_cast<unsigned char>(bytes[i]);
        if (i) text.push_back(':');
        // The high half comes first: 0x1a gives digits[1] and digits[10], the text "1a".
        text.push_back(digits[byte >> 4]);
        text.push_back(digits[byte & 15]);
    }
    return nb::str(text.c_str(), text.size());
}

// The inverse of mac_from_bytes, but wider in what it takes: fields may have one digit, and their
// number is free. "1:2:3" gives the bytes 1, 2, 3, while an empty text splits into one empty field
// and so raises ValueError.
nb::bytes mac_to_bytes(nb::handle mac) {
    src::bind::require_exact_str(mac, "mac");
    // Python's own int does the parsing, so a field may also carry what int accepts with base 16,
    // such as a sign or a 0x prefix. That is why the range has to be tested on the parsed number
    // and not on the length of the field.
    nb::object parse = src::bind::builtin_attr("int");
    std::string bytes;
    for (nb::handle field : mac.attr("split")(":")) {
        // int(field, 16): an empty or non-hexadecimal field is a ValueError.
        nb::object value = parse(field, 16);
        // Both limits are compared as Python integers, because a field can be longer than a C int
        // can hold. "-1" stops here and "100", which is 256, at the next test; the cast after them
        // sees only 0 to 255.
        if (value < nb::int_(0)) raise(PyExc_OverflowError, "can't convert negative int to unsigned");
        if (nb::int_(255) < value) raise(PyExc_OverflowError, "int too big to convert");
        bytes.push_back(static_cast<char>(nb::cast<int>(value)));
    }
    return nb::bytes(bytes.data(), bytes.size());
}

// The relay's MAC for the board with MAC `dst`, as the configuration names it.
nb::bytes relay_mac(nb::handle dst) {
    // This conversion is also the type check of dst: anything but exact bytes raises before the
    // configuration is asked.
    nb::str board = mac_from_bytes(dst);
    // When the configuration names no relay and answers None, mac_to_bytes refuses it as a
    // non-string, so pack ends in a TypeError and never makes an envelope without a relay address.
    return mac_to_bytes(nb::module_::import_(k_module).attr("QueryTransparent")(board));
}

// ---- the envelope ---------------------------------------------------------------------------------

nb::bytes pack(nb::handle dst, nb::handle src, nb::handle payload, nb::handle timeout, nb::args, nb::kwargs) {
    // The order of these steps decides which error a call with several bad arguments reports:
    // payload, then dst and the relay look-up, then src, the payload length and last the time-out.
    const src::bind::ByteView inner(payload, "payload");
    const nb::bytes relay = relay_mac(dst);
    const src::bind::ByteView own(src, "src");
    require_length_field(inner.view().size());
    // Rounding up keeps a fraction of a second from becoming a shorter wait: 1.2 becomes 2, and 0
    // stays 0. A value that math.ceil cannot handle raises Python's own error.
    nb::object seconds = src::bind::module_attr("math", "ceil")(timeout);
    // math.ceil returns whatever an object's __ceil__ gives, so the result need not be an int. The
    // comparisons and the cast below rely on this test.
    if (!nb::isinstance<nb::int_>(seconds))
        src::bind::raise_type_error("the relay time-out must round up to an int, not " +
                                    src::bind::class_name(seconds));
    // The range is tested while the number is still a Python integer. Casting first would let
    // 65536 wrap to 0 in the 16-bit field.
    if (seconds < nb::int_(0) || nb::int_(65535) < seconds)
        raise(PyExc_OverflowError, "the relay time-out must round up to 0 to 65535 seconds");
    // The relay MAC is passed with its size, because a MAC may contain zero bytes and a C string
    // would end at the first of them.
    const std::string frame =
        capture::relay_envelope(std::string_view(relay.c_str(), relay.size()), own.view(),
                                static_cast<std::uint16_t>(nb::cast<long>(seconds)), inner.view());
    return nb::bytes(frame.data(), frame.size());
}

// Each item is sliced through Python, so any sliceable type works and keeps the type its slice
// has. A 40-byte reply leaves 6 bytes; one no longer than the prefix leaves an empty value. An
// item that cannot be sliced ends the call, and no partial list is returned.
nb::list unpack(nb::handle payload) {
    const nb::slice prefix(nb::int_(capture::relay_prefix_size), nb::none(), nb::none());
    nb::list result;
    for (nb::handle item : payload) {
        nb::object rest = item[prefix];
        result.append(rest);
    }
    return result;
}

// ---- relay mode -----------------------------------------------------------------------------------

// `module.name`, or None when the module does not exist (yet): a board of that kind cannot exist then.
nb::object optional_class(const char* module, const char* name) {
    // The import and the attribute look-up share this block, but only a missing module can lead to
    // None. A module that exists without the class raises AttributeError, which passes through.
    try {
        return nb::module_::import_(module).attr(name);
    } catch (nb::python_error& error) {
        if (!error.matches(PyExc_ModuleNotFoundError)) throw;
        // ModuleNotFoundError also arises when the wanted module exists but one of its own imports
        // is missing. The exception's name tells the two apart: only an exact match with module
        // counts as absent, and all else is thrown on so that a broken installation is not
        // mistaken for "no such boards".
        nb::object missing = nb::getattr(src::bind::error_value(error), "name", nb::none());
        if (missing.is_none() || nb::cast<std::string>(nb::str(missing)) != module) throw;
        return nb::none();
    }
}

// A class that could not be imported is None: nothing is an instance of it.
bool is_instance_of(nb::handle object, nb::handle cls) { return !cls.is_none() && src::bind::is_instance(object, cls); }

// The constructor picks the boards out once; enable and disable then walk that list and set a flag
// on each board's transport. As a context manager it enables on entry and disables on exit. The
// envelope functions are static and use no board list.
class Transparent {
public:
    explicit Transparent(nb::handle device) {
        const nb::object board = optional_class("src.infrastructure.orrund", "Orrund");
        const nb::object driver = optional_class("src.balmor", "Balmor");
        nb::list boards;
        // A driver contributes its handle attribute as it stands, without a test that it is a
        // board. An item that is neither kind is dropped silently. When a class could not be
        // imported, its test is false for every item.
        auto take = [&](nb::handle item) {
            if (is_instance_of(item, board))
                boards.append(item);
            else if (is_instance_of(item, driver))
                boards.append(item.attr("handle"));
        };
        if (is_instance_of(device, board) || is_instance_of(device, driver)) {
            take(device);
        } else if (nb::isinstance<nb::list>(device)) {
            // Only lists, including subclasses, are searched, and only one level deep: a list
            // inside the list is neither board nor driver and is skipped. The loop runs over a
            // snapshot, because the class tests and attribute reads can run Python code that
            // changes the list.
            for (nb::handle item : src::bind::list_snapshot(device)) take(item);
        }
        handles = std::move(boards);
    }

    // Boards that the configuration places behind a relay switch to relay mode. A board without
    // `host_mac` (its transport was chosen by socket type, and relay mode does nothing there) is
    // skipped, so no list is left half switched.
    void enable() {
        // The function is fetched once per call, so all boards of one enable are judged by the
        // same query, and a replacement takes effect at the next call.
        nb::object query = nb::module_::import_(k_module).attr("QueryTransparent");
        // Scripts may edit handles, and the calls below run Python code, so the loop walks a
        // snapshot and not the live list.
        for (nb::handle board : src::bind::list_snapshot(handles.get())) {
            if (!nb::hasattr(board, "host_mac")) continue;
            // The flag is set on the object get_sock returns, not on the board. An answer of None
            // leaves the flag as it was: enable only switches on, and a board already in relay
            // mode stays there.
            if (!query(board.attr("host_mac")).is_none()) nb::setattr(board.attr("get_sock")(), "transparency", nb::bool_(true));
        }
    }

    // Unlike enable, this asks no configuration and does not test for host_mac, so the transport
    // of each listed board gets False, also where enable skipped the board. Earlier values are not
    // remembered: a flag that was True before the scope is False after it. If one get_sock raises,
    // the boards after it keep their flags.
    void disable() {
        for (nb::handle board : src::bind::list_snapshot(handles.get()))
            nb::setattr(board.attr("get_sock")(), "transparency", nb::bool_(false));
    }

    // The boards, a list (read-only as an attribute; a script may change what it holds).
    src::bind::ScriptSlot handles = nb::list();

    // The garbage collector reaches the held Python objects through this visitor, by way of
    // gc_slots. handles is a list that scripts can fill, so it can be part of a reference cycle.
    // Any further Python object stored in the class must be visited here too.
    template <class F>
    void for_each_object(F&& visit) {
        visit(handles);
    }
};

// ---- Transit --------------------------------------------------------------------------------------

class Transit {
public:
    // The name is stored first and checked next, both before a socket is opened, so a wrong type
    // fails without touching the network.
    explicit Transit(nb::handle interface) : net_interface(nb::borrow(interface)) {
        src::bind::require_exact_str(interface, "net_interface");
        const std::string name = nb::cast<std::string>(interface);
        sending_ = capture::open_packet_socket();
        receiving_ = capture::open_packet_socket();
        // Enlarged before the constructor returns, since frames can queue up before the first call
        // of receive.
        capture::enlarge_receive_queue(*receiving_, k_receive_queue_bytes);
        // Only the sending socket is bound. The receiving one stays unbound on purpose of its use:
        // receive reports frames of any interface and names the interface in the sender's address.
        capture::bind_to_interface(*sending_, name);
    }

    void send(nb::handle dst, nb::handle src, nb::handle payload) {
        src::bind::ScriptCall call;
        // All three arguments are viewed before the empty test, so a wrong type is reported even
        // when nothing would be sent.
        const src::bind::ByteView to(dst, "dst"), from(src, "src"), data(payload, "payload");
        // An empty payload is a silent success: no frame leaves, not even a bare header.
        if (data.view().empty()) return;
        require_length_field(data.view().size());
        // The frame is a separate copy in C++ memory, made before the wait object below exists.
        // The send therefore reads no Python buffer that another thread might change meanwhile.
        const std::string frame = capture::plain_frame(to.view(), from.view(), data.view());
        src::bind::ScriptWait unlocked;  // no way back into an interpreter that is exiting
        capture::send_frame(*sending_, reinterpret_cast<const std::uint8_t*>(frame.data()), frame.size());
    }

    // The next frame of any interface, however long it takes (Ctrl-C ends the wait).
    nb::tuple receive() {
        src::bind::ScriptCall call;
        // Declared outside the inner block so that the frame outlives the wait. The Python objects
        // are built only after that block has ended, when the interpreter may be used again.
        capture::ReceivedFrame frame;
        {
            src::bind::ScriptWait unlocked;  // no way back into an interpreter that is exiting
            src::net::Ticker tick = src::bind::exit_safe_signal_ticker();
            // Any result other than ready, such as a passed deadline, just starts another wait, so
            // the caller never sees a time-out. The tick handed to each wait is what lets a signal
            // end it.
            while (receiving_->wait(POLLIN, src::net::deadline_after(1e9), tick) != src::net::Socket::Wait::ready) {
            }
            frame = capture::receive_whole_frame(*receiving_);
        }
        const std::string& bytes = frame.bytes;
        auto part = [&](std::size_t from, std::size_t to) {
            // Both ends are clamped to the frame, so a short frame gives short or empty parts.
            // With 13 bytes the parts hold 12, 1 and 0 bytes: for the last one, from drops from 14
            // to 13 and the length is 13 - 13. Without this clamp the unsigned subtraction would
            // wrap to a huge length.
            from = std::min(from, bytes.size());
            return nb::bytes(bytes.data() + from, std::min(to, bytes.size()) - from);
        };
        const std::string name = capture::interface_name(frame.from.interface_index);
        // The hardware address is passed with its size because it can contain zero bytes.
        nb::tuple address = nb::make_tuple(nb::str(name.c_str()), frame.from.protocol, frame.from.packet_type,
                                           frame.from.hardware_type,
                                           nb::bytes(frame.from.hardware_address.data(), frame.from.hardware_address.size()));
        // The split is by position alone: the two bytes at 12 and 13 stay raw, since they may be a
        // type or a length, and the caller has to interpret them.
        return nb::make_tuple(part(0, 12), part(12, 14), part(14, bytes.size()), address);
    }

    src::bind::ScriptSlot net_interface;

private:
    // Two sockets, so that the bound interface limits sending without limiting what receive can
    // see.
    std::shared_ptr<src::net::Socket> sending_, receiving_;
};

namespace doc {

constexpr const char* module = R"(The relay road: the relay envelope, relay mode over boards, MAC conversions and Transit.

Some boards sit behind a relay that forwards frames between the host and them. `Transparent.pack`
wraps a whole board frame for the relay and `Transparent.unpack` strips the relay's header from
its replies; `Transparent` switches relay mode (the `transparency` flag of a board's transport) on
for the boards the configuration places behind a relay, and off again. `MacFromBytes` and
`MacToBytes` convert between MAC bytes and the ":" text the configuration's `QueryTransparent`
takes and gives. `Transit` is a bare raw-frame endpoint on one interface (Linux packet sockets).)";

// The fields add up to the stated size: 6 + 6 + 2 + 4 + 4 + 2 + 2 + 8 = 34. A change to the layout
// in relay_envelope has to be carried into this text and the one for pack.
constexpr const char* cls = R"(Relay mode over boards, and the relay envelope of raw board frames.

The envelope (`pack`) is the relay's MAC, the own MAC, the length of the carried frame (2 bytes,
big-endian), "CDTP" and four zero bytes, two zero bytes, the time-out in whole seconds (2 bytes),
eight zero bytes, then the board frame: 34 bytes in front of it. The relay's replies carry the
payload 48 bytes into the frame (34 behind the 14 bytes the capture transport strips).)";

constexpr const char* init = R"(Takes the boards of `device`; no error is raised for any device.

Args:
    device: a board (an Orrund), an AWG driver (a Balmor, whose board `handle` is taken), or a
        list of them; other items of a list are skipped, and any other value gives no boards.)";

constexpr const char* handles = "The boards (list of Orrund objects) in the order the device gave them.";

constexpr const char* enable = R"(Switches relay mode on for the boards the configuration places behind a relay.

For each board, QueryTransparent(board.host_mac) is asked; when it names a relay, the `transparency`
flag of the board's transport (board.get_sock()) becomes True. Other boards keep their flag; a
board without `host_mac` (a UDP or RPC transport, where relay mode does nothing) is skipped.

Raises:
    Exception: what the configuration query or a board's get_sock() raises; boards before it
        keep the flag they were given.)";

constexpr const char* disable = R"(Switches relay mode off for every board (their transports' `transparency` becomes False).)";
constexpr const char* enter = R"(Does what enable() does; binds nothing (the scope's value is None).)";
constexpr const char* exit = R"(Does what disable() does; an exception raised inside the scope goes on.)";
constexpr const char* call = R"(Accepts any arguments and does nothing.)";

constexpr const char* pack = R"(The relay envelope around a whole board frame.

The relay's MAC is MacToBytes(QueryTransparent(MacFromBytes(dst))); MACs shorter than 6 bytes are
padded with zero bytes, longer ones cut to 6.

Args:
    dst: the board's MAC, bytes (exactly bytes, 6 bytes).
    src: the own interface's MAC, bytes-like (6 bytes).
    payload: the board frame to carry, bytes-like, at most 65535 bytes.
    timeout: the relay time-out in seconds (int or float), rounded up to whole seconds, 0 to 65535.
    *args: accepted and ignored.
    **kwargs: accepted and ignored.
Returns:
    The envelope, bytes: 34 bytes of header, then `payload`.
Raises:
    TypeError: when `dst` is not bytes, `timeout` is not a number (or does not round up to an
        int), or the configuration names no relay for the board.
    ValueError: when the relay's MAC text has an empty or non-hexadecimal field.
    OverflowError: when a MAC field exceeds ff or the rounded time-out lies outside 0 to 65535.
    struct.error: when `payload` is longer than 65535 bytes.)";

// The 34 here is the text form of relay_prefix_size, which unpack uses. It counts from byte 14 of
// the frame on the wire, so whole frames with their first 14 bytes still in place would be cut too
// early.
constexpr const char* unpack = R"(The payloads of the relay's replies: each item without its first 34 bytes.

Args:
    payload: an iterable of bytes (the frames as the capture transport hands them, from byte 14 on).
Returns:
    A new list of bytes, in order; an item of 34 bytes or fewer becomes b"".
Raises:
    TypeError: when an item cannot be sliced.)";


constexpr const char* mac_from_bytes = R"(MAC bytes as text: two lower-case hexadecimal digits per byte, joined by ":".

Args:
    bytecodes: the MAC, exactly bytes, any length (b"" gives "").
Returns:
    The text, for example "00:1a:2b:3c:4d:5e".
Raises:
    TypeError: when `bytecodes` is not bytes.)";

constexpr const char* mac_to_bytes = R"(A ":"-separated hexadecimal MAC text as bytes, one byte per field.

Args:
    mac: the text, exactly str, fields of either letter case ("1:2:3" gives 3 bytes).
Returns:
    The bytes.
Raises:
    TypeError: when `mac` is not text.
    ValueError: when a field is empty or not hexadecimal.
    OverflowError: when a field exceeds ff.)";

constexpr const char* transit = R"(A bare raw-frame endpoint on one interface, over Linux packet sockets.

It sends plain frames (destination MAC, source MAC, payload length, payload) on its interface and
returns the next frame of any interface and protocol, split at bytes 12 and 14.)";

constexpr const char* transit_init = R"(Opens the sending socket (bound to the interface) and the receiving socket.

Args:
    net_interface: the name of a local network interface, exactly str.
Raises:
    TypeError: when `net_interface` is not text.
    OSError: when a packet socket cannot be opened or bound (no such interface; packet sockets
        need root or CAP_NET_RAW).)";

constexpr const char* net_interface = "The interface name given.";

constexpr const char* transit_send = R"(Sends one plain frame on the interface.

Args:
    dst: the destination MAC, bytes-like (6 bytes; shorter is padded with zero bytes, longer cut).
    src: the source MAC, bytes-like (the same rule).
    payload: the data field, bytes-like, at most 65535 bytes; an empty payload sends nothing.
Raises:
    TypeError: when an argument is not bytes-like.
    struct.error: when `payload` is longer than 65535 bytes.
    OSError: when the socket refuses the frame.)";

constexpr const char* transit_receive = R"(Waits, without a time-out (Ctrl-C ends it), for the next frame of any interface.

The frame is read whole, however long the link lets it be.

Returns:
    (addresses, type, payload, sender): bytes 0 to 11 (destination and source MAC), bytes 12
    and 13 (the type/length field, not converted), bytes 14 to the end, and the sender's link
    address (interface name, protocol, packet type, hardware type, hardware address as bytes).
Raises:
    OSError: when the socket fails.)";

}  // namespace doc

}  // namespace

SRC_MODULE(transparent, m) {
    m.doc() = doc::module;
    src::bind::register_net_errors();
    src::bind::ensure_exit_hook();
    // This copies a reference at import time. relay_mac and enable read the attribute of this
    // module, so rebinding the name in the configuration module later does not reach them, while
    // rebinding it here does.
    m.attr("QueryTransparent") = nb::module_::import_("src.infrastructure.config").attr("QueryTransparent");
    m.attr("ETH_P_ALL") = 3;

    // The none() marks let None reach the functions' own checks, which then choose the error, or,
    // for the constructor, give an empty board list. The enter and exit lambdas return nothing, so
    // Python gets None from both: the scope binds no object, and an exception in its body is not
    // swallowed.
    nb::class_<Transparent>(m, "Transparent", nb::type_slots(src::bind::gc_slots<Transparent>()), doc::cls)
        .def(nb::init<nb::handle>(), nb::arg("device").none(), nb::sig("def __init__(self, device: object) -> None"),
             doc::init)
        .def_ro("handles", &Transparent::handles, nb::sig("def handles(self, /) -> list"), doc::handles)
        .def("enable", &Transparent::enable, doc::enable)
        .def("disable", &Transparent::disable, doc::disable)
        .def("__enter__", [](Transparent& self) { self.enable(); }, doc::enter)
        .def(
            "__exit__", [](Transparent& self, nb::handle, nb::handle, nb::handle) { self.disable(); },
            nb::arg("exc_type").none() = nb::none(), nb::arg("exc_val").none() = nb::none(),
            nb::arg("exc_tb").none() = nb::none(), doc::exit)
        .def("__call__", [](Transparent&, nb::args, nb::kwargs) {}, doc::call)
        .def_static("pack", &pack, nb::arg("dst").none(), nb::arg("src").none(), nb::arg("payload").none(),
                    nb::arg("timeout").none() = 0, nb::arg("args"), nb::arg("kwargs"),
                    nb::sig("def pack(dst: bytes, src: bytes, payload: bytes, timeout: float = 0, *args, **kwargs) "
                            "-> bytes"),
                    doc::pack)
        .def_static("unpack", &unpack, nb::arg("payload").none(),
                    nb::sig("def unpack(payload: typing.Iterable[bytes]) -> list[bytes]"), doc::unpack);
    // Set after the class exists, as a plain class attribute. The size is given explicitly so that
    // zero bytes in the block are kept.
    nb::type<Transparent>().attr("CDTP_FLAG") =
        nb::bytes(reinterpret_cast<const char*>(capture::relay_flag), capture::relay_block_size);

    m.def("MacFromBytes", &mac_from_bytes, nb::arg("bytecodes").none(),
          nb::sig("def MacFromBytes(bytecodes: bytes) -> str"), doc::mac_from_bytes);
    m.def("MacToBytes", &mac_to_bytes, nb::arg("mac").none(), nb::sig("def MacToBytes(mac: str) -> bytes"),
          doc::mac_to_bytes);

    // No garbage collector slots are needed here: the only Python object held is an exact str,
    // which cannot refer back to the endpoint and form a cycle.
    nb::class_<Transit>(m, "Transit", doc::transit)
        .def(nb::init<nb::handle>(), nb::arg("net_interface").none(),
             nb::sig("def __init__(self, net_interface: str) -> None"), doc::transit_init)
        .def_ro("net_interface", &Transit::net_interface, nb::sig("def net_interface(self, /) -> str"),
                doc::net_interface)
        .def("send", &Transit::send, nb::arg("dst").none(), nb::arg("src").none(), nb::arg("payload").none(),
             nb::sig("def send(self, dst: bytes, src: bytes, payload: bytes) -> None"), doc::transit_send)
        .def("receive", &Transit::receive,
             nb::sig("def receive(self) -> tuple[bytes, bytes, bytes, tuple[str, int, int, int, bytes]]"),
             doc::transit_receive);
}
