// src.infrastructure.haldrun: Haldrun, the receive-only capture transport of the second path.
//
// A capture thread runs the capture handler's loop, which hands every captured frame to this
// transport's table of capture tasks natively: per frame one table look-up and, for a waited-for
// datagram, one store and one token, all in C++ without the interpreter. Receives register a task
// and wait on its tokens with the interpreter released, and build their result once, after the wait.
// expect_by_type, called before a request, has the capture thread keep the reply for the receive that
// follows, since the board may answer before that receive has registered.
#include "bind/common/toolkit.hpp"
#include "bind/shared/infrastructure/capture_runner.hpp"
#include "bind/shared/infrastructure/capture_tasks.hpp"
#include "bind/shared/infrastructure/lunder.hpp"

#include <nanobind/nanobind.h>
#include <nanobind/stl/string.h>

#include <memory>
#include <string>

namespace src::bind::infrastructure {

namespace core_capture = src::core::capture;
using namespace capture;

namespace {

constexpr const char* k_module = "src.infrastructure.haldrun";
constexpr const char* k_device_fault = "网络设备状态异常";

class Haldrun : public Lunder {
public:
    Haldrun(nb::handle self, nb::handle dst, nb::handle netif, nb::dict options);

    // Script state, read held at every use.
    ScriptSlot host_mac;
    ScriptSlot capture;  // the PcapHandlerMyri
    ScriptSlot run_flag;
    ScriptSlot task_scheduler;
    std::shared_ptr<TaskScheduler> scheduler;  // behind task_scheduler
    std::shared_ptr<CaptureRunner> runner;

    // For a receive without a time-out: whether the capture thread still runs (read without the GIL).
    std::function<bool()> source_alive() const {
        std::shared_ptr<CaptureRunner> running = runner;
        return [running] { return running && !running->finished(); };
    }

    template <class F>
    void for_each_object(F&& visit) {
        Lunder::for_each_object(visit);
        visit(host_mac);
        visit(capture);
        visit(run_flag);
        visit(task_scheduler);
    }
};

Haldrun::Haldrun(nb::handle self, nb::handle dst, nb::handle netif, nb::dict options)
    : Lunder(self, dst, netif, options) {
    // The system's name, the MAC look-up and the device look-up are taken from this module at call
    // time, where a test (or a port) can replace them.
    nb::object system = module_attr(k_module, "platform").attr("system")().attr("lower")();
    if (!system.equal(nb::str("windows"))) raise_instance(nb::handle(PyExc_SystemError)("未适配的操作系统:", system));
    const nb::object board_mac_text = options.contains("host_mac") ? nb::object(options["host_mac"]) : nb::none();
    host_mac = board_mac_text;
    nb::object mac_text = module_attr(k_module, "QueryMAC")(netif);
    if (mac_text.is_none()) raise(PyExc_ValueError, k_device_fault);
    nb::object device = module_attr(k_module, "get_device_name")(mac_text);
    // No capture device has this interface's address: nothing could be captured.
    if (device.is_none()) raise(PyExc_ValueError, k_device_fault);
    capture = module_attr(k_module, "PcapHandlerMyri")(device, board_mac_text);
    run_flag = nb::bool_(false);
    const nb::object tasks = module_attr(k_module, "TaskSchedulerMyri")();
    task_scheduler = tasks;
    scheduler = scheduler_of<UdpFrames>(tasks);
}

void haldrun_new(nb::pointer_and_handle<Haldrun> v, nb::handle dst, nb::handle netif, nb::kwargs options) {
    new (v.p) Haldrun(v.h, dst, netif, options);
}

// The per-frame function of the capture loop, run natively by the capture handler.
nb::object capture_callback(Haldrun& r) { return make_capture_callback<UdpFrames>(r.scheduler, r.logger.get()); }

void run(Haldrun& r) {
    // The handler opened is the one whose loop runs, whatever its __enter__ rebinds.
    const nb::object handler = r.capture.get();
    handler.attr("__enter__")();
    nb::object callback = capture_callback(r);
    r.runner = make_exit_stoppable<CaptureRunner>(handler, callback, r.logger.get());
    r.run_flag = nb::bool_(true);
}

// Stops the capture loop and joins its thread; false when there is none running. The runner is held
// while it stops: the handler's stop, or another thread while the wait lets go of the GIL, may run()
// a new capture, which takes r.runner's place.
bool stop_running(Haldrun& r) {
    const std::shared_ptr<CaptureRunner> runner = r.runner;
    if (!runner || runner->finished()) return false;
    runner->stop_and_join(CaptureRunner::join_limit);
    return true;
}

void stop(Haldrun& r) {
    // Asked until the thread has left the loop: a stop that comes before the loop started ends it too.
    if (!stop_running(r)) r.capture.get().attr("stop")();
    r.run_flag = nb::bool_(false);
}

bool exit_scope(Haldrun& r, nb::handle exc_type, nb::handle exc_val, nb::handle exc_tb) {
    // The loop ends and its thread is joined before the handler closes the device.
    stop_running(r);
    r.capture.get().attr("__exit__")(exc_type, exc_val, exc_tb);
    return false;
}

// The key a receive of datagrams with `type` bytes of payload waits under: the board's MAC and the
// UDP length field.
std::string receive_key(Haldrun& r, std::int64_t type, const char* name) {
    const std::int64_t field = type + UdpFrames::layout.length_bias;  // the UDP length field
    if (field < 0 || field > 0xffff) raise(PyExc_OverflowError, std::string(name) + " + 8 must lie between 0 and 65535");
    const std::string board = r.board_mac();
    return core_capture::make_key(reinterpret_cast<const std::uint8_t*>(board.data()), board.size(),
                                  static_cast<std::uint16_t>(field));
}

nb::tuple recv_batch_by_type(Haldrun& r, nb::handle pkt_type, nb::handle batch_size, nb::handle timeout) {
    const std::int64_t type = exact_int_argument(pkt_type, "pkt_type");
    const std::int64_t wanted = exact_int_argument(batch_size, "batch_size");
    auto task = native_task(receive_key(r, type, "pkt_type"), wanted);
    const bool registered = r.scheduler->registry(task);
    // A refused task gets no frame: without a time-out its wait would never end.
    const FrameWait wait = frame_wait(timeout);
    if (wait.usable && (registered || wait.seconds)) wait_for_tokens(*task, wanted, wait.seconds, r.source_alive());
    nb::list payloads = collect(*task);
    const std::size_t count = task->received();
    if (static_cast<std::int64_t>(count) != wanted)
        r.logger.get().attr("warning")(
            nb::str("{} pkts should be captured, but only {} captured").format(batch_size, count));
    return nb::make_tuple(payloads, count);
}

// Before a request whose reply is batch_size datagrams with type_len bytes of payload: those that
// come from now on are kept for the next receive of that length (a board may answer before the
// receive has registered), unless a pending receive waits for that length already. What an earlier
// such call kept without being received is dropped (it came before this request); returns its count.
std::size_t expect_by_type(Haldrun& r, nb::handle type_len, nb::handle batch_size) {
    const std::int64_t type = exact_int_argument(type_len, "type_len");
    const std::int64_t count = exact_int_argument(batch_size, "batch_size");
    if (count < 0) raise(PyExc_ValueError, "batch_size must not be negative");
    return r.scheduler->reserve(receive_key(r, type, "type_len"), static_cast<std::size_t>(count));
}

nb::object recv_by_type(Haldrun& r, nb::handle type, nb::handle timeout) {
    nb::tuple batch = recv_batch_by_type(r, type, nb::int_(1), timeout);
    nb::object payloads = batch[0];
    if (nb::len(payloads) == 0) {
        // The logger is held from before the line is formatted: the time-out's own code may rebind it.
        r.logger.get().attr("warning")(nb::str("recvByType timeout: {}s").format(timeout));
        return nb::none();
    }
    return payloads[0];
}

void send_payload(Haldrun& r, nb::handle payload, nb::args, nb::kwargs) {
    const ByteView data(payload, "payload");
    if (data.size() == 0) return;
    if (data.size() > 0xFFFF)
        raise(PyExc_OverflowError, "a payload of " + std::to_string(data.size()) + " bytes does not fit the frame's length field");
    std::string frame = r.board_mac() + r.own_mac();
    frame.push_back(static_cast<char>(data.size() >> 8));
    frame.push_back(static_cast<char>(data.size() & 0xFF));
    frame.append(reinterpret_cast<const char*>(data.data()), data.size());
    r.capture.get().attr("send")(nb::bytes(frame.data(), frame.size()));
}

}  // namespace

namespace doc {

constexpr const char* module = R"(Haldrun: the receive-only capture transport of the second capture path.

The board's UDP datagrams are captured on the local interface with libpcap (the capture handler
PcapHandlerMyri of src.infrastructure.tolvar) instead of being read from a socket, and handed to
the receives that ask for them by UDP payload length. A capture thread runs the handler's loop and
sorts every frame into the transport's table of capture tasks in C++, without the interpreter.
Windows only.)";

constexpr const char* cls = R"(Receive-only transport: the board's UDP datagrams, captured on the interface.

A captured frame is taken as Ethernet, a 20-byte IPv4 header and a UDP header; a frame matches a
receive by its source MAC (the board's, `dst`) and UDP length field (payload length + 8), and the
receive gets the UDP payload, the frame from byte 42 on.)";

constexpr const char* init = R"(Finds the capture device of the interface and makes the capture handler; opens nothing.

Args:
    dst: the board's MAC address, 6 bytes.
    netif: the local interface name, as the system's interface list names it.
    **kwargs: the transport's options: `host_mac` (the board's MAC text, handed to the capture
        handler), `timeout`, `logger`, `log_level`; others are accepted and ignored.
Raises:
    ValueError: "网络设备状态异常" when the interface has no MAC address or no capture device
        has the interface's MAC address.
    SystemError: ("未适配的操作系统:", system name) on any system but Windows.)";

constexpr const char* exit = R"(Ends a running capture loop, waits for its thread and closes the capture device.

An exception raised inside the scope goes on.

Returns:
    False.)";

constexpr const char* run = R"(Opens the capture device and starts the capture thread.

Raises:
    AssertionError: when the receiver has been started before (a capture handler opens once).
    OSError: when the capture device cannot be opened.)";

constexpr const char* stop = R"(Ends the capture loop and waits (at most 5 s) for the capture thread; the device stays open.)";

constexpr const char* capture_callback = R"(The per-frame callback the capture loop runs, bound to this receiver's task table.

Returns:
    A CaptureCallback: callable as callback(handler, param, header, frame), and run natively
    (without the interpreter) by the package's capture handlers.)";

constexpr const char* recv_batch_by_type = R"(Waits for `batch_size` UDP payloads of `pkt_type` bytes from the board.

The receive registers a capture task before it waits: datagrams that came earlier are not
returned, unless expect_by_type announced them. While another receive waits for the same length,
this one is refused and gets nothing.

Args:
    pkt_type: the UDP payload length wanted, in bytes, an int from 0 to 65527.
    batch_size: the number of datagrams wanted, an int; 0 or less returns ([], 0) at once.
    timeout: seconds to wait for each datagram (it starts again after every one); None waits as
        long as the capture thread runs; a negative value or one that is no number ends the
        wait at once.
Returns:
    (payloads as a list of bytes in order of arrival, their count). A payload holds the frame's
    padding, if any. A short batch logs the warning "{} pkts should be captured, but only {} captured".
Raises:
    TypeError: when `pkt_type` or `batch_size` is not an int (a bool is refused).
    OverflowError: when `pkt_type` + 8 does not fit 16 bits.)";

constexpr const char* recv_by_type = R"(Waits for one UDP payload of `type` bytes from the board.

Args:
    type: the UDP payload length wanted, in bytes, an int from 0 to 65527.
    timeout: seconds to wait; None waits as long as the capture thread runs.
Returns:
    The payload (bytes), or None after the time-out, which is logged as the warnings of
    recv_batch_by_type and "recvByType timeout: {}s".
Raises:
    TypeError: when `type` is not an int.
    OverflowError: when `type` + 8 does not fit 16 bits.)";

constexpr const char* expect_by_type = R"(Announces a reply before the request that asks for it.

The datagrams of `type_len` bytes of payload that come from now on, up to `batch_size`, are kept
for the next receive of that length (the board may answer before that receive has registered),
unless a pending receive waits for that length already. What an earlier such call kept without
being received is dropped, since it came before this request.

Args:
    type_len: the UDP payload length of the reply, in bytes, an int from 0 to 65527.
    batch_size: the number of datagrams the reply has, an int, at least 0; 0 only drops.
Returns:
    The number of stale datagrams dropped.
Raises:
    TypeError: when an argument is not an int.
    ValueError: when `batch_size` is negative.
    OverflowError: when `type_len` + 8 does not fit 16 bits.)";

constexpr const char* send = R"(Frames one payload for the board and injects it through the capture device.

The frame is the board's MAC, the own MAC, the payload length (2 bytes, big-endian) and the payload.

Args:
    payload: the payload, bytes (or any bytes-like object), 0 to 65535 bytes; an empty payload
        sends nothing.
    *args: accepted and ignored.
    **kwargs: accepted and ignored.
Raises:
    TypeError: when the payload is not bytes-like.
    OverflowError: when the payload is longer than 65535 bytes.
    PcapHandlerMyri.DeviceIsNotOpen: when the capture device is not open (before run()).)";

constexpr const char* host_mac = "The option `host_mac`: the board's MAC text, or None; the capture handler's `src_mac`.";
constexpr const char* run_flag = "True after run(), False after construction and after stop().";
constexpr const char* task_scheduler = "The table of capture tasks (a TaskSchedulerMyri) the capture thread feeds.";
constexpr const char* capture = "The capture handler (a PcapHandlerMyri).";

}  // namespace doc

SRC_MODULE(haldrun, m) {
    m.doc() = doc::module;
    nb::module_ netif = nb::module_::import_("src.infrastructure.netif");
    nb::module_ tolvar = nb::module_::import_("src.infrastructure.tolvar");
    nb::module_ vorsa = nb::module_::import_("src.infrastructure.vorsa");
    nb::module_::import_("src.infrastructure.lunder");
    m.attr("platform") = nb::module_::import_("platform");
    m.attr("QueryMAC") = netif.attr("QueryMAC");
    m.attr("Mac2Byte") = netif.attr("Mac2Byte");
    m.attr("get_device_name") = netif.attr("get_device_name");
    m.attr("PcapHandlerMyri") = tolvar.attr("PcapHandlerMyri");
    m.attr("CaptureTaskMyri") = vorsa.attr("CaptureTaskMyri");
    m.attr("TaskSchedulerMyri") = vorsa.attr("TaskSchedulerMyri");
    m.attr("uto2bBE") = nb::module_::import_("src.infrastructure.transcoding").attr("uto2bBE");

    src::bind::with_inherited_names_hidden(nb::class_<Haldrun, Lunder>(m, "Haldrun", transport_slots<Haldrun>(), doc::cls))
        .def("__init__", &haldrun_new, nb::arg("dst").none(), nb::arg("netif").none(), nb::arg("kwargs"),
             nb::sig("def __init__(self, dst: bytes, netif: str, **kwargs) -> None"), doc::init)
        .def("__exit__", &exit_scope, nb::arg("exc_type").none(), nb::arg("exc_val").none(), nb::arg("exc_tb").none(),
             doc::exit)
        .def("run", &run, nb::sig("def run(self) -> None"), doc::run)
        .def("stop", &stop, doc::stop)
        .def("capture_callback", &capture_callback, nb::sig("def capture_callback(self) -> CaptureCallback"),
             doc::capture_callback)
        .def("recv_batch_by_type", &recv_batch_by_type, nb::arg("pkt_type").none(), nb::arg("batch_size").none() = 1,
             nb::arg("timeout").none() = 3,
             nb::sig("def recv_batch_by_type(self, pkt_type: int, batch_size: int = 1, timeout: float | None = 3) "
                     "-> tuple[list[bytes], int]"),
             doc::recv_batch_by_type)
        .def("recv_by_type", &recv_by_type, nb::arg("type").none(), nb::arg("timeout").none() = nb::none(),
             nb::sig("def recv_by_type(self, type: int, timeout: float | None = None) -> bytes | None"),
             doc::recv_by_type)
        .def("expect_by_type", &expect_by_type, nb::arg("type_len").none(), nb::arg("batch_size").none() = 1,
             nb::sig("def expect_by_type(self, type_len: int, batch_size: int = 1) -> int"), doc::expect_by_type)
        .def("send", &send_payload, nb::arg("payload").none(), nb::arg("args"), nb::arg("kwargs"),
             nb::sig("def send(self, payload: bytes, *args, **kwargs) -> None"), doc::send)
        .def_rw("host_mac", &Haldrun::host_mac, any_value(),
                nb::for_getter(nb::sig("def host_mac(self, /) -> str | None")), doc::host_mac)
        .def_rw("run_flag", &Haldrun::run_flag, any_value(), nb::for_getter(nb::sig("def run_flag(self, /) -> bool")),
                doc::run_flag)
        .def_rw("task_scheduler", &Haldrun::task_scheduler, any_value(),
                nb::for_getter(nb::sig("def task_scheduler(self, /) -> TaskSchedulerMyri")), doc::task_scheduler)
        .def_prop_ro("_Haldrun__capture", [](const Haldrun& r) { return r.capture.get(); }, doc::capture);
    bind_capture_callback<UdpFrames>(m, "CaptureCallback");
    ensure_exit_hook();  // loops left running by a script end before the interpreter finalises
}

}  // namespace src::bind::infrastructure
