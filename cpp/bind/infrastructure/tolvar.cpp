// src.infrastructure.tolvar: the capture handler of the second capture path, over libpcap.
#include "bind/common/interrupt.hpp"
#include "bind/common/toolkit.hpp"
#include "bind/common/interpreter_exit.hpp"
#include "bind/shared/infrastructure/capture_tasks.hpp"
#include "core/capture/live_capture.hpp"

#include <nanobind/nanobind.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

namespace src::bind::infrastructure {

namespace capture = src::core::capture;

namespace {

constexpr const char* k_doc = R"(The capture handler of the second capture path: one live libpcap device.

Entering the handler's scope opens the device (a device that cannot be opened raises OSError with the
library's text); `run` runs the capture loop on the calling thread and hands every frame to a
callback; `stop` ends the loop from another thread; `send` injects one frame; leaving the scope
stops a running loop, waits for it and closes the device.

The loop reads frames without the interpreter and takes it once per read of the library to call the
callback for each frame of that read. A callback of the package's capture transports (one that
offers `__frame_sink__`) is run natively instead: each frame goes from the library's buffer to its
sink without the interpreter. A frame longer than the snapshot length is handed on as the bytes
captured.

A script may also drive the library itself through the capture-library binding
(src.infrastructure.hollune): `_handle` is the open device's handle (POINTER(pcap_t), None while the
device is not open) and `_callback_wrapper` the handler's per-frame trampoline (a HANDLER_SIGNATURE,
hollune.pcap_handler), which `pcap_loop(handler._handle, limit, handler._callback_wrapper, None)`
calls for every frame: `packet_handler` then hands the frame to the stored callback in the same way.)";

constexpr int k_error_buffer_size = 256;  // the library's PCAP_ERRBUF_SIZE
// Asked of the capture driver's kernel buffer where the platform lets it be set after opening.
constexpr std::int64_t k_kernel_buffer_size = 805306368;
// The user buffer wanted is 2**33 bytes; the library's size parameter is a signed 32-bit integer.
constexpr std::int64_t k_user_buffer_size = std::min<std::int64_t>(std::int64_t{1} << 33, INT_MAX);
// Here the ring buffer is fixed when the device is opened: large enough for board data bursts,
// small enough to open several devices in one process.
constexpr int k_ring_buffer_size = 64 << 20;

// Made when the module loads and held for the life of the process (the classes nest in ours).
nb::handle binding;  // src.infrastructure.hollune
nb::handle handler_exception;
nb::handle callback_not_callable;
nb::handle device_not_open;

// The handler's errors carry no text.
[[noreturn]] void raise_bare(nb::handle exception_class) { raise_instance(exception_class()); }

[[noreturn]] void raise_device_not_open() { raise_bare(device_not_open); }

// A C++ failure of one frame, reported on the error output as the host reports an ignored error.
void report_unraisable(const std::exception& failure, nb::handle where) noexcept {
    try {
        raise(PyExc_RuntimeError, failure.what());
    } catch (nb::python_error& error) {
        src::bind::report_ignored(error, where);
    }
}

// What the library says about one captured frame.
struct PacketHeader {
    std::int64_t ts_sec;
    std::int64_t ts_usec;
    std::uint32_t caplen;
    std::uint32_t len;
};

struct PcapHandlerMyri {
    std::unique_ptr<capture::LiveCapture> device = std::make_unique<capture::LiveCapture>();
    std::string name;  // UTF-8
    // Script state (callback is replaced by every run while a loop on another thread may read it).
    ScriptSlot src_mac;
    int snap_length = 65535;
    int promiscuous = 0;
    int timeout = 100;
    char err_buffer[k_error_buffer_size] = {};
    ScriptSlot callback = nb::none();
    ScriptSlot callback_wrapper;  // HANDLER_SIGNATURE(self.packet_handler): refers back to the handler
    std::atomic<bool> run_flag{false};
    bool opened_once = false;

    template <class F>
    void for_each_object(F&& f) {
        f(src_mac);
        f(callback);
        f(callback_wrapper);
    }
};

int int_argument(nb::handle value, const char* name) {
    require_exact_int(value, name);
    const std::optional<std::int64_t> v = exact_int_value(value);
    if (!v || *v < INT_MIN || *v > INT_MAX)
        raise(PyExc_ValueError, std::string("argument \"") + name + "\" does not fit a 32-bit integer");
    return static_cast<int>(*v);
}

void handler_new(nb::pointer_and_handle<PcapHandlerMyri> self, nb::handle device_name, nb::handle src_mac,
                 nb::handle snap_length, nb::handle promiscuous, nb::handle timeout) {
    require_exact_str(device_name, "device_name");
    std::string utf8 = text_of(device_name);  // UnicodeEncodeError for a lone surrogate
    const int snap = int_argument(snap_length, "snap_length");
    const int promisc = int_argument(promiscuous, "promiscuous");
    const int read_timeout = int_argument(timeout, "timeout");
    // Made once here and held for the handler's life: a C caller may keep its address while it lives.
    nb::object wrapper = nb::getattr(self.h, "HANDLER_SIGNATURE")(nb::getattr(self.h, "packet_handler"));
    auto* h = new (self.p) PcapHandlerMyri;
    h->callback_wrapper = std::move(wrapper);
    h->name = std::move(utf8);
    h->src_mac = nb::borrow(src_mac);
    h->snap_length = snap;
    h->promiscuous = promisc;
    h->timeout = read_timeout;
}

// The methods that hand the handler itself on take it typed (nanobind refuses another object as
// their self with TypeError) and as the object it is.
using HandlerSelf = nb::pointer_and_handle<PcapHandlerMyri>;

nb::handle handler_enter(HandlerSelf handler) {
    PcapHandlerMyri& self = *handler.p;
    if (self.opened_once) raise_bare(PyExc_AssertionError);
    capture::OpenSettings settings;
    settings.snap_length = self.snap_length;
    settings.promiscuous = self.promiscuous != 0;
    settings.timeout_ms = self.timeout;
    settings.buffer_size = k_ring_buffer_size;
    std::string error;
    {
        src::bind::ScriptWait unlocked;
        error = self.device->open(self.name, settings);
    }
    if (!error.empty()) {
        std::memset(self.err_buffer, 0, sizeof self.err_buffer);
        std::memcpy(self.err_buffer, error.data(), std::min(error.size(), sizeof self.err_buffer - 1));
        raise(PyExc_OSError, error);
    }
    self.opened_once = true;
    return handler.h;
}

void handler_exit(PcapHandlerMyri& self, nb::handle, nb::handle, nb::handle) {
    src::bind::ScriptWait unlocked;
    self.device->close();
}

void require_callable(nb::handle callback) {
    if (!nb::isinstance<nb::callable>(callback)) raise_bare(callback_not_callable);
}

// A count of the header record a script's loop hands over (a ctypes pcap_pkthdr, or anything with the
// fields): TypeError or ValueError naming the field for anything but an int of 32 bits.
std::uint32_t header_count(nb::handle record, const char* field) {
    const nb::object value = record.attr(field);
    if (!nb::isinstance<nb::int_>(value))
        raise_type_error(std::string("the header's ") + field + " must be an int, not " + class_name(value));
    const std::optional<std::int64_t> count = index_value(value);
    if (!count || *count < 0 || *count > static_cast<std::int64_t>(UINT32_MAX))
        raise(PyExc_ValueError, std::string("the header's ") + field + " must lie between 0 and 4294967295");
    return static_cast<std::uint32_t>(*count);
}

// The per-frame step of a loop driven through the binding, called by `_callback_wrapper` with the
// library's arguments: the header record's pointer and the frame's bytes. The frame is handed on as
// the bytes captured (`len` of them, or `caplen` when the snapshot length cut the frame): nothing
// beyond `caplen` is read.
void packet_handler(HandlerSelf handler, nb::handle param, nb::handle header, nb::handle pkt_data) {
    const nb::object callback = handler.p->callback.get();  // held: the callback may replace itself
    require_callable(callback);
    nb::object record = header.attr("contents");  // a null header: ValueError
    const std::uint32_t captured = header_count(record, "caplen");
    const std::uint32_t on_the_wire = header_count(record, "len");
    const std::uint32_t size = std::min(captured, on_the_wire);
    nb::object frame = nb::bytes("", 0);
    if (size > 0) {
        if (!truth(pkt_data))
            raise(PyExc_ValueError,
                  "the header gives " + std::to_string(size) + " bytes but the frame pointer is null");
        frame = module_attr("ctypes", "string_at")(pkt_data, size);
    }
    callback(handler.h, param, header, frame);
}

// The open device's handle as the binding's functions take it; None while no device is open.
nb::object handle_pointer(const PcapHandlerMyri& self) {
    pcap* handle = self.device->native_handle();
    if (handle == nullptr) return nb::none();
    return module_attr("ctypes", "cast")(nb::cast(reinterpret_cast<std::uintptr_t>(handle)),
                                         module_attr("ctypes", "POINTER")(binding.attr("pcap_t")));
}

nb::object header_object(const capture::FrameBatch::Frame& f) {
    return nb::cast(PacketHeader{f.ts_sec, f.ts_usec, f.caplen, f.len});
}

// Hands the frames of one read to the callback; the interpreter is held for the whole read. An
// ordinary error of one frame is reported on the error output and the next frame follows. Returns
// false when a signal handler raised (Ctrl-C on the main thread), also inside the callback, or the
// callback raised another interruption (SystemExit): that error then ends the loop.
bool deliver_frames(nb::handle self_handle, PcapHandlerMyri& self, const capture::FrameBatch& batch,
                    std::optional<nb::python_error>& interrupted) {
    for (const auto& frame : batch.frames()) {
        try {
            const nb::object callback = self.callback.get();  // held: the callback may replace itself
            require_callable(callback);
            nb::bytes data(batch.data(frame), frame.caplen);
            callback(self_handle, nb::none(), header_object(frame), data);
        } catch (nb::python_error& e) {
            if (!e.matches(PyExc_Exception)) {
                interrupted.emplace(std::move(e));
                return false;
            }
            src::bind::report_ignored(e, self_handle);
        } catch (const std::exception& e) {
            report_unraisable(e, self_handle);
        }
    }
    try {
        look_for_signals();
    } catch (nb::python_error& e) {
        interrupted.emplace(std::move(e));
        return false;
    }
    return true;
}

// deliver_frames with the GIL taken once for the whole read.
bool deliver_batch(nb::handle self_handle, PcapHandlerMyri& self, const capture::FrameBatch& batch,
                   std::optional<nb::python_error>& interrupted) {
    if (python_closed()) return false;  // no callback while the interpreter exits
    GilTaken locked;
    // A thread that the interpreter ends in the callback parks here, before anything unwinds.
    return without_unwind([&] { return deliver_frames(self_handle, self, batch, interrupted); });
}

void handler_run(HandlerSelf handler, nb::handle callback, nb::handle limit) {
    PcapHandlerMyri& self = *handler.p;
    const nb::handle self_handle = handler.h;
    require_exact_int(limit, "limit");
    const long frames = exact_int_value(limit).value_or(0);  // beyond int64: no limit either
    if (!self.device->is_open()) raise_device_not_open();
    if (self.run_flag.exchange(true)) return;
    self.callback = nb::borrow(callback);

    std::shared_ptr<capture::FrameSink> sink;
    try {
        sink = ::src::bind::capture::native_frame_sink(callback);
    } catch (...) {
        self.run_flag = false;  // no loop started
        throw;
    }
    // The loop holds its own share of the sink: the stored callback may be replaced while it runs.
    if (sink) {
        src::bind::ScriptWait unlocked;
        // A stop that comes before the loop has started clears run_flag, which the loop reads.
        self.device->loop_frames(frames, *sink, &self.run_flag);
        return;
    }
    std::optional<nb::python_error> interrupted;
    {
        src::bind::ScriptWait unlocked;
        self.device->loop(
            frames, [&](const capture::FrameBatch& batch) { return deliver_batch(self_handle, self, batch, interrupted); },
            &self.run_flag);
    }
    if (interrupted) throw std::move(*interrupted);
}

void handler_stop(PcapHandlerMyri& self) {
    if (!self.run_flag.exchange(false)) return;
    if (!self.device->is_open()) raise_device_not_open();
    self.device->break_loop();
}

void handler_send(PcapHandlerMyri& self, nb::handle packet_buffer) {
    if (!nb::isinstance<nb::bytes>(packet_buffer)) raise_argument_type("packet_buffer", "bytes", packet_buffer);
    if (!self.device->is_open()) raise_device_not_open();
    nb::object held = nb::borrow(packet_buffer);  // immutable bytes, kept alive while the library reads them
    const std::string_view bytes = bytes_view(held);
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t length = bytes.size();
    if (length > static_cast<std::size_t>(INT_MAX))
        raise(PyExc_ValueError, "a frame of " + std::to_string(length) + " bytes is too long to send");
    std::string error;
    {
        src::bind::ScriptWait unlocked;
        error = self.device->send(data, length);
    }
    if (!error.empty()) raise(PyExc_OSError, error);
}

// An exception class nested in `cls` as Python nests one: its module, then its qualified name
// (PcapHandlerMyri.<name>), so its repr and tracebacks read src.infrastructure.tolvar.PcapHandlerMyri.<name>
// and pickle and the stub generator find it where it lives. Held for the life of the process, like
// the class that holds it.
nb::handle nested_exception(nb::handle cls, const char* name, nb::handle base, const char* doc) {
    nb::dict body;
    body["__module__"] = "src.infrastructure.tolvar";
    body["__qualname__"] = nb::str((std::string("PcapHandlerMyri.") + name).c_str());
    body["__doc__"] = doc;
    nb::object made = type_of(base)(name, nb::make_tuple(base), body);  // the base's metaclass makes the class
    nb::setattr(cls, name, made);
    return made.release();
}

// Before the package's exit hook closes Python to our threads: a loop ended here returns into its
// script's code. The wait is bounded with the hook's own.
void shutdown_loops() {
    src::bind::ExitBudget budget;
    {
        src::bind::ScriptWait unlocked;
        src::bind::end_capture_loops(budget);
    }
    budget.raise_if_interrupted();
}

namespace doc {

constexpr const char* header = R"(The library's header of one captured frame.

The capture loop of PcapHandlerMyri.run hands one to its callback with every frame: the capture
time (`ts_sec`, `ts_usec`), the bytes captured (`caplen`) and the length on the wire (`len`).)";
constexpr const char* ts_sec = "The capture time: whole seconds since the epoch.";
constexpr const char* ts_usec = "The capture time: microseconds within the second.";
constexpr const char* caplen = "The number of bytes captured (at most the snapshot length).";
constexpr const char* len = "The frame's length on the wire, in bytes.";

constexpr const char* cls = R"(One live capture device of libpcap: open once, capture loop, stop, frame injection.

The callback of a loop is called as callback(handler, param, header, frame) once per frame, on the
loop's thread: `param` is None, `header` a pcap_pkthdr, `frame` the captured bytes from the
destination MAC on. An exception of one frame is reported on the error output and the loop goes
on; Ctrl-C ends the loop with KeyboardInterrupt. The nested exceptions PcapHandlerException,
CallbackIsNotCallable and DeviceIsNotOpen are raised without text.)";

constexpr const char* init = R"(Keeps the device's settings; opens nothing.

Args:
    device_name: the library's name of the capture device, text (handed on in UTF-8).
    src_mac: kept as `_src_mac`; not used.
    snap_length: the bytes captured per frame, an int (32 bits).
    promiscuous: 1 for promiscuous mode, 0 for not, an int.
    timeout: the library's read time-out in ms, an int (32 bits).
Raises:
    TypeError: when `device_name` is not text or a number is not an int.
    ValueError: when a number does not fit 32 bits.)";

constexpr const char* enter = R"(Opens the device; a handler opens once in its life.

Returns:
    The handler itself.
Raises:
    AssertionError: when the handler has been opened before (also after it was closed).
    OSError: when the library cannot open the device (its text, also kept in `_err_buffer`).)";

constexpr const char* exit = R"(Ends a running loop, waits for it and closes the device; an exception of the scope goes on.)";

constexpr const char* run = R"(Runs the capture loop on this thread and hands every frame to `callback`.

Returns at once when a loop has been started and not stopped (the stored callback stays). A
callback of the package's capture transports (one that offers `__frame_sink__`) runs without the
interpreter.

Args:
    callback: called as callback(handler, param, header, frame) per frame; with None (or anything
        not callable) every frame raises CallbackIsNotCallable inside the loop, which goes on.
    limit: the number of frames after which the loop ends; 0 or -1: no limit.
Raises:
    PcapHandlerMyri.DeviceIsNotOpen: when the device is not open.
    TypeError: when `limit` is not an int.
    KeyboardInterrupt: Ctrl-C (or another error that is no Exception) ends the loop with it.)";

constexpr const char* stop = R"(Ends a running loop (from another thread); does nothing when no loop was started.

Raises:
    PcapHandlerMyri.DeviceIsNotOpen: when a loop was started but the device is closed.)";

constexpr const char* send = R"(Injects one whole frame, unchanged.

Args:
    packet_buffer: the frame from its destination MAC on, bytes.
Raises:
    TypeError: when `packet_buffer` is not bytes.
    PcapHandlerMyri.DeviceIsNotOpen: when the device is not open.
    ValueError: when the frame is longer than 2**31 - 1 bytes.
    OSError: when the library refuses the frame.)";

constexpr const char* packet_handler = R"(The per-frame step that `_callback_wrapper` calls for pcap_loop.

Calls callback(handler, param, header, frame) with the frame's captured bytes (at most `caplen`).
`header` points into the library's buffer and is valid during the call only.

Args:
    param: the library's user data, handed on.
    header: POINTER(hollune.pcap_pkthdr) of the frame.
    pkt_data: the frame's bytes, a pointer (POINTER(c_ubyte)).
Raises:
    PcapHandlerMyri.CallbackIsNotCallable: when the stored callback is not callable.
    ValueError: when `header` is null, `pkt_data` is null while the header gives bytes, or the
        header's `caplen` or `len` lies outside 0 to 2**32 - 1.
    TypeError: when the header's `caplen` or `len` is not an int.)";

constexpr const char* handle = "The open device's handle as hollune's functions take it (POINTER(pcap_t)), or None.";
constexpr const char* callback_wrapper = "The per-frame trampoline for pcap_loop (a HANDLER_SIGNATURE), made once per handler.";
constexpr const char* handler_exception = "The base of the capture handler's own errors.";
constexpr const char* callback_not_callable = "The stored callback of a capture loop is not callable.";
constexpr const char* device_not_open = "The capture device is not open.";
constexpr const char* shutdown_loops =
    "Ends every capture loop still running and waits for them, for a bounded time (registered with atexit).";

}  // namespace doc

}  // namespace

SRC_MODULE(tolvar, m) {
    m.doc() = k_doc;
    binding = nb::module_::import_("src.infrastructure.hollune").release();
    m.attr("PCAP_ERRBUF_SIZE") = k_error_buffer_size;
    m.attr("KERNEL_BUFFER_SIZE") = k_kernel_buffer_size;
    m.attr("USER_BUFFER_SIZE") = k_user_buffer_size;

    nb::class_<PacketHeader>(m, "pcap_pkthdr", doc::header)
        .def_ro("ts_sec", &PacketHeader::ts_sec, doc::ts_sec)
        .def_ro("ts_usec", &PacketHeader::ts_usec, doc::ts_usec)
        .def_ro("caplen", &PacketHeader::caplen, doc::caplen)
        .def_ro("len", &PacketHeader::len, doc::len);

    auto cls = nb::class_<PcapHandlerMyri>(m, "PcapHandlerMyri", nb::type_slots(gc_slots<PcapHandlerMyri>()),
                                           doc::cls)
        .def("__init__", &handler_new, nb::arg("device_name").none(), nb::arg("src_mac").none(),
             nb::arg("snap_length") = 65535, nb::arg("promiscuous") = 0, nb::arg("timeout") = 100,
             nb::sig("def __init__(self, device_name: str, src_mac: object, snap_length: int = 65535, "
                     "promiscuous: int = 0, timeout: int = 100) -> None"),
             doc::init)
        .def("__enter__", &handler_enter, nb::sig("def __enter__(self) -> PcapHandlerMyri"), doc::enter)
        .def("__exit__", &handler_exit, nb::arg("exc_type").none(), nb::arg("exc_val").none(),
             nb::arg("exc_tb").none(), doc::exit)
        .def("run", &handler_run, nb::arg("callback").none() = nb::none(), nb::arg("limit") = 0,
             nb::sig("def run(self, callback: typing.Callable[[PcapHandlerMyri, object, object, bytes], object] "
                     "| None = None, limit: int = 0) -> None"),
             doc::run)
        .def("stop", &handler_stop, doc::stop)
        .def("send", &handler_send, nb::arg("packet_buffer"), nb::sig("def send(self, packet_buffer: bytes) -> None"),
             doc::send)
        .def("packet_handler", &packet_handler, nb::arg("param").none(), nb::arg("header").none(),
             nb::arg("pkt_data").none(), doc::packet_handler)
        .def_prop_ro("_handle", &handle_pointer, doc::handle)
        .def_prop_ro("_callback_wrapper", [](const PcapHandlerMyri& h) { return h.callback_wrapper.get(); },
                     doc::callback_wrapper)
        .def_prop_ro("_name", [](const PcapHandlerMyri& h) { return nb::bytes(h.name.data(), h.name.size()); })
        .def_prop_ro("_src_mac", [](const PcapHandlerMyri& h) { return h.src_mac.get(); })
        .def_ro("_snap_length", &PcapHandlerMyri::snap_length)
        .def_ro("_promiscuous", &PcapHandlerMyri::promiscuous)
        .def_ro("_timeout", &PcapHandlerMyri::timeout)
        .def_prop_ro("_err_buffer", [](const PcapHandlerMyri& h) { return nb::bytes(h.err_buffer, sizeof h.err_buffer); })
        .def_prop_ro("_callback", [](const PcapHandlerMyri& h) { return h.callback.get(); })
        .def_prop_ro("_runflag", [](const PcapHandlerMyri& h) { return h.run_flag.load(); });

    cls.attr("HANDLER_SIGNATURE") = binding.attr("pcap_handler");
    handler_exception = nested_exception(cls, "PcapHandlerException", PyExc_Exception, doc::handler_exception);
    callback_not_callable =
        nested_exception(cls, "CallbackIsNotCallable", handler_exception, doc::callback_not_callable);
    device_not_open = nested_exception(cls, "DeviceIsNotOpen", handler_exception, doc::device_not_open);

    // A loop left running by a script ends before the interpreter finalises, so no frame reaches
    // Python code after that.
    m.def("_shutdown_loops", &shutdown_loops, doc::shutdown_loops);
    nb::module_::import_("atexit").attr("register")(m.attr("_shutdown_loops"));
}

}  // namespace src::bind::infrastructure
