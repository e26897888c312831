// src.infrastructure.haldrun: Haldrun, the receive-only capture transport of the second path.
//
// A capture thread runs the capture handler's loop (frames are read without the interpreter and
// handed, one read at a time, to the task scheduler of captured UDP datagrams); receives register a
// capture task and wait on its queue.
#include "bind/common/toolkit.hpp"
#include "bind/shared/infrastructure/lunder.hpp"

#include <nanobind/nanobind.h>
#include <nanobind/stl/string.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

namespace nb = nanobind;
using src::bind::Lunder;
using src::bind::raise;

namespace {

constexpr const char* k_module = "src.infrastructure.haldrun";
constexpr const char* k_device_fault = "网络设备状态异常";
constexpr auto k_join_limit = std::chrono::seconds(5);

// The thread that runs handler.run(callback). It holds the interpreter only to call into Python and
// lets go of every Python object before it says it has finished, so waiting for `finished` is a join.
class CaptureThread : public std::enable_shared_from_this<CaptureThread> {
public:
    CaptureThread(nb::handle handler, nb::handle callback)
        : handler_(nb::borrow(handler)), callback_(nb::borrow(callback)) {}

    // Starts the thread and returns once it is inside the handler's run (or has left it).
    static std::shared_ptr<CaptureThread> start(nb::handle handler, nb::handle callback);
    // Waits (without the interpreter) at most `limit` for the thread to finish.
    bool wait(std::chrono::milliseconds limit);
    // Asks the handler to end its loop; nothing once the thread has finished (interpreter held).
    void stop_handler();

    // Every thread not yet finished, for the exit hook.
    static std::mutex registry_mutex;
    static std::set<std::shared_ptr<CaptureThread>> running;

private:
    void body() noexcept;

    nb::object handler_, callback_;  // touched with the interpreter held only
    std::mutex mutex_;
    std::condition_variable changed_;
    bool entered_ = false;
    bool finished_ = false;
};

std::mutex CaptureThread::registry_mutex;
std::set<std::shared_ptr<CaptureThread>> CaptureThread::running;

std::shared_ptr<CaptureThread> CaptureThread::start(nb::handle handler, nb::handle callback) {
    auto thread = std::make_shared<CaptureThread>(handler, callback);
    {
        std::lock_guard<std::mutex> lock(registry_mutex);
        running.insert(thread);
    }
    std::thread([thread] { thread->body(); }).detach();  // joined through `finished`
    nb::gil_scoped_release unlocked;
    std::unique_lock<std::mutex> lock(thread->mutex_);
    thread->changed_.wait(lock, [&] { return thread->entered_ || thread->finished_; });
    return thread;
}

void CaptureThread::body() noexcept {
    {
        nb::gil_scoped_acquire locked;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            entered_ = true;
        }
        changed_.notify_all();
        // The handler sets its run flag before it lets go of the interpreter, so a stop that comes
        // after start() returned finds the loop flagged.
        try {
            handler_.attr("run")(callback_);
        } catch (nb::python_error& e) {
            e.discard_as_unraisable(handler_);
        } catch (const std::exception& e) {
            PyErr_SetString(PyExc_RuntimeError, e.what());
            PyErr_WriteUnraisable(handler_.ptr());
        }
        handler_.reset();
        callback_.reset();
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        finished_ = true;
    }
    changed_.notify_all();
}

bool CaptureThread::wait(std::chrono::milliseconds limit) {
    bool done = false;
    {
        nb::gil_scoped_release unlocked;
        std::unique_lock<std::mutex> lock(mutex_);
        done = changed_.wait_for(lock, limit, [this] { return finished_; });
    }
    if (done) {
        std::lock_guard<std::mutex> lock(registry_mutex);
        running.erase(shared_from_this());
    }
    return done;
}

void CaptureThread::stop_handler() {
    nb::object handler = handler_;  // reset by the thread when it finishes, under the interpreter too
    if (handler.is_valid()) handler.attr("stop")();
}

// Exit hook: ends every capture loop still running and waits for its thread, so nothing reaches
// Python code while the interpreter finalises.
void stop_all_threads() {
    std::set<std::shared_ptr<CaptureThread>> threads;
    {
        std::lock_guard<std::mutex> lock(CaptureThread::registry_mutex);
        threads = CaptureThread::running;
    }
    for (const auto& thread : threads) {
        try {
            thread->stop_handler();
        } catch (nb::python_error& e) {
            e.discard_as_unraisable(nb::none());
        }
        thread->wait(k_join_limit);
    }
}

class Haldrun : public Lunder {
public:
    Haldrun(nb::handle self, nb::handle dst, nb::handle netif, nb::dict options);

    nb::object host_mac;
    nb::object capture;  // the PcapHandlerMyri
    nb::object run_flag;
    nb::object task_scheduler;
    std::shared_ptr<CaptureThread> thread;

    template <class F>
    void for_each_object(F&& visit) {
        Lunder::for_each_object(visit);
        visit(host_mac);
        visit(capture);
        visit(run_flag);
        visit(task_scheduler);
    }
};

nb::object seam(const char* name) { return nb::module_::import_(k_module).attr(name); }

Haldrun::Haldrun(nb::handle self, nb::handle dst, nb::handle netif, nb::dict options)
    : Lunder(self, dst, netif, options) {
    // The system's name, the MAC look-up and the device look-up are taken from this module at call
    // time, where a test (or a port) can replace them.
    nb::object system = seam("platform").attr("system")().attr("lower")();
    if (!system.equal(nb::str("windows"))) {
        PyErr_SetObject(PyExc_SystemError, nb::make_tuple("未适配的操作系统:", system).ptr());
        throw nb::python_error();
    }
    host_mac = options.contains("host_mac") ? nb::object(options["host_mac"]) : nb::none();
    nb::object mac_text = seam("QueryMAC")(this->netif);
    if (mac_text.is_none()) raise(PyExc_ValueError, k_device_fault);
    nb::object device = seam("get_device_name")(mac_text);
    // No capture device has this interface's address: nothing could be captured.
    if (device.is_none()) raise(PyExc_ValueError, k_device_fault);
    capture = seam("PcapHandlerMyri")(device, host_mac);
    run_flag = nb::bool_(false);
    task_scheduler = seam("TaskSchedulerMyri")();
}

Haldrun& receiver_of(nb::handle self) { return nb::cast<Haldrun&>(self); }

void haldrun_new(nb::pointer_and_handle<Haldrun> v, nb::handle dst, nb::handle netif, nb::kwargs options) {
    new (v.p) Haldrun(v.h, dst, netif, options);
}

// The per-frame function of the capture loop: hands the whole frame to the scheduler.
nb::object capture_callback(nb::handle self) {
    nb::object process = receiver_of(self).task_scheduler.attr("process");
    return nb::cpp_function(
        [process](nb::handle, nb::handle, nb::handle, nb::handle pkt_data) { process(pkt_data); },
        nb::arg("win_pcap").none(), nb::arg("param").none(), nb::arg("header").none(), nb::arg("pkt_data"));
}

void run(nb::handle self) {
    Haldrun& r = receiver_of(self);
    r.capture.attr("__enter__")();
    nb::object callback = capture_callback(self);
    r.thread = CaptureThread::start(r.capture, callback);
    r.run_flag = nb::bool_(true);
}

void stop(Haldrun& r) {
    r.capture.attr("stop")();
    r.run_flag = nb::bool_(false);
}

bool exit_scope(Haldrun& r, nb::handle exc_type, nb::handle exc_val, nb::handle exc_tb) {
    // The handler ends a running loop and waits for it before it closes the device.
    r.capture.attr("__exit__")(exc_type, exc_val, exc_tb);
    if (r.thread) r.thread->wait(k_join_limit);
    return true;
}

nb::tuple recv_batch_by_type(Haldrun& r, nb::handle pkt_type, nb::handle batch_size, nb::handle timeout) {
    src::bind::require_exact_int(pkt_type, "pkt_type");
    src::bind::require_exact_int(batch_size, "batch_size");
    nb::object queue = src::bind::module_attr("queue", "Queue")(batch_size);
    nb::object task = seam("CaptureTaskMyri")(r.dst, pkt_type, batch_size, queue);
    const bool registered = src::bind::truth(r.task_scheduler.attr("registry")(task));

    // A refused task gets no frame: without a time-out its wait would never end.
    if (registered || !timeout.is_none()) {
        nb::object get = queue.attr("get");
        const std::int64_t wanted = src::bind::exact_int_value(batch_size).value_or(0);
        for (std::int64_t i = 0; i < wanted; ++i) {
            try {
                get(nb::arg("timeout") = timeout);
            } catch (nb::python_error& e) {
                if (e.matches(PyExc_Exception)) break;  // the time-out, or a time-out that is no number
                task.attr("get_cache")();               // KeyboardInterrupt, SystemExit: the task ends first
                throw;
            }
        }
    }
    nb::object payloads = task.attr("get_cache")();
    nb::object count = task.attr("get_size")();
    if (!count.equal(batch_size))
        r.logger.attr("warning")(nb::str("{} pkts should be captured, but only {} captured").format(batch_size, count));
    return nb::make_tuple(payloads, count);
}

nb::object recv_by_type(Haldrun& r, nb::handle type, nb::handle timeout) {
    nb::tuple batch = recv_batch_by_type(r, type, nb::int_(1), timeout);
    nb::object payloads = batch[0];
    if (nb::len(payloads) == 0) {
        r.logger.attr("warning")(nb::str("recvByType timeout: {}s").format(timeout));
        return nb::none();
    }
    return payloads[0];
}

void send(Haldrun& r, nb::handle payload, nb::args, nb::kwargs) {
    src::bind::BufferExport data;
    if (!data.acquire(payload)) src::bind::raise_argument_type("payload", "bytes", payload);
    if (data.size() == 0) return;
    if (data.size() > 0xFFFF)
        raise(PyExc_OverflowError, "a payload of " + std::to_string(data.size()) + " bytes does not fit the frame's length field");
    std::string frame = r.board_mac() + r.own_mac();
    frame.push_back(static_cast<char>(data.size() >> 8));
    frame.push_back(static_cast<char>(data.size() & 0xFF));
    frame.append(reinterpret_cast<const char*>(data.data()), data.size());
    r.capture.attr("send")(nb::bytes(frame.data(), frame.size()));
}

}  // namespace

SRC_MODULE(haldrun, m) {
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

    nb::class_<Haldrun, Lunder>(m, "Haldrun", src::bind::transport_slots<Haldrun>(),
                                "Receive-only transport: the board's UDP datagrams, captured on the interface.")
        .def("__init__", &haldrun_new, nb::arg("dst").none(), nb::arg("netif").none(), nb::arg("kwargs"))
        .def("__exit__", &exit_scope, nb::arg("exc_type").none(), nb::arg("exc_val").none(), nb::arg("exc_tb").none(),
             "Closes the capture device (a running loop is ended first); the exception of the scope is swallowed.")
        .def("run", &run, "Opens the capture device and starts the capture thread.")
        .def("stop", &stop, "Ends the capture loop.")
        .def("capture_callback", &capture_callback, "The per-frame function the capture loop calls.")
        .def("recv_batch_by_type", &recv_batch_by_type, nb::arg("pkt_type").none(), nb::arg("batch_size").none() = 1,
             nb::arg("timeout").none() = 3,
             "Waits for `batch_size` UDP payloads of `pkt_type` bytes from the board; returns (payloads, count).")
        .def("recv_by_type", &recv_by_type, nb::arg("type").none(), nb::arg("timeout").none() = nb::none(),
             "One UDP payload of `type` bytes from the board, or None after the time-out.")
        .def("send", &send, nb::arg("payload").none(), nb::arg("args"), nb::arg("kwargs"),
             "Frames the payload for the board and injects it through the capture device.")
        .def_rw("host_mac", &Haldrun::host_mac, src::bind::any_value())
        .def_rw("run_flag", &Haldrun::run_flag, src::bind::any_value())
        .def_rw("task_scheduler", &Haldrun::task_scheduler, src::bind::any_value())
        .def_prop_ro("_Haldrun__capture", [](const Haldrun& r) { return r.capture; });

    // Loops left running by a script end, and their threads with them, before the interpreter
    // finalises.
    m.def("_stop_capture_threads", &stop_all_threads);
    nb::module_::import_("atexit").attr("register")(m.attr("_stop_capture_threads"));
}
