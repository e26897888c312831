// src.infrastructure.merrow: Merrow, the RPC transport. It moves no frame itself: frames go to the
// send queue of a local queue-manager service (127.0.0.1:17689), and each receive asks a local RPC
// service (127.0.0.1:18888) to capture, then takes the list the queue-manager service delivers on
// this board's queue.
//
// Lists are matched to requests by order alone, so a list that arrives after its request gave up
// would answer the next request: such abandoned requests are kept per board, for every transport
// of that board in the process, and a receive first takes and drops their lists and only then
// makes its own request (a list that has not come long after it was due counts as lost). Receives
// of one board are one at a time; sends through the cache are guarded, so concurrent senders lose
// no frame. The RPC client lives on a thread of its own (the RPC library's
// client may only be used on the thread that made it).
//
// The queue-manager link unpickles what the service answers, so its key is all that stands between
// a process that takes the service's port first and code run here: there is no built-in key. It
// comes from the environment variable SRC_MERROW_AUTHKEY, else from "merrow_authkey" of the
// configuration table; with neither, construction fails before anything connects. The key is never
// logged or shown.
#include "bind/common/net_glue.hpp"
#include "bind/common/owner_thread.hpp"
#include "bind/common/toolkit.hpp"
#include "bind/common/interpreter_exit.hpp"
#include "bind/shared/infrastructure/lunder.hpp"
#include "core/encoding/bytes.hpp"

#include <nanobind/nanobind.h>
#include <nanobind/stl/string.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace nb = nanobind;
using src::bind::Lunder;
using src::bind::park_if_closed;
using src::bind::ScriptCall;
using src::net::Clock;

namespace {

constexpr const char* k_module = "src.infrastructure.merrow";
constexpr const char* k_service_host = "127.0.0.1";
constexpr int k_queue_port = 17689;
constexpr const char* k_rpc_endpoint = "tcp://127.0.0.1:18888";
constexpr const char* k_key_variable = "SRC_MERROW_AUTHKEY";
constexpr const char* k_key_entry = "merrow_authkey";
constexpr double k_recv_send_wait = 3.0;
constexpr double k_default_wait = 3.0;
// Beyond a request's own time-out: the service's time to deliver what it collected.
constexpr double k_delivery_margin = 2.0;
// The RPC library gives up on a call after 30 s; its thread answers before this.
constexpr double k_rpc_call_limit = 40.0;
// A list that has not come this long after its request's own time-out is lost, not late; the
// environment variable SRC_MERROW_LOST_AFTER (seconds) sets another span, as the tests do.
constexpr double k_lost_after = 10.0;
constexpr const char* k_lost_after_variable = "SRC_MERROW_LOST_AFTER";
// The longest single wait on the board's queue: between two, an exiting interpreter is noticed.
constexpr double k_queue_slice = 0.25;

// The queue-manager service's key: the environment's setting, else the configuration table's entry
// (text, taken as UTF-8, or bytes). An empty key counts as none.
nb::bytes authentication_key() {
    if (const char* setting = std::getenv(k_key_variable); setting != nullptr && *setting != '\0')
        return nb::bytes(setting, std::strlen(setting));
    nb::object entry = nb::module_::import_("src.infrastructure.config").attr("QueryMerrowAuthKey")();
    if (nb::isinstance<nb::str>(entry)) entry = entry.attr("encode")("utf-8");
    if (!entry.is_none() && !nb::isinstance<nb::bytes>(entry))
        src::bind::raise_type_error(std::string("the configuration's \"") + k_key_entry +
                                    "\" must be text or bytes, not " + src::bind::class_name(entry));
    if (!entry.is_none() && nb::len(entry) > 0) return nb::borrow<nb::bytes>(entry);
    src::bind::raise(PyExc_RuntimeError,
                     std::string("no key for the RPC transport's queue-manager service: set the environment "
                                 "variable ") + k_key_variable + " (or \"" + k_key_entry +
                         "\" in the configuration table) to the key of the service");
}

// Takes `mutex` without holding the GIL, so a holder that waits for the GIL cannot deadlock.
std::unique_lock<std::mutex> lock_released(std::mutex& mutex) {
    src::bind::ScriptWait unlocked;
    return std::unique_lock<std::mutex>(mutex);
}

// What every transport of one board in this process shares: the service keeps one queue per board
// and answers requests by order alone.
struct BoardQueue {
    std::mutex receive;  // one request and its list at a time
    // Requests given up whose lists are still to come, oldest first, each with the time after
    // which its list counts as lost. Touched with `receive` held.
    std::deque<Clock::time_point> owed;
    std::atomic<std::size_t> owed_count{0};

    void owe(Clock::time_point lost_at) {
        owed.push_back(lost_at);
        owed_count = owed.size();
    }
    void settle() {
        owed.pop_front();
        owed_count = owed.size();
    }
};

// Kept for the whole process: a late list may come after every transport of its board is gone.
std::shared_ptr<BoardQueue> board_queue(const std::string& board) {
    static std::mutex mutex;
    static auto* boards = new std::map<std::string, std::shared_ptr<BoardQueue>>;
    std::lock_guard<std::mutex> lock(mutex);
    std::shared_ptr<BoardQueue>& entry = (*boards)[board];
    if (!entry) entry = std::make_shared<BoardQueue>();
    return entry;
}

// The span after a request's own time-out at which its list counts as lost: the setting, else 10 s.
double lost_after_span() {
    const char* setting = std::getenv(k_lost_after_variable);
    if (setting == nullptr)
        return k_lost_after;
    char* end = nullptr;
    const double seconds = std::strtod(setting, &end);
    if (end == setting || *end != '\0' || !(seconds >= 0 && seconds <= 1e6))
        throw nb::value_error((std::string(k_lost_after_variable) + " must be a number of seconds from 0 to 1e6, not '" +
                               setting + "'").c_str());
    return seconds;
}

// How long after it is made the list of a request with this time-out counts as lost (the
// service's own default time-out is 3 s).
double lost_after(nb::handle timeout) {
    double seconds = k_default_wait;
    if (!timeout.is_none()) {
        try {
            const double given = src::bind::float_value(timeout);
            if (given > 0) seconds = std::min(given, 1e9);
        } catch (nb::python_error&) {
            // No number: the service falls back on its own time-out.
        }
    }
    return seconds + lost_after_span();
}

double seconds_until(Clock::time_point deadline) {
    return std::chrono::duration<double>(deadline - Clock::now()).count();
}

class Merrow : public Lunder {
public:
    Merrow(nb::handle self, nb::handle dst_in, nb::handle netif_in, nb::dict options)
        : Lunder(self, dst_in, netif_in, options) {
        nb::bytes key = authentication_key();  // before anything connects
        nb::module_ module = nb::module_::import_(k_module);
        nb::object manager_class = module.attr("QueueManager");
        manager_class.attr("register")("login");
        manager_class.attr("register")("get_send_queue");
        const nb::object board = dst.get();
        dst_b = board;
        board_ = board_queue(nb::cast<std::string>(nb::repr(board)));

        nb::dict settings;
        settings["address"] = nb::make_tuple(k_service_host, k_queue_port);
        settings["authkey"] = key;
        nb::object manager = manager_class(**settings);
        manager.attr("connect")();
        _msg_queue = manager.attr("login")(board);
        _send_queue = manager.attr("get_send_queue")();

        // While idle, the client's thread waits in the RPC library's event loop, so the client sees
        // every event of its connection.
        nb::object wait_read = module.attr("wait_read");
        rpc_ = src::bind::make_exit_stoppable<src::bind::OwnerThread>([wait_read](int wake_fd) {
            nb::dict limit;
            limit["timeout"] = 1.0;
            try {
                wait_read(wake_fd, **limit);
            } catch (nb::python_error& e) {
                if (!e.matches(PyExc_TimeoutError)) throw;
            }
        });
        nb::object client_class = module.attr("zerorpc").attr("Client");
        own_client_ = rpc_->call(
            [client_class] {
                nb::object made = client_class();
                made.attr("connect")(k_rpc_endpoint);
                return made;
            },
            k_rpc_call_limit);
        client = own_client_;
        _send_cache = nb::list();
    }

    ~Merrow() override { close_client(); }

    // Script state, read held at every use.
    src::bind::ScriptSlot dst_b;
    src::bind::ScriptSlot _msg_queue;
    src::bind::ScriptSlot _send_queue;
    src::bind::ScriptSlot client;
    src::bind::ScriptSlot _send_cache;

    template <class F>
    void for_each_object(F&& visit) {
        Lunder::for_each_object(visit);
        visit(dst_b);
        visit(_msg_queue);
        visit(_send_queue);
        visit(client);
        visit(_send_cache);
    }

    // Requests of this board whose lists are still to come and will be discarded.
    std::size_t abandoned() const { return board_->owed_count; }

    void send(nb::handle payload, nb::handle total) {
        park_if_closed();
        ScriptCall call;
        src::bind::BufferExport data;
        data.require_bytes_like(payload);
        if (data.size() == 0) return;
        if (data.size() > 65535) src::bind::raise_struct_error("'H' format requires 0 <= number <= 65535");
        // Board MAC, own MAC, the payload length big-endian, the payload.
        std::string frame = board_mac() + own_mac();
        std::uint8_t length[2];
        src::encoding::put_be(length, data.size(), 2);
        frame.append(reinterpret_cast<const char*>(length), 2);
        frame.append(reinterpret_cast<const char*>(data.data()), data.size());
        if (total.equal(nb::int_(1))) cache_frame(nb::bytes(frame.data(), frame.size()), true);
    }

    void send_base(nb::handle payload, nb::handle flush_tag) {
        const bool flush = src::bind::truth(flush_tag);
        park_if_closed();
        ScriptCall call;
        if (!nb::isinstance<nb::bytes>(payload))
            src::bind::raise_type_error(std::string("payload must be bytes, not ") + src::bind::class_name(payload));
        cache_frame(payload, flush);
    }

    // Adds a whole frame to the cache; with `flush`, the cache goes to the send queue as one list.
    void cache_frame(nb::handle frame, bool flush) {
        auto guard = lock_released(send_mutex_);
        // The list the frame went into is the one put, whatever the append's or the put's code rebinds.
        const nb::object cache = _send_cache.get();
        cache.attr("append")(frame);
        if (!flush) return;
        _send_queue.get().attr("put")(cache);
        _send_cache = nb::list();  // only once the list is on the queue: a failed put keeps the frames
    }

    nb::tuple recv_batch_by_type(nb::handle type_len, nb::handle batch_size, nb::handle timeout) {
        park_if_closed();
        ScriptCall call;
        const double wait = (timeout.is_none() ? k_default_wait : src::bind::seconds(timeout)) + k_delivery_margin;
        auto guard = lock_released(board_->receive);
        const CaptureRequest capture = capture_request(type_len, batch_size, timeout);
        return receive(wait, capture.lost_after, [&](Clock::time_point) { request(capture); });
    }

    nb::object recv_by_type(nb::handle type_len, nb::handle timeout) {
        nb::tuple answer = recv_batch_by_type(type_len, nb::int_(1), timeout);
        nb::object payloads = answer[0];
        if (nb::len(payloads) == 0) return nb::none();
        nb::object first = payloads[0];
        if (!nb::isinstance<nb::bytes>(first))
            src::bind::raise_type_error(std::string("payload must be bytes, not ") + src::bind::class_name(first));
        return first;
    }

    nb::tuple recv_send(nb::handle payload, nb::handle type_len, nb::handle batch_size, nb::handle timeout,
                        nb::handle total) {
        park_if_closed();
        ScriptCall call;
        auto guard = lock_released(board_->receive);
        const CaptureRequest capture = capture_request(type_len, batch_size, timeout);
        return receive(k_recv_send_wait, capture.lost_after, [&](Clock::time_point lost) {
            request(capture);
            try {
                send(payload, total);
            } catch (...) {
                board_->owe(lost);  // registered, so its list will come
                throw;
            }
        });
    }

    void close_client() {
        if (!rpc_) return;
        nb::object held = std::move(own_client_);
        rpc_->stop([held] {
            if (held.is_valid()) held.attr("close")();
        });
    }

private:
    std::shared_ptr<src::bind::OwnerThread> rpc_;
    // The client as made, hidden from the cyclic collector: whatever clears `client`, the client is
    // closed on its own thread before anything lets go of it elsewhere.
    nb::object own_client_;
    std::mutex send_mutex_;
    std::shared_ptr<BoardQueue> board_;

    // A capture request as the RPC service takes it: the script's values, handed on unchanged, and
    // the seconds after which the list that answers it counts as lost.
    struct CaptureRequest {
        nb::tuple arguments;  // (type_len, batch_size, timeout)
        double lost_after = 0;
    };

    static CaptureRequest capture_request(nb::handle type_len, nb::handle batch_size, nb::handle timeout) {
        return CaptureRequest{nb::make_tuple(type_len, batch_size, timeout), lost_after(timeout)};
    }

    // Asks the RPC service to capture for this board; returns once the request is registered. A call
    // that timed out or lost the service may have registered it all the same, and its list would then
    // answer the next request: such a request is owed like one given up, its list counting as lost
    // `capture.lost_after` seconds from now.
    void request(const CaptureRequest& capture) {
        nb::object rpc_client = client.get();
        nb::object board = dst_b.get();
        nb::object arguments = capture.arguments;
        try {
            rpc_->call(
                [rpc_client, board, arguments] {
                    return rpc_client.attr("recv")(board, arguments[0], arguments[1], arguments[2]);
                },
                k_rpc_call_limit);
        } catch (nb::python_error& failure) {
            nb::object library = nb::module_::import_(k_module).attr("zerorpc");
            if (failure.matches(PyExc_TimeoutError) || failure.matches(library.attr("TimeoutExpired")) ||
                failure.matches(library.attr("LostRemote")))
                board_->owe(src::net::deadline_after(capture.lost_after));
            throw;
        }
    }

    // A queue call that Ctrl-C ended leaves its answer unread on this thread's connection to the
    // service, which every queue of that service shares: the connection goes, and the next call
    // makes a new one instead of reading that stale answer.
    void drop_queue_connection() {
        try {
            nb::object local = _msg_queue.get().attr("_tls");
            nb::object connection = nb::getattr(local, "connection", nb::none());
            if (connection.is_none()) return;
            nb::delattr(local, "connection");
            connection.attr("close")();
        } catch (nb::python_error&) {
            // No connection to drop: the next call has nothing stale to read either.
        }
    }

    // The next list on the board's queue, waiting until `deadline` in short slices; the queue's
    // Empty error once the deadline has passed.
    nb::object next_list(Clock::time_point deadline) {
        nb::object empty = nb::module_::import_("queue").attr("Empty");
        for (;;) {
            park_if_closed();
            const double left = std::max(0.0, seconds_until(deadline));
            try {
                return _msg_queue.get().attr("get")(true, std::min(left, k_queue_slice));
            } catch (nb::python_error& e) {
                if (!e.matches(PyExc_Exception)) drop_queue_connection();
                if (left <= k_queue_slice || !e.matches(empty)) throw;
            }
        }
    }

    // Takes and drops the lists of this board's abandoned requests, waiting until `deadline` at
    // most; one that has not come by the time it counts as lost is no longer waited for. Throws the
    // queue's failure (Empty when the deadline comes first).
    void settle_abandoned(Clock::time_point deadline) {
        BoardQueue& board = *board_;
        while (!board.owed.empty()) {
            const Clock::time_point lost = board.owed.front();
            try {
                next_list(std::min(deadline, lost));
            } catch (nb::python_error& e) {
                if (Clock::now() < lost || !e.matches(nb::module_::import_("queue").attr("Empty"))) throw;
            }
            board.settle();
        }
    }

    // One receive within `wait` seconds: the lists still owed to this board's abandoned requests
    // are taken first, and only then does `ask` make the request (its failures reach the caller),
    // so that no list is ever taken for another request's. A list that does not come in time ends
    // the receive with an empty batch and the failure logged; a request made by then is abandoned,
    // its list counting as lost `lost_after` seconds after the request. An answer that came but is
    // no list of frames ends the receive the same way; its request is answered, not abandoned.
    template <class Ask>
    nb::tuple receive(double wait, double lost_after, Ask&& ask) {
        const auto deadline = src::net::deadline_after(wait);
        try {
            settle_abandoned(deadline);
        } catch (nb::python_error& failure) {
            if (!failure.matches(PyExc_Exception)) throw;  // Ctrl-C and exits go on to the script
            return failed(wait, src::bind::error_value(failure));
        }
        const Clock::time_point lost = src::net::deadline_after(lost_after);
        ask(lost);
        nb::object answer;
        try {
            answer = next_list(deadline);
        } catch (nb::python_error& failure) {
            board_->owe(lost);  // the list still comes: the next receive drops it
            if (!failure.matches(PyExc_Exception)) throw;
            return failed(wait, src::bind::error_value(failure));
        }
        // Taken, so it answered this request whatever it holds: a malformed answer ends this receive
        // only, and the next one asks at once.
        if (!is_frame_list(answer))
            return failed(wait, nb::str(("the service answered with " + src::bind::class_name(answer) +
                                         ", not a list of frames").c_str()));
        return nb::make_tuple(answer, nb::len(answer));
    }

    // A list whose every item is a byte string, as the service delivers the frames it captured.
    static bool is_frame_list(nb::handle answer) {
        if (!nb::isinstance<nb::list>(answer)) return false;
        for (nb::handle item : nb::borrow<nb::list>(answer))
            if (!nb::isinstance<nb::bytes>(item)) return false;
        return true;
    }

    nb::tuple failed(double wait, nb::handle reason) {
        // The logger is taken before the reason's text is made: its __str__ may rebind it.
        const nb::object log = logger.get();
        nb::object seconds = nb::str("{:g}").attr("format")(nb::float_(wait));
        nb::object line = nb::str("Recv packet timeout in {}s, because of {}").attr("format")(seconds, nb::str(reason));
        log.attr("error")(line);
        return nb::make_tuple(nb::list(), 0);
    }
};

constexpr const char* k_module_doc =
    "The RPC transport of boards whose socket type is \"merrow\".\n\n"
    "Merrow moves no frame itself: frames go to the send queue of the local queue-manager service\n"
    "(127.0.0.1:17689), and each receive asks the local zerorpc service (tcp://127.0.0.1:18888) to\n"
    "capture, then takes the list of payloads the queue-manager service delivers on the board's queue.\n\n"
    "The queue-manager service's key comes from the environment variable SRC_MERROW_AUTHKEY, or, when\n"
    "that is unset or empty, from ``merrow_authkey`` of the configuration table; it must equal the\n"
    "service's key and is never logged or shown. A list that has not come 10 s after its request's own\n"
    "time-out counts as lost; SRC_MERROW_LOST_AFTER (seconds, 0 to 10**6) sets another span.\n\n"
    "Module attributes: ``QueueManager`` (the queue-manager client class), ``zerorpc`` and\n"
    "``wait_read`` (of gevent.socket), as the transport uses them.";

constexpr const char* k_class_doc =
    "RPC transport: frames through the local queue-manager service, receives through the local RPC service.\n\n"
    "A frame is the board's MAC, the own MAC, the payload length (2 bytes, big-endian) and the payload.\n"
    "Lists answer requests by order alone, so the list of a request given up is dropped by the next\n"
    "receive of that board (``abandoned`` counts them); receives of one board run one at a time.";

constexpr const char* k_init_doc =
    "Connect to both local services.\n\n"
    "Args:\n"
    "    dst: the board's MAC address, 6 bytes.\n"
    "    netif: the local interface's name (its MAC address is the frames' source).\n"
    "    **kwargs: ``timeout``, ``logger`` and ``log_level``, as for Lunder.\n"
    "Raises:\n"
    "    RuntimeError: no key is set (neither SRC_MERROW_AUTHKEY nor the configuration's\n"
    "        ``merrow_authkey``); nothing connects.\n"
    "    TypeError: the configuration's ``merrow_authkey`` is neither text nor bytes.\n"
    "    ValueError: \"网络设备状态异常\" when the interface has no MAC address.\n"
    "    ConnectionRefusedError: the queue-manager service does not listen.\n"
    "    multiprocessing.AuthenticationError: the service refuses the key.";

constexpr const char* k_exit_doc =
    "Leave a scope: close the RPC client (the queue handles stay), and let an exception raised inside the "
    "scope go on (returns False). close() comes here too.";

constexpr const char* k_send_doc =
    "Frame a payload for the board and hand it to the send queue.\n\n"
    "An empty payload sends nothing. Frames gathered by send_base with flush_tag false travel first,\n"
    "in the same list.\n\n"
    "Args:\n"
    "    payload: the frame's data field (any bytes-like object), at most 65535 bytes.\n"
    "    total: 1 (the default) sends the frame; any other value neither sends nor keeps it.\n"
    "    *args: ignored.\n"
    "    **kwargs: ignored.\n"
    "Raises:\n"
    "    TypeError: payload is not bytes-like, or dst or src is not bytes.\n"
    "    struct.error: payload is longer than 65535 bytes; nothing is kept or sent.";

constexpr const char* k_send_base_doc =
    "Add a whole frame to the send cache, and hand the cache to the send queue when flush_tag is true.\n\n"
    "Args:\n"
    "    payload: a complete frame (header and data), bytes.\n"
    "    flush_tag: true puts every cached frame on the send queue as one list, in the order added.\n"
    "Raises:\n"
    "    TypeError: payload is not bytes; the cache is unchanged.";

constexpr const char* k_recv_by_type_doc =
    "Receive one payload of a packet type through the local services.\n\n"
    "Args:\n"
    "    type_len: the frames' 16-bit type/length field (the payload length), passed to the service.\n"
    "    timeout: the service's capture time-out in seconds (None: the service's own 3 s); the wait for\n"
    "        its list is that time-out (or 3 s) plus 2 s.\n"
    "Returns:\n"
    "    The first payload as bytes, or None when the list is empty or did not come.\n"
    "Raises:\n"
    "    TypeError: the list's first item is not bytes.\n"
    "    zerorpc.TimeoutExpired, zerorpc.LostRemote: the RPC service did not answer the request (it\n"
    "        is then counted as abandoned); other failures of the RPC call come as raised.\n"
    "    OSError: the transport is closed (EBADF).";

constexpr const char* k_recv_batch_doc =
    "Receive up to batch_size payloads of a packet type through the local services.\n\n"
    "The lists still owed to this board's abandoned requests are dropped first; then the RPC service\n"
    "is asked to capture and the board's queue is read. A list that does not come within the wait is\n"
    "logged at error level (\"Recv packet timeout in {}s, because of {}\") and its request abandoned.\n\n"
    "Args:\n"
    "    type_len: the frames' 16-bit type/length field (the payload length).\n"
    "    batch_size: the number of frames wanted.\n"
    "    timeout: the service's capture time-out in seconds (None: the service's own 3 s); the wait for\n"
    "        the list is that time-out (or 3 s) plus 2 s.\n"
    "Returns:\n"
    "    (payloads, count): the service's list of payloads (bytes) and its length; ([], 0) when the list\n"
    "    did not come or was no list of byte strings.\n"
    "Raises:\n"
    "    zerorpc.TimeoutExpired, zerorpc.LostRemote: the RPC service did not answer the request (it\n"
    "        is then counted as abandoned); other failures of the RPC call come as raised.\n"
    "    OSError: the transport is closed (EBADF).\n"
    "    ValueError: timeout is negative or NaN.\n"
    "    TypeError: timeout is no number.";

constexpr const char* k_recv_send_doc =
    "Ask the service to capture, then send a payload, then take the reply (the readback of the DC-bias boards).\n\n"
    "Args:\n"
    "    payload: the request's data field, sent as send(payload, total) does.\n"
    "    type_len: the reply frames' 16-bit type/length field (the payload length).\n"
    "    batch_size: the number of reply frames wanted.\n"
    "    timeout: the service's capture time-out in seconds (None: the service's own 3 s).\n"
    "    total: as for send (1 sends).\n"
    "Returns:\n"
    "    (payloads, count): the list of payloads (bytes) and its length; ([], 0) when it did not come\n"
    "    within 3 s (logged as \"Recv packet timeout in 3s, because of {}\").\n"
    "Raises:\n"
    "    TypeError, struct.error: as for send.\n"
    "    zerorpc.TimeoutExpired, zerorpc.LostRemote: the RPC service did not answer the request.\n"
    "    OSError: the transport is closed (EBADF).";

void bind_construction(nb::class_<Merrow, Lunder>& cls) {
    cls.def(
           "__exit__",
           [](Merrow& t, nb::handle, nb::handle, nb::handle) {
               t.close_client();
               return false;
           },
           nb::arg("exc_type").none(), nb::arg("exc_val").none(), nb::arg("exc_tb").none(), k_exit_doc)
        .def(
            "__init__",
            [](nb::pointer_and_handle<Merrow> v, nb::handle dst, nb::handle netif, nb::kwargs options) {
                new (v.p) Merrow(v.h, dst, netif, options);
            },
            nb::sig("def __init__(self, dst: bytes, netif: str, **kwargs) -> None"), nb::arg("dst").none(),
            nb::arg("netif").none(), nb::arg("kwargs"), k_init_doc);
}

void bind_transfers(nb::class_<Merrow, Lunder>& cls) {
    cls.def("send", [](Merrow& t, nb::handle payload, nb::handle total, nb::args, nb::kwargs) { t.send(payload, total); },
            nb::sig("def send(self, payload: bytes, total: int = 1, *args, **kwargs) -> None"),
            nb::arg("payload").none(), nb::arg("total").none() = 1, nb::arg("args"), nb::arg("kwargs"), k_send_doc)
        .def("send_base", &Merrow::send_base, nb::sig("def send_base(self, payload: bytes, flush_tag: bool = False) -> None"),
             nb::arg("payload").none(), nb::arg("flush_tag").none() = false, k_send_base_doc)
        .def("recv_by_type", &Merrow::recv_by_type,
             nb::sig("def recv_by_type(self, type_len: int, timeout: float | None = None) -> bytes | None"),
             nb::arg("type_len").none(), nb::arg("timeout").none() = nb::none(), k_recv_by_type_doc)
        .def("recv_batch_by_type", &Merrow::recv_batch_by_type,
             nb::sig("def recv_batch_by_type(self, type_len: int, batch_size: int, timeout: float | None = None) "
                     "-> tuple[list[bytes], int]"),
             nb::arg("type_len").none(), nb::arg("batch_size").none(), nb::arg("timeout").none() = nb::none(),
             k_recv_batch_doc)
        .def("recv_send", &Merrow::recv_send,
             nb::sig("def recv_send(self, payload: bytes, type_len: int, batch_size: int, "
                     "timeout: float | None = None, total: int = 1) -> tuple[list[bytes], int]"),
             nb::arg("payload").none(), nb::arg("type_len").none(), nb::arg("batch_size").none(),
             nb::arg("timeout").none() = nb::none(), nb::arg("total").none() = 1, k_recv_send_doc);
}

void bind_attributes(nb::class_<Merrow, Lunder>& cls) {
    using src::bind::any_value;
    cls.def_rw("dst_b", &Merrow::dst_b, nb::for_getter(nb::sig("def dst_b(self, /) -> bytes")), any_value(),
               "The board's MAC address as handed to both services (6 bytes, the value of dst).")
        .def_rw("_msg_queue", &Merrow::_msg_queue, any_value())
        .def_rw("_send_queue", &Merrow::_send_queue, any_value())
        .def_ro("client", &Merrow::client, "The zerorpc client of the RPC service (closed by close()).")
        .def_rw("_send_cache", &Merrow::_send_cache, any_value())
        .def_prop_ro("abandoned", &Merrow::abandoned,
                     "Requests of this board given up whose lists are still to come; the next receive drops them.");
}

}  // namespace

SRC_MODULE(merrow, m) {
    m.doc() = k_module_doc;
    nb::module_::import_("src.infrastructure.lunder");
    nb::module_::import_("src.infrastructure.netif");
    src::bind::register_net_errors();
    src::bind::ensure_exit_hook();
    m.attr("zerorpc") = nb::module_::import_("zerorpc");
    m.attr("wait_read") = nb::module_::import_("gevent.socket").attr("wait_read");
    nb::object base_manager = nb::module_::import_("multiprocessing.managers").attr("BaseManager");
    nb::dict manager_namespace;
    manager_namespace["__doc__"] =
        "Client of the local queue-manager service (a multiprocessing BaseManager); Merrow registers the\n"
        "type ids \"login\" and \"get_send_queue\" on it.";
    m.attr("QueueManager") = src::bind::builtin_attr("type")("QueueManager", nb::make_tuple(base_manager), manager_namespace);
    m.attr("QueueManager").attr("__module__") = k_module;

    auto cls = src::bind::with_inherited_names_hidden(
        nb::class_<Merrow, Lunder>(m, "Merrow", src::bind::transport_slots<Merrow>(), k_class_doc));
    bind_construction(cls);
    bind_transfers(cls);
    bind_attributes(cls);
}
