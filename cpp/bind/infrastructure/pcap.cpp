// src.infrastructure.pcap: the capture handler that the capture transport drives, a small layer
// over libpcap (core/capture/live_capture). Entering its scope opens the device; run(callback) stays
// in the capture loop on the calling thread; stop() ends the loop from another thread; send(frame)
// injects one frame; leaving the scope ends the loop, waits until it has left the device and closes
// the device.
//
// A callback that offers __frame_sink__ (the callbacks of the package's capture transports) is run
// natively: each frame goes straight from the library's buffer to its sink, without the GIL. Any
// other callable is called as callback(handler, None, header, frame) with the GIL, taken once per
// read; an exception of one frame is reported on the error output and the loop goes on.
#include "bind/common/interrupt.hpp"
#include "bind/common/toolkit.hpp"
#include "bind/common/interpreter_exit.hpp"
#include "bind/shared/infrastructure/capture_tasks.hpp"
#include "core/capture/live_capture.hpp"

#include <nanobind/nanobind.h>
#include <nanobind/stl/string.h>

#include <memory>
#include <optional>
#include <string>

namespace nb = nanobind;
namespace capture = src::core::capture;
using src::bind::raise;

namespace {

// A ring large enough for a burst at line rate (an SRAM read-back, an ADC batch); when the system
// refuses it, the library's default is used. The ring is kept in blocks that hold as many frames as
// fit (a frame takes its own size, not the snapshot length) and that are handed over when full or
// after the read time-out: 1 ms, so a reply waits at most that long.
constexpr int kRingBufferSize = 128 << 20;
constexpr int kReadTimeoutMs = 1;

[[noreturn]] void raise_not_open() { raise(PyExc_RuntimeError, "the capture device is not open"); }

class PcapHandler {
public:
    PcapHandler(nb::handle device_name, nb::handle host_mac)
        : device_name_(nb::borrow(device_name)), host_mac_(nb::borrow(host_mac)) {}

    void enter() {
        if (device_->is_open()) return;
        const nb::object device_name = device_name_.get();
        if (!nb::isinstance<nb::str>(device_name))
            raise(PyExc_OSError, "no capture device to open: the device name is " + src::bind::text_of(device_name));
        const std::string name = nb::cast<std::string>(device_name);
        capture::OpenSettings settings;
        settings.timeout_ms = kReadTimeoutMs;
        settings.incoming_only = true;  // the frames this host injects are not the board's
        settings.buffer_size = kRingBufferSize;
        std::string error;
        {
            src::bind::ScriptWait unlocked;
            error = device_->open(name, settings);
            if (!error.empty() && !device_->is_open()) {
                settings.buffer_size = 0;
                error = device_->open(name, settings);
            }
        }
        if (!error.empty()) raise(PyExc_OSError, "cannot open capture device " + error);
    }

    void run(nb::handle self, nb::handle callback) {
        src::bind::ScriptCall call;
        if (!device_->is_open()) raise_not_open();
        capture::LiveCapture::LoopEnd end;
        // The loop holds its own share of the sink: the callback may go while it runs.
        if (const auto sink = src::bind::capture::native_frame_sink(callback)) {
            src::bind::ScriptWait unlocked;
            end = device_->loop_frames(0, *sink);
        } else {
            std::optional<nb::python_error> interrupted;
            {
                src::bind::ScriptWait unlocked;
                end = device_->loop(0, [&](const capture::FrameBatch& batch) {
                    return call_per_frame(self, callback, batch, interrupted);
                });
            }
            if (interrupted) throw std::move(*interrupted);
        }
        if (end == capture::LiveCapture::LoopEnd::failed)
            raise(PyExc_OSError, "the capture loop on " + src::bind::text_of(device_name_.get()) + " failed");
        if (end == capture::LiveCapture::LoopEnd::not_open) raise_not_open();
        // A loop that comes after the exit has ended every loop (a capture thread that only now got
        // the GIL) ends as a stopped one: the process is going, nothing failed.
    }

    void stop() { device_->break_loop(); }

    void send(nb::handle frame) {
        src::bind::ScriptCall call;
        if (!nb::isinstance<nb::bytes>(frame)) src::bind::raise_argument_type("frame", "bytes", frame);
        if (!device_->is_open()) raise_not_open();
        nb::object held = nb::borrow(frame);  // immutable bytes, alive while the library reads them
        const std::string_view bytes = src::bind::bytes_view(held);
        const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
        const std::size_t size = bytes.size();
        std::string error;
        {
            src::bind::ScriptWait unlocked;  // no way back into an interpreter that is exiting
            error = device_->send(data, size);
        }
        if (!error.empty()) raise(PyExc_OSError, "cannot send a frame of " + std::to_string(size) + " bytes: " + error);
    }

    void exit() {
        src::bind::ScriptWait unlocked;
        device_->close();
    }

    bool is_open() const { return device_->is_open(); }
    nb::tuple counts() const {
        const auto c = device_->counts();
        return nb::make_tuple(c.received, c.dropped, c.interface_dropped);
    }
    bool is_running() const { return device_->looping(); }

    src::bind::ScriptSlot device_name_, host_mac_;

private:
    // The frames of one read, with the GIL taken once. Returns false when a signal handler raised
    // (Ctrl-C on the main thread), also inside the callback: that error ends the loop. An ordinary
    // error of the callback is reported and the next frame follows.
    static bool call_per_frame(nb::handle self, nb::handle callback, const capture::FrameBatch& batch,
                               std::optional<nb::python_error>& interrupted) {
        if (src::bind::python_closed()) return false;  // no callback while the interpreter exits
        src::bind::GilTaken locked;
        // A thread that the interpreter ends in the callback parks here, before anything unwinds.
        return src::bind::without_unwind([&] { return call_frames(self, callback, batch, interrupted); });
    }

    static bool call_frames(nb::handle self, nb::handle callback, const capture::FrameBatch& batch,
                            std::optional<nb::python_error>& interrupted) {
        for (const auto& frame : batch.frames()) {
            try {
                nb::object header = nb::make_tuple(frame.ts_sec, frame.ts_usec, frame.caplen, frame.len);
                callback(self, nb::none(), header,
                         nb::bytes(reinterpret_cast<const char*>(batch.data(frame)), frame.caplen));
            } catch (nb::python_error& error) {
                if (!error.matches(PyExc_Exception)) {
                    interrupted.emplace(std::move(error));
                    return false;
                }
                src::bind::report_ignored(error, callback);
            }
        }
        try {
            src::bind::look_for_signals();
        } catch (nb::python_error& error) {
            interrupted.emplace(std::move(error));
            return false;
        }
        return true;
    }

    std::unique_ptr<capture::LiveCapture> device_ = std::make_unique<capture::LiveCapture>();
};

}  // namespace

namespace doc {

constexpr const char* module = R"(PcapHandler: the capture handler of the capture transport, a small layer over libpcap.

Entering its scope opens the device; run(callback) stays in the capture loop on the calling thread;
stop() ends the loop from another thread; send(frame) injects one frame; leaving the scope ends the
loop, waits until it has left the device and closes the device. The device captures the frames
that come in on the interface only (not those this host sends) and hands them over at the latest
1 ms after they came.)";

constexpr const char* cls = R"(A libpcap capture device: capture loop, stop and frame injection.

A callback of the package's capture transports (one that offers `__frame_sink__`) is run natively:
each frame goes from the library's buffer to the transport without the interpreter. Any other
callable is called as callback(handler, None, header, frame), with `header` the tuple
(seconds, microseconds, bytes captured, length on the wire) and `frame` the whole frame as bytes;
an exception of one frame is reported on the error output and the loop goes on.)";

constexpr const char* init = R"(Keeps the device's name; opens nothing.

Args:
    device_name: the capture device (the interface name on Linux), text.
    host_mac: kept as `host_mac`; not used.)";

constexpr const char* enter = R"(Opens the device for capture and sending (nothing when it is open already).

Returns:
    The handler itself.
Raises:
    OSError: when the device name is not text or the device cannot be opened (the library's text).)";

constexpr const char* exit = R"(Ends a running loop, waits until it has left the device and closes the device.

An exception raised inside the scope goes on.

Returns:
    False.)";

constexpr const char* run = R"(Runs the capture loop on this thread until stop() or the end of the scope.

Once the interpreter has begun to exit (every capture loop is ended then), it returns at once.

Args:
    callback: called once per captured frame (see the class); a callback of the package's capture
        transports runs without the interpreter.
Raises:
    RuntimeError: "the capture device is not open".
    OSError: when the library's loop fails.
    KeyboardInterrupt: Ctrl-C (or another error that is no Exception) ends the loop with it.)";

constexpr const char* stop = R"(Ends a running capture loop (safe from any thread); run() then returns.)";

constexpr const char* send = R"(Injects one whole frame, unchanged.

Args:
    frame: the frame from its destination MAC on, bytes.
Raises:
    TypeError: when `frame` is not bytes.
    RuntimeError: "the capture device is not open".
    OSError: when the library refuses the frame.)";

constexpr const char* device_name = "The capture device's name, as given.";
constexpr const char* host_mac = "The `host_mac` given; not used.";
constexpr const char* is_open = "True while the device is open.";
constexpr const char* is_running = "True while a capture loop runs.";
constexpr const char* stats = R"(The library's counts for the open device (all 0 when it is closed).

Returns:
    (frames received, frames dropped for want of buffer room, frames the interface dropped).)";

}  // namespace doc

SRC_MODULE(pcap, m) {
    m.doc() = doc::module;
    src::bind::ensure_exit_hook();
    nb::class_<PcapHandler>(m, "PcapHandler", doc::cls)
        .def(nb::init<nb::handle, nb::handle>(), nb::arg("device_name").none(), nb::arg("host_mac").none() = nb::none(),
             nb::sig("def __init__(self, device_name: str, host_mac: str | None = None) -> None"), doc::init)
        .def("__enter__",
             [](nb::pointer_and_handle<PcapHandler> self) {
                 self.p->enter();
                 return nb::borrow(self.h);
             },
             nb::sig("def __enter__(self) -> PcapHandler"), doc::enter)
        .def("__exit__", [](PcapHandler& self, nb::args) { self.exit(); return false; }, doc::exit)
        .def(
            "run", [](nb::pointer_and_handle<PcapHandler> self, nb::handle callback) { self.p->run(self.h, callback); },
            nb::arg("callback").none(),
            nb::sig("def run(self, callback: typing.Callable[[PcapHandler, None, tuple[int, int, int, int], bytes], "
                    "object]) -> None"),
            doc::run)
        .def("stop", &PcapHandler::stop, doc::stop)
        .def("send", &PcapHandler::send, nb::arg("frame").none(), nb::sig("def send(self, frame: bytes) -> None"),
             doc::send)
        .def_prop_ro("device_name", [](PcapHandler& self) { return self.device_name_.get(); },
                     nb::sig("def device_name(self, /) -> str"), doc::device_name)
        .def_prop_ro("host_mac", [](PcapHandler& self) { return self.host_mac_.get(); },
                     nb::sig("def host_mac(self, /) -> str | None"), doc::host_mac)
        .def_prop_ro("is_open", &PcapHandler::is_open, doc::is_open)
        .def_prop_ro("is_running", &PcapHandler::is_running, doc::is_running)
        .def("stats", &PcapHandler::counts, nb::sig("def stats(self) -> tuple[int, int, int]"), doc::stats);
}
