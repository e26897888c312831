// src.infrastructure.pendrel: Pendrel, the capture transport. Frames to the board are injected through
// the capture handler; a capture thread runs the handler's loop and hands every captured frame to
// the transport's table of capture tasks, from which the receives take the frames they wait for.
//
// The handler runs the callback of this transport natively (see src.infrastructure.pcap): per frame
// the capture thread does one table look-up and, for a waited-for frame, one store and one token,
// all in C++ without the GIL. The receives wait on their tokens with the GIL released and build
// their results once, after the wait. A board answers as soon as it can, often before its receive
// has registered: expect_by_type, called before the request, has the capture thread keep the reply.
#include "bind/common/toolkit.hpp"
#include "bind/shared/infrastructure/capture_runner.hpp"
#include "bind/shared/infrastructure/capture_tasks.hpp"
#include "bind/shared/infrastructure/lunder.hpp"
#include "bind/shared/infrastructure/raw_frames.hpp"
#include "core/capture/frames.hpp"

#include <nanobind/nanobind.h>
#include <nanobind/stl/string.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace nb = nanobind;
namespace capture = src::core::capture;
using src::bind::Lunder;
using src::bind::module_attr;
using src::bind::ensure_exit_hook;
using src::bind::raise;
using src::bind::ScriptCall;
using namespace src::bind::capture;

namespace {

constexpr const char* k_module = "src.infrastructure.pendrel";

std::string key_for(const std::string& source, std::int64_t type) {
    if (type < 0 || type > 0xffff) raise(PyExc_OverflowError, "the packet type must lie between 0 and 65535");
    return capture::make_key(reinterpret_cast<const std::uint8_t*>(source.data()), source.size(),
                             static_cast<std::uint16_t>(type));
}

class Pendrel : public Lunder {
public:
    Pendrel(nb::handle self, nb::handle dst, nb::handle netif, nb::dict options)
        : Lunder(self, dst, netif, options) {
        const std::string system =
            src::bind::text_of(nb::module_::import_("platform").attr("system")().attr("lower")());
        const nb::object board_mac_text = options.contains("host_mac") ? nb::object(options["host_mac"]) : nb::none();
        host_mac = board_mac_text;
        nb::object mac_text = module_attr(k_module, "QueryMAC")(netif);
        if (mac_text.is_none()) src::bind::raise_value_error("网络设备状态异常");
        nb::object device =
            system == "windows" ? module_attr(k_module, "get_device_name")(mac_text) : nb::borrow(netif);
        capture_handler = module_attr(k_module, "PcapHandler")(device, board_mac_text);
        const nb::object scheduler = module_attr(k_module, "TaskScheduler")();
        task_scheduler = scheduler;
        scheduler_ = scheduler_of<RawFrames>(scheduler);
    }

    void run() {
        if (runner_ && !runner_->finished()) return;  // one capture thread at a time
        // The handler opened is the one whose loop runs, whatever its __enter__ rebinds.
        const nb::object handler = capture_handler.get();
        handler.attr("__enter__")();
        nb::object callback = capture_callback();
        runner_ = src::bind::make_exit_stoppable<CaptureRunner>(handler, callback, logger.get());
        run_flag = true;
    }

    nb::object capture_callback() { return make_capture_callback<RawFrames>(scheduler_, logger.get()); }

    void stop() {
        capture_handler.get().attr("stop")();
        run_flag = false;
    }

    // Ends the loop, waits (bounded) for the capture thread to leave it, and only then lets the
    // handler close the device. The scope's exception goes on.
    bool exit(nb::handle exc_type, nb::handle exc_val, nb::handle exc_tb) {
        if (run_flag) stop();
        // Held while it stops: the handler's stop, or another thread while the wait lets go of the
        // GIL, may run() a new capture, which takes runner_'s place.
        const std::shared_ptr<CaptureRunner> runner = runner_;
        if (runner && !runner->stop_and_join(CaptureRunner::join_limit)) {
            logger.get().attr("error")("The capture thread did not stop; its capture device stays open");
            return false;
        }
        runner_.reset();
        capture_handler.get().attr("__exit__")(exc_type, exc_val, exc_tb);
        return false;
    }

    void send(nb::handle payload, nb::args args, nb::kwargs kwargs) {
        ScriptCall call;
        nb::object frame = src::bind::outgoing_frame(*this, nb::module_::import_(k_module), payload, args, kwargs);
        if (!frame.is_none()) capture_handler.get().attr("send")(frame);
    }

    nb::object recv_batch_by_type(nb::handle pkt_type, nb::handle batch_size, nb::handle timeout) {
        ScriptCall call;
        std::shared_ptr<CaptureTaskState> task;
        std::int64_t wanted = 0;
        try {
            wanted = src::bind::exact_int_argument(batch_size, "batch_size");
            const std::int64_t type = src::bind::exact_int_argument(pkt_type, "pkt_type");
            task = native_task(receive_key(type), wanted);
            scheduler_->registry(task);  // refused while another receive waits for that key: this one gets nothing
        } catch (nb::python_error& error) {
            log_error(error);
            throw;
        }
        const FrameWait wait = frame_wait(timeout);
        nb::object payloads = wait.usable ? receive_payloads(*task, wanted, wait.seconds, source_alive()) : collect(*task);
        try {
            if (relay_mode()) payloads = unpacked(payloads);
            const std::size_t count = task->received();
            if (static_cast<std::int64_t>(count) != wanted)
                logger.get().attr("warning")(
                    nb::str("{} pkts should be captured, but only {} captured").format(batch_size, count));
            return nb::make_tuple(payloads, count);
        } catch (nb::python_error& error) {
            log_error(error);
            throw;
        }
    }

    // Before a request whose reply is batch_size frames of type_len: the board's frames of that
    // type that come from now on are kept for the next receive of that type (a board may answer
    // before the receive has registered), unless a pending receive waits for that type already. What
    // an earlier such call kept without being received is dropped (it came before this request, late
    // or twice); returns its count.
    std::size_t expect_by_type(nb::handle type_len, nb::handle batch_size) {
        ScriptCall call;
        const std::int64_t type = src::bind::exact_int_argument(type_len, "type_len");
        const std::int64_t count = src::bind::exact_int_argument(batch_size, "batch_size");
        if (count < 0) src::bind::raise_value_error("batch_size must not be negative");
        return scheduler_->reserve(receive_key(type), static_cast<std::size_t>(count));
    }

    nb::object recv_by_type(nb::handle type, nb::handle timeout) {
        nb::tuple result = nb::borrow<nb::tuple>(recv_batch_by_type(type, nb::int_(1), timeout));
        nb::list payloads = nb::borrow<nb::list>(result[0]);
        if (nb::len(payloads) == 0) {
            // The logger is held from before the line is formatted: the time-out's own code may rebind it.
            logger.get().attr("warning")(nb::str("recvByType timeout: {}s").format(timeout));
            return nb::none();
        }
        return payloads[0];
    }

    // A frame of the board with that length field; the queue's Empty after the time-out, which also
    // withdraws the task so that the next such frame is not lost to it.
    nb::object recv_any(nb::handle pkt_len, nb::handle timeout) {
        ScriptCall call;
        const std::int64_t type = src::bind::exact_int_argument(pkt_len, "pkt_len");
        std::optional<double> seconds;
        if (!timeout.is_none()) {
            seconds = src::bind::float_value(timeout);
            if (*seconds < 0) src::bind::raise_value_error("'timeout' must be a non-negative number");
        }
        auto task = native_task(key_for(board_mac(), type), 1);
        scheduler_->registry(task);
        nb::list payloads = receive_payloads(*task, 1, seconds, source_alive());
        if (nb::len(payloads) == 0) {
            scheduler_->withdraw(task);
            src::bind::raise_instance(src::bind::module_attr("queue", "Empty")());
        }
        return payloads[0];
    }

    // Script state, read held at every use.
    src::bind::ScriptSlot host_mac;
    src::bind::ScriptSlot capture_handler;
    bool run_flag = false;
    src::bind::ScriptSlot task_scheduler;

    template <class F>
    void for_each_object(F&& visit) {
        Lunder::for_each_object(visit);
        visit(host_mac);
        visit(capture_handler);
        visit(task_scheduler);
    }

private:
    // The key a receive of `type` waits under: the board's MAC and the type, or in relay mode the
    // relay's MAC and the type of the relay's envelope.
    std::string receive_key(std::int64_t type) {
        if (!relay_mode()) return key_for(board_mac(), type);
        return key_for(src::bind::relay_mac_of(*this, nb::module_::import_(k_module)), type + capture::relay_prefix_size);
    }

    // The relay's frames without their envelope, by this module's Transparent.unpack: one payload per
    // frame, so that the count the receive returns is theirs (TypeError or ValueError otherwise).
    static nb::object unpacked(const nb::object& frames) {
        nb::object payloads = module_attr(k_module, "Transparent").attr("unpack")(frames);
        if (!nb::isinstance<nb::list>(payloads))
            src::bind::raise_type_error("Transparent.unpack must return a list, not " +
                                        src::bind::class_name(payloads));
        if (nb::len(payloads) != nb::len(frames))
            src::bind::raise_value_error("Transparent.unpack returned " + std::to_string(nb::len(payloads)) +
                                         " payloads for " + std::to_string(nb::len(frames)) + " frames");
        return payloads;
    }

    // For a receive without a time-out: whether the capture thread still runs (read without the GIL).
    std::function<bool()> source_alive() const {
        std::shared_ptr<CaptureRunner> runner = runner_;
        return [runner] { return runner && !runner->finished(); };
    }

    void log_error(nb::python_error& error) {
        nb::object reason = nb::str(src::bind::error_value(error));
        logger.get().attr("error")(reason);
    }

    std::shared_ptr<TaskScheduler> scheduler_;
    std::shared_ptr<CaptureRunner> runner_;
};

}  // namespace

namespace doc {

constexpr const char* module = R"(Pendrel: the capture transport, raw Ethernet frames to a board through a capture handler.

Frames to the board are injected through the capture handler (src.infrastructure.pcap); a capture
thread runs the handler's loop and sorts every captured frame into the transport's table of
capture tasks in C++, without the interpreter, from which the receives take the frames they wait
for. A frame that no receive waits for (and that no expect_by_type announced) is dropped. In relay
mode (the transport's `transparency`) frames go out in the relay envelope of
src.infrastructure.transparent and the relay's replies come back unwrapped.)";

constexpr const char* cls = R"(Raw frames to a board through a capture handler, with a capture thread.

A plain frame is the board's MAC (`dst`), the own MAC (`src`), the payload length (2 bytes,
big-endian) and the payload. The packet type a receive asks for is that length field.)";

constexpr const char* init = R"(Makes the capture handler for the interface and an empty task table; opens nothing.

Args:
    dst: the board's MAC address, 6 bytes.
    netif: the local interface name, as the system's interface list names it.
    **kwargs: the transport's options: `host_mac` (the board's MAC text, handed to the capture
        handler), `timeout`, `logger`, `log_level`; others are accepted and ignored.
Raises:
    ValueError: "网络设备状态异常" when the interface has no MAC address.)";

constexpr const char* run = R"(Opens the capture device and starts the capture thread.

Does nothing while a capture thread of this transport still runs.

Raises:
    OSError: when the capture device cannot be opened; no thread is started.)";

constexpr const char* stop = R"(Ends the capture loop; the device stays open.)";

constexpr const char* capture_callback = R"(The per-frame callback the capture loop runs, bound to this transport's task table.

Returns:
    A CaptureCallback: callable as callback(handler, param, header, frame), and run natively
    (without the interpreter) by the package's capture handlers.)";

constexpr const char* recv_batch_by_type = R"(Waits for `batch_size` frames of the board whose type/length field is `pkt_type`.

The receive registers a capture task before it waits: frames that came earlier are not returned,
unless expect_by_type announced them. While another receive waits for the same board and type,
this one is refused and gets nothing. In relay mode the task waits for the relay's frames of type
`pkt_type` + 34, and their first 34 bytes are removed.

Args:
    pkt_type: the type/length field wanted, an int from 0 to 65535 (the payload length on board
        frames).
    batch_size: the number of frames wanted, an int; 0 or less returns ([], 0) at once.
    timeout: seconds to wait for each frame (it starts again after every frame); None waits as
        long as the capture thread runs; a negative value or one that is no number ends the
        wait at once.
Returns:
    (payloads as a list of bytes in order of arrival, their count). A payload is the frame from
    byte 14 on, padding included. A short batch logs the warning
    "{} pkts should be captured, but only {} captured".
Raises:
    TypeError: when `pkt_type` or `batch_size` is not an int (a bool is refused); logged at error
        level as well.
    OverflowError: when the type does not fit 16 bits; logged at error level as well.
    TypeError, ValueError: in relay mode, when `Transparent.unpack` gives no list of one payload
        per frame; logged at error level as well.)";

constexpr const char* expect_by_type = R"(Announces a reply before the request that asks for it.

The board's frames of that type that come from now on, up to `batch_size`, are kept for the next
receive of that type (the board may answer before that receive has registered), unless a pending
receive waits for that type already. What an earlier such call kept without being received is
dropped, since it came before this request.

Args:
    type_len: the type/length field of the reply, an int from 0 to 65535.
    batch_size: the number of frames the reply has, an int, at least 0; 0 only drops.
Returns:
    The number of stale frames dropped.
Raises:
    TypeError: when an argument is not an int.
    ValueError: when `batch_size` is negative.
    OverflowError: when the type does not fit 16 bits.)";

constexpr const char* recv_by_type = R"(Waits for one frame of the board whose type/length field is `type`.

Args:
    type: the type/length field wanted, an int from 0 to 65535.
    timeout: seconds to wait; None waits as long as the capture thread runs.
Returns:
    The payload (bytes), or None after the time-out, which is logged as the warnings of
    recv_batch_by_type and "recvByType timeout: {}s".
Raises:
    TypeError: when `type` is not an int.)";

constexpr const char* recv_any = R"(Waits for one frame of the board with that type/length field; relay mode is not consulted.

A receive that times out withdraws its task, so the next such frame is not lost to it.

Args:
    pkt_len: the type/length field wanted, an int from 0 to 65535.
    timeout: seconds to wait; None waits as long as the capture thread runs.
Returns:
    The payload (bytes, the frame from byte 14 on).
Raises:
    queue.Empty: when no frame came in time.
    TypeError: when `pkt_len` is not an int.
    ValueError: when `timeout` is negative.)";

constexpr const char* close = R"(Ends the capture loop, waits for the capture thread and closes the capture device.)";
constexpr const char* enter = R"(Returns the transport itself; opens nothing (run() starts the capture).)";
constexpr const char* exit = R"(Ends the capture loop, waits (at most 5 s) for the capture thread and closes the device.

A capture thread that does not stop in time is logged at error level and its device stays open.
An exception raised inside the scope goes on.

Returns:
    False.)";

constexpr const char* send = R"(Sends one payload to the board as one frame, injected through the capture handler.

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
    OSError: when the capture device refuses the frame or is not open.)";

constexpr const char* host_mac = "The option `host_mac`: the board's MAC text as the configuration holds it, or None.";
constexpr const char* capture = "The capture handler (a PcapHandler).";
constexpr const char* run_flag = "True once run() has started the capture thread, False after stop() and close().";
constexpr const char* task_scheduler = "The table of capture tasks (a TaskScheduler) the capture thread feeds.";

}  // namespace doc

SRC_MODULE(pendrel, m) {
    m.doc() = doc::module;
    ensure_exit_hook();
    nb::module_::import_("src.infrastructure.lunder");
    nb::module_ netif = nb::module_::import_("src.infrastructure.netif");
    m.attr("QueryMAC") = netif.attr("QueryMAC");
    m.attr("get_device_name") = netif.attr("get_device_name");
    m.attr("TaskScheduler") = nb::module_::import_("src.infrastructure.task").attr("TaskScheduler");
    nb::module_ relay = nb::module_::import_("src.infrastructure.transparent");
    m.attr("Transparent") = relay.attr("Transparent");
    m.attr("MacFromBytes") = relay.attr("MacFromBytes");
    m.attr("MacToBytes") = relay.attr("MacToBytes");
    nb::module_::import_("src.infrastructure.transcoding");
    m.attr("PcapHandler") = nb::module_::import_("src.infrastructure.pcap").attr("PcapHandler");
    m.attr("QueryTransparent") = nb::module_::import_("src.infrastructure.config").attr("QueryTransparent");

    bind_capture_callback<RawFrames>(m, "CaptureCallback");

    src::bind::with_inherited_names_hidden(
        nb::class_<Pendrel, Lunder>(m, "Pendrel", src::bind::transport_slots<Pendrel>(), doc::cls))
        .def("__enter__", [](nb::handle self) { return nb::borrow(self); }, nb::sig("def __enter__(self) -> Pendrel"),
             doc::enter)
        .def("__exit__", &Pendrel::exit, nb::arg("exc_type").none(), nb::arg("exc_val").none(), nb::arg("exc_tb").none(),
             doc::exit)
        .def(
            "__init__",
            [](nb::pointer_and_handle<Pendrel> v, nb::handle dst, nb::handle netif, nb::kwargs options) {
                new (v.p) Pendrel(v.h, dst, netif, options);
            },
            nb::arg("dst").none(), nb::arg("netif").none(), nb::arg("kwargs"),
            nb::sig("def __init__(self, dst: bytes, netif: str, **kwargs) -> None"), doc::init)
        .def("run", &Pendrel::run, doc::run)
        .def("stop", &Pendrel::stop, doc::stop)
        .def("capture_callback", &Pendrel::capture_callback, nb::sig("def capture_callback(self) -> CaptureCallback"),
             doc::capture_callback)
        .def("recv_batch_by_type", &Pendrel::recv_batch_by_type, nb::arg("pkt_type").none(),
             nb::arg("batch_size").none() = 1, nb::arg("timeout").none() = 3,
             nb::sig("def recv_batch_by_type(self, pkt_type: int, batch_size: int = 1, timeout: float | None = 3) "
                     "-> tuple[list[bytes], int]"),
             doc::recv_batch_by_type)
        .def("close", [](Pendrel& self) { self.exit(nb::none(), nb::none(), nb::none()); }, doc::close)
        .def("send", &Pendrel::send, nb::arg("payload").none(), nb::arg("args"), nb::arg("kwargs"),
             nb::sig("def send(self, payload: bytes, *args, **kwargs) -> None"), doc::send)
        .def("recv_any", &Pendrel::recv_any, nb::arg("pkt_len").none(), nb::arg("timeout").none() = 3,
             nb::sig("def recv_any(self, pkt_len: int, timeout: float | None = 3) -> bytes"), doc::recv_any)
        .def("recv_by_type", &Pendrel::recv_by_type, nb::arg("type").none(), nb::arg("timeout").none() = nb::none(),
             nb::sig("def recv_by_type(self, type: int, timeout: float | None = None) -> bytes | None"),
             doc::recv_by_type)
        .def("expect_by_type", &Pendrel::expect_by_type, nb::arg("type_len").none(), nb::arg("batch_size").none() = 1,
             nb::sig("def expect_by_type(self, type_len: int, batch_size: int = 1) -> int"), doc::expect_by_type)
        .def_rw("host_mac", &Pendrel::host_mac, src::bind::any_value(),
                nb::for_getter(nb::sig("def host_mac(self, /) -> str | None")), doc::host_mac)
        .def_rw("_Pendrel__capture", &Pendrel::capture_handler, src::bind::any_value(), doc::capture)
        .def_rw("run_flag", &Pendrel::run_flag, doc::run_flag)
        .def_prop_ro("task_scheduler", [](Pendrel& self) { return self.task_scheduler.get(); },
                     nb::sig("def task_scheduler(self, /) -> src.infrastructure.task.TaskScheduler"),
                     doc::task_scheduler);
}
