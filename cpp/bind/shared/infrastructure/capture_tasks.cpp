/*
 * Brings captured frames to the receives that wait for them. A frame enters through the native
 * sink on the capture thread or through a Python call; the table matches it to an entry by key,
 * and only an outcome that needs script code takes the GIL. Entries are changed by a read, ask and
 * compare-and-swap loop, so script code is asked outside the table's lock. Receives wait for a
 * task's tokens with the GIL released and then copy its payloads into bytes objects. The rest
 * binds tasks, schedulers and callbacks to Python, once for each frame variant.
 */
#include "bind/shared/infrastructure/capture_tasks.hpp"

#include "bind/common/capsules.hpp"
#include "bind/common/toolkit.hpp"

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>

namespace src::bind::capture {

namespace {

using Entry = TaskTable::Entry;
using Outcome = TaskTable::Outcome;

// Copies the data, so a script may keep the object after the capture buffer is reused. Needs the
// GIL.
nb::bytes bytes_of(const std::uint8_t* data, std::size_t size) {
    return nb::bytes(reinterpret_cast<const char*>(data), size);
}

// Puts the token on a task's queue: ours without the GIL, a Python queue through its put().
void signal(const CaptureTaskState& task) {
    // The put(0) of a foreign queue runs script code, so whoever can reach that branch must hold
    // the GIL and expect a Python error.
    if (task.tokens())
        task.tokens()->put();
    else if (task.foreign_queue())
        referenced(task.foreign_queue()).attr("put")(0);
    // A reservation has nobody to signal: its receive counts what it takes over.
}

// The casts allow no conversion. Null means an object that is not one of our two task classes:
// registry then treats it as a foreign task, and __eq__ as not comparable.
std::shared_ptr<CaptureTaskState> task_state(nb::handle object) {
    CaptureTaskObject<RawFrames>* raw = nullptr;
    if (nb::try_cast(object, raw, false) && raw) return raw->state();
    CaptureTaskObject<UdpFrames>* udp = nullptr;
    if (nb::try_cast(object, udp, false) && udp) return udp->state();
    return nullptr;
}

}  // namespace

// ---- scheduler -------------------------------------------------------------------------------

void TaskScheduler::deliver(const std::uint8_t* frame, std::size_t size) {
    // Matching and storing happen before the GIL is considered, so a frame that is dropped, kept
    // or already delivered never makes the capture thread wait for the interpreter.
    Outcome outcome = table_.process(frame, size);
    if (outcome.kind == Outcome::Kind::dropped || outcome.kind == Outcome::Kind::kept ||
        outcome.kind == Outcome::Kind::delivered)
        return;
    // What is left needs script code, which cannot run once Python is closed, so the frame's
    // signal or foreign call is given up.
    if (python_closed()) return;
    GilTaken gil;
    // The capture thread's frames below are no-throw: a thread that the interpreter ends in the
    // tasks' script code parks here.
    without_unwind([&] {
        serve(outcome, frame, size);
        outcome = Outcome{};  // foreign references go while the GIL is held
    });
}

// The entry for callers that already hold the GIL. It needs no filter on the outcome, because
// serve does nothing for the kinds that deliver returns on.
void TaskScheduler::process(const std::uint8_t* frame, std::size_t size) {
    Outcome outcome = table_.process(frame, size);
    serve(outcome, frame, size);
}

void TaskScheduler::serve(Outcome& outcome, const std::uint8_t* frame, std::size_t size) {
    // Set before each call into script code, so that report_ignored can name the object that
    // failed. It is a plain handle: `outcome`, which holds the reference, must live until serve
    // returns.
    nb::handle culprit;
    try {
        if (outcome.kind == Outcome::Kind::signal_foreign_queue) {
            culprit = referenced(outcome.task->foreign_queue());
            signal(*outcome.task);
        } else if (outcome.kind == Outcome::Kind::call_foreign_task) {
            culprit = referenced(outcome.foreign);
            // The entry as it was when the frame was matched, kept as the expected value for the
            // swap below.
            const Entry held{nullptr, outcome.foreign};
            bool done = truth(culprit.attr("is_terminated")());
            if (!done) {
                // With a payload offset of 14, a 60-byte frame passes on 46 bytes. The min keeps a
                // size below the offset from wrapping `size - offset` round to a huge length; the
                // payload is then empty.
                const std::size_t offset = std::min(table_.layout().payload_offset, size);
                done = truth(culprit.attr("cache")(bytes_of(frame + offset, size - offset)));
            }
            Entry displaced;
            // Empties the key only if it still holds the same foreign task. cache() is script code
            // and may have registered another task under the key meanwhile; that one stays.
            if (done) table_.replace_if(outcome.key, held, Entry{}, displaced);
        }
    } catch (nb::python_error& error) {
        // A task's failure is that task's: the capture loop goes on with the next frame.
        report_ignored(error, culprit);
    }
}

// Reads the entry, asks `may_take` about it with no lock held, and swaps only if the entry is
// still the one that was asked about; a lost race starts over with the new entry. `replacement` is
// passed on without being moved from, since a later round may need it again. False means that the
// present holder refused.
bool TaskScheduler::install(const std::string& key, Entry replacement,
                            const std::function<bool(const Entry&)>& may_take) {
    for (;;) {
        const Entry current = table_.find(key);
        if (!current.empty() && !may_take(current)) return false;
        Entry displaced;  // released after the table's lock, with the GIL
        std::size_t adopted = 0;
        if (table_.replace_if(key, current, replacement, displaced, &adopted)) {
            // A reservation's frames, taken over: one token each, as if they had just come.
            for (std::size_t i = 0; i < adopted; ++i) signal(*replacement.task);
            return true;
        }
    }
}

namespace {
// A key may be taken over from a terminated task or a reservation; a foreign task is asked,
// outside every lock.
bool may_take_over(const Entry& current) {
    // Called only for an entry that is not empty, since an empty one has no foreign object to ask.
    // The question to a foreign task can raise, and the error then leaves registry or reserve with
    // the table unchanged.
    if (current.task) return current.task->is_reservation() || current.task->terminated();
    return truth(referenced(current.foreign).attr("is_terminated")());
}
}  // namespace

// Puts a reservation for `count` frames under the key, by the same retry loop as install. The
// result is the number of frames an earlier reservation had stored; it is 0 when there was none
// and also when a live task keeps the key.
std::size_t TaskScheduler::reserve(const std::string& key, std::size_t count) {
    for (;;) {
        const Entry current = table_.find(key);
        const bool earlier_reservation = current.task && current.task->is_reservation();
        // A receive that waits for the key takes the reply itself.
        if (!current.empty() && !earlier_reservation && !may_take_over(current)) return 0;
        // With a count of 0 the replacement stays empty, so reserve(key, 0) just removes an
        // earlier reservation.
        Entry replacement;
        if (count > 0) replacement.task = CaptureTaskState::reservation(key, count);
        Entry displaced;
        // The earlier reservation is ended only after the swap has succeeded; in a lost round it
        // must stay intact, because it may still be the current entry.
        if (table_.replace_if(key, current, replacement, displaced))
            return earlier_reservation ? displaced.task->terminate() : 0;
    }
}

// One of our tasks is installed by its shared state, so its frames can be stored without Python.
// Another object is kept as a foreign reference and called for each frame. Its key is read and
// copied once, here: changing the attribute later does not move the entry.
bool TaskScheduler::registry(nb::handle task) {
    if (auto state = task_state(task)) return registry(state);
    nb::object key = task.attr("key");
    if (!nb::isinstance<nb::bytes>(key))
        raise_type_error("a capture task's key must be bytes, not " + class_name(key));
    return install(std::string(bytes_view(key)), Entry{nullptr, share_reference(task)}, may_take_over);
}

bool TaskScheduler::registry(const std::shared_ptr<CaptureTaskState>& task) {
    return install(task->key(), Entry{task, nullptr}, may_take_over);
}

// `displaced` outlives the table's call, so a reference removed from the table is dropped only
// after that call has returned.
void TaskScheduler::withdraw(const std::shared_ptr<CaptureTaskState>& task) {
    Entry displaced;
    table_.withdraw(task, displaced);
}

// Builds a new dict from a snapshot, so objects are created without walking the live table and
// changes to the dict do not reach it. Native tasks are wrapped anew on each call: two reads give
// different Python objects that still compare equal, because they share one state. An emptied
// entry shows as None.
template <class Variant>
nb::dict TaskScheduler::task_dict() const {
    nb::dict result;
    for (const auto& [key, entry] : table_.snapshot()) {
        nb::object value;
        if (entry.task)
            value = nb::cast(CaptureTaskObject<Variant>(entry.task));
        else if (entry.foreign)
            value = nb::borrow(referenced(entry.foreign));
        else
            value = nb::none();
        // The size is given explicitly because a key may contain zero bytes: a length field of 64
        // is stored as 00 40.
        result[nb::bytes(key.data(), key.size())] = value;
    }
    return result;
}

// ---- receives of our transports ----------------------------------------------------------------

std::shared_ptr<CaptureTaskState> native_task(std::string key, std::int64_t wanted) {
    // The task gets a native token queue and no foreign one, so signalling it needs no GIL.
    return std::make_shared<CaptureTaskState>(std::move(key), wanted, std::make_shared<src::core::capture::TokenQueue>(),
                                              nullptr);
}

// None and positive infinity give the default result, a wait without a time-out; {true, value}
// limits the wait to that many seconds, and {false, 0.0} stands for a wait that ends at once.
FrameWait frame_wait(nb::handle timeout) {
    if (timeout.is_none()) return {};
    double value = 0;
    try {
        value = float_value(timeout);
    } catch (nb::python_error&) {
        return {false, 0.0};  // no number of seconds: the wait ends at once, as a failed wait does
    }
    // Negative infinity has to be caught here, before the infinity test below would make it an
    // endless wait. NaN needs its own test, since it is not less than 0.
    if (std::isnan(value) || value < 0) return {false, 0.0};
    if (std::isinf(value)) return {};
    return {true, value};
}

// Null means that the callback offers no native sink, which is not an error. A __frame_sink__ that
// returns something other than a sink capsule of the package is one, and raises ValueError.
std::shared_ptr<src::core::capture::FrameSink> native_frame_sink(nb::handle callback) {
    if (!nb::hasattr(callback, "__frame_sink__")) return nullptr;
    const nb::object capsule = callback.attr("__frame_sink__")();
    auto sink = shared_from_capsule<src::core::capture::FrameSink>(capsule, frame_sink_capsule);
    if (!sink) raise(PyExc_ValueError, "__frame_sink__ returned no frame sink of the package, but " + class_name(capsule));
    return sink;
}

namespace {

// Appends the payloads [from, to) of a task to `list` (slots below the task's count never change).
void append_payloads(nb::list& list, const CaptureTaskState& task, std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; ++i) {
        // payload() gives a view into the task's slot; the bytes object made from it is a copy, so
        // the list does not depend on the task's life.
        const std::string_view p = task.payload(i);
        list.append(nb::bytes(p.data(), p.size()));
    }
}

// The waiting of one receive, across the slices in which its payloads are turned into objects: the
// time-out counts from the latest frame (from the start until the first one).
class TokenWait {
public:
    using Clock = src::core::capture::TokenQueue::Clock;

    // Dereferences the task's token queue, so only a task that has one, such as native_task makes,
    // can be waited on. The queue and `source_alive` are kept by reference and must outlive this
    // object.
    TokenWait(const CaptureTaskState& task, std::optional<double> per_frame, const std::function<bool()>& source_alive)
        : tokens_(*task.tokens()), per_frame_(per_frame), source_alive_(source_alive), since_(Clock::now()) {
        // The cap keeps the conversion in range: 1e9 seconds are 1e18 nanoseconds, which fits a
        // signed 64-bit count (about 9.2e18) and leaves room to add since_.
        if (per_frame_)
            limit_ = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(std::min(*per_frame_, 1e9)));
    }

    // Waits (GIL released) until `target` tokens have come; false when the receive ends before.
    bool until(std::size_t target) {
        // The GIL stays released for the whole loop, so `source_alive_` is called without it and
        // must not touch Python objects.
        src::bind::ScriptWait unlocked;
        for (;;) {
            const Clock::time_point now = Clock::now();
            const Clock::time_point deadline = per_frame_ ? since_ + limit_ : Clock::time_point::max();
            // A time-out leaves count_ as the last wait found it; receive_payloads picks up what
            // came since through the count that terminate() returns.
            if (now >= deadline) return leave(false);
            Clock::time_point latest;
            // Waits at most one ticker interval at a time, so the checks below run regularly. The
            // min is taken on durations, so that without a time-out nothing is added to
            // time_point::max().
            count_ = tokens_.wait_for_count(target, now + std::min<Clock::duration>(deadline - now, tick_.interval()),
                                            latest);
            // The time-out limits the gap between frames, not the whole receive. With 2 s and
            // frames at 1.5 s and 3.0 s, the deadline moves from 2.0 to 3.5 and then to 5.0.
            // `latest` is used only once a token has come, and since_ never moves back.
            if (count_ > 0 && latest > since_) since_ = latest;
            if (count_ >= target) return leave(true);
            // With a time-out the deadline ends the wait anyway; without one, a dead source would
            // leave it waiting for good. The test follows the count, so a receive whose last frame
            // came just before the source ended still counts as reached.
            if (!per_frame_ && !source_alive_()) return leave(false);  // no frame can come any more
            // Lets Ctrl-C out of the wait as an exception, which the callers answer by ending the
            // task.
            tick_();
        }
    }

    std::size_t count() const noexcept { return count_; }

private:
    // Each return of until() passes through here while its ScriptWait is still alive, that is,
    // before that object's destructor would take the GIL back.
    static bool leave(bool reached) {
        if (python_closed()) park_for_exit();  // the interpreter is going: no way back into it
        return reached;
    }

    src::core::capture::TokenQueue& tokens_;
    std::optional<double> per_frame_;
    const std::function<bool()>& source_alive_;
    // Set from the time-out in the constructor and read only when there is one.
    Clock::duration limit_ = Clock::duration::max();
    // Where the running time-out starts. It is kept from one until() call to the next, so a new
    // slice does not restart the clock.
    Clock::time_point since_;
    // Tokens of the whole receive, not of one call; it can be larger than the target just waited
    // for.
    std::size_t count_ = 0;
    net::Ticker tick_ = exit_safe_signal_ticker();
};

// Payloads turned into objects per slice of a batch that is still arriving.
constexpr std::size_t k_slice = 512;

}  // namespace

// terminate() runs before anything is copied and returns the final number of payloads. Nothing is
// stored after it, so the range cannot grow during the copy.
nb::list collect(CaptureTaskState& task) {
    nb::list payloads;
    append_payloads(payloads, task, 0, task.terminate());
    return payloads;
}

// Only waits: the payloads stay in the task, which is ended here only when an exception breaks the
// wait off. The result is capped at `wanted` and is smaller when the time-out or the end of the
// source came first; a `wanted` of 0 or less returns at once.
std::size_t wait_for_tokens(CaptureTaskState& task, std::int64_t wanted, std::optional<double> per_frame,
                            const std::function<bool()>& source_alive) {
    if (wanted <= 0) return 0;
    ScriptCall call;
    const auto want = static_cast<std::size_t>(wanted);
    try {
        TokenWait wait(task, per_frame, source_alive);
        wait.until(want);
        return std::min(wait.count(), want);
    } catch (...) {
        task.terminate();  // Ctrl-C: the task takes nothing more
        throw;
    }
}

// Waits for the payloads and turns those that have come into objects while the rest is still
// arriving, so the copying of a large batch is not left to the end. The task is ended on each way
// out, so it cannot be used for a second receive.
nb::list receive_payloads(CaptureTaskState& task, std::int64_t wanted, std::optional<double> per_frame,
                          const std::function<bool()>& source_alive) {
    ScriptCall call;
    nb::list payloads;
    std::size_t made = 0;
    if (wanted > 0) {
        const auto want = static_cast<std::size_t>(wanted);
        try {
            TokenWait wait(task, per_frame, source_alive);
            for (;;) {
                // For 1200 wanted frames the first target is 512. If 700 have come by then, all
                // 700 are copied and the next target is min(1200, 1212) = 1200.
                const std::size_t target = std::min(want, made + k_slice);
                const bool reached = wait.until(target);
                const std::size_t ready = std::min(wait.count(), want);
                append_payloads(payloads, task, made, ready);
                made = ready;
                // An unreached target is no error: the payloads that came are returned, and the
                // caller sees a list shorter than `wanted`.
                if (!reached || made == want) break;
            }
        } catch (...) {
            task.terminate();  // Ctrl-C: the task takes nothing more
            throw;
        }
    }
    // Ends the task and adds the frames stored between the last wait and this point. After a
    // complete receive `made` already equals the final count, and nothing is added.
    append_payloads(payloads, task, made, task.terminate());
    return payloads;
}

// ---- the capture callback ---------------------------------------------------------------------------

namespace {

namespace doc {

constexpr const char* callback = R"(A capture transport's per-frame callback, bound to the transport's task table.

The package's capture handlers run it natively: each frame goes from the capture library's buffer
to the task table without the interpreter. Called from Python, it does the same for one frame.)";
constexpr const char* callback_call = R"(Hands one captured frame to the transport's task table.

An error is logged at error level through the transport's logger, not raised.

Args:
    win_pcap: the capture handler (not used).
    param: the library's user data (not used).
    header: the frame's header (not used).
    pkt_data: the whole captured frame, bytes (or any bytes-like object).)";
constexpr const char* frame_sink = R"(The native frame sink behind the callback, for the package's capture handlers.

Returns:
    A capsule that holds a share of the sink: a loop that runs on it keeps it alive. The capture
    handlers take no capsule the package did not make.)";

}  // namespace doc

// Needs the GIL. An error raised by the logger itself leaves this function, so a caller that must
// not throw has to catch it, as on_frame does.
void log_frame_error(nb::handle logger, nb::handle reason) {
    logger.attr("error")(nb::str("Failed to handle a captured frame: {}").attr("format")(reason));
}

// What the package's capture handler runs per frame without the GIL.
class SchedulerFeed final : public src::core::capture::FrameSink {
public:
    SchedulerFeed(std::shared_ptr<TaskScheduler> scheduler, ForeignHandle logger)
        : scheduler_(std::move(scheduler)), logger_(std::move(logger)) {}

    // Called for each frame without the GIL. The function is noexcept, so an exception that got
    // out would end the process; failures are therefore logged here and the loop goes on. Only
    // `caplen` bytes of the buffer are read, and the last length is ignored.
    void on_frame(const unsigned char* data, std::uint32_t caplen, std::uint32_t) noexcept override {
        try {
            scheduler_->deliver(data, caplen);
        } catch (const std::exception& failure) {
            // Logging needs the interpreter, so a failure after Python has closed is dropped
            // silently.
            if (python_closed()) return;
            GilTaken gil;
            try {
                without_unwind([&] { log_frame_error(referenced(logger_), nb::str(failure.what())); });
            } catch (nb::python_error& error) {
                // The last resort when the logger itself raises: the error is reported against the
                // logger and goes no further.
                report_ignored(error, referenced(logger_));
            }
        }
    }

private:
    // Shared ownership: a capture loop that still runs on this sink keeps the table alive after
    // the Python callback object is gone.
    std::shared_ptr<TaskScheduler> scheduler_;
    ForeignHandle logger_;
};

}  // namespace

// sink_ copies `scheduler` before scheduler_ moves from it. Members are initialised in the order
// of their declaration in the class, so sink_ has to stay declared ahead of scheduler_; otherwise
// the sink would get a null scheduler.
template <class Variant>
CaptureCallbackObject<Variant>::CaptureCallbackObject(std::shared_ptr<TaskScheduler> scheduler, nb::handle logger)
    : sink_(std::make_shared<SchedulerFeed>(scheduler, share_reference(logger))),
      scheduler_(std::move(scheduler)),
      logger_(share_reference(logger)) {}

// The Python way in: the GIL is already held, so it calls process rather than deliver.
template <class Variant>
void CaptureCallbackObject<Variant>::call(nb::handle frame) {
    try {
        // Inside the try, so an argument that is not bytes-like is logged like any other frame
        // error instead of being raised.
        ByteView bytes(frame, "pkt_data");
        scheduler_->process(bytes.data(), bytes.size());
    } catch (nb::python_error& error) {
        // nanobind's python_error derives from std::exception, so this handler must come first to
        // log the Python error value itself.
        log_frame_error(referenced(logger_), nb::str(src::bind::error_value(error)));
    } catch (const std::exception& failure) {
        log_frame_error(referenced(logger_), nb::str(failure.what()));
    }
}

template <class Variant>
void bind_capture_callback(nb::module_& m, const char* name) {
    using Callback = CaptureCallbackObject<Variant>;
    // The none() on pkt_data lets None get as far as call(), which handles it like any other wrong
    // frame, instead of failing in nanobind's argument matching.
    nb::class_<Callback>(m, name, doc::callback)
        .def(
            "__call__",
            [](Callback& self, nb::handle, nb::handle, nb::handle, nb::handle pkt_data) { self.call(pkt_data); },
            nb::arg("win_pcap").none(), nb::arg("param").none(), nb::arg("header").none(), nb::arg("pkt_data").none(),
            nb::sig("def __call__(self, win_pcap: object, param: object, header: object, pkt_data: bytes) -> None"),
            doc::callback_call)
        .def("__frame_sink__", [](Callback& self) { return sharing_capsule(self.sink(), frame_sink_capsule); },
             doc::frame_sink);
}

// The callback class of this Variant must have been bound by bind_capture_callback before, since
// nb::cast can only wrap a registered type.
template <class Variant>
nb::object make_capture_callback(const std::shared_ptr<TaskScheduler>& scheduler, nb::handle logger) {
    return nb::cast(CaptureCallbackObject<Variant>(scheduler, logger));
}

// ---- Python classes -------------------------------------------------------------------------------

namespace {

// What the two variants' classes say of themselves: the key and the payload lie elsewhere in a frame.
template <class Variant>
struct VariantDocs;

template <>
struct VariantDocs<RawFrames> {
    static constexpr const char* task = R"(One pending receive of raw board frames: `cnt` frames from one MAC with one type/length field.

The key is `src_mac` followed by `length` (2 bytes, big-endian), compared with bytes 6 to 13 of
every captured frame; the payload stored is the frame from byte 14 on. Slots for `cnt` payloads
are made at construction; each stored payload puts the token 0 on `ctl_q`.)";
    static constexpr const char* init = R"(Makes a task with `cnt` empty slots.

Args:
    src_mac: the MAC address the wanted frames come from, bytes (6 bytes).
    length: the type/length field of the wanted frames, an int from 0 to 65535 (the payload
        length on board frames).
    cnt: the number of frames wanted, an int; 0 or less gives a task without slots.
    ctl_q: the queue that gets one token per stored payload (a queue.Queue, or anything with a
        put() method), or None.
Raises:
    TypeError: when `src_mac` is not bytes or `length` or `cnt` is not an int (a bool is refused).
    OverflowError: when `length` does not fit 16 bits.)";
    static constexpr const char* scheduler = R"(The table of capture tasks that a capture thread hands every raw board frame to.

A frame's key is its bytes 6 to 13 (source MAC and type/length field); a live task registered
under that key gets the frame from byte 14 on. A frame that no task wants is dropped.)";
    static constexpr const char* process = R"(Hands one captured frame to the task registered under its key.

Bytes 6 to 13 of the frame (source MAC and type/length field) form the key; the task found gets
the frame from byte 14 on, and its entry is emptied once the task is full. A frame without a live
task is dropped. An error of a task is reported on the error output, not raised.

Args:
    pkt_data: the whole captured frame, bytes (or any bytes-like object), from the destination MAC on.
Raises:
    TypeError: when `pkt_data` is not bytes-like.)";
};

template <>
struct VariantDocs<UdpFrames> {
    static constexpr const char* task = R"(One pending receive of captured UDP datagrams: `cnt` payloads of `length` bytes from one MAC.

The key is `src_mac` followed by `length` + 8 (the UDP length field, 2 bytes, big-endian),
compared with bytes 6 to 11 and 38 to 39 of every captured frame; the payload stored is the frame
from byte 42 on (behind the Ethernet, 20-byte IPv4 and UDP headers). Slots for `cnt` payloads are
made at construction; each stored payload puts the token 0 on `ctl_q`.)";
    static constexpr const char* init = R"(Makes a task with `cnt` empty slots.

Args:
    src_mac: the MAC address the wanted frames come from, bytes (6 bytes).
    length: the UDP payload length of the wanted datagrams, in bytes; `length` + 8 must lie from
        0 to 65535.
    cnt: the number of datagrams wanted, an int; 0 or less gives a task without slots.
    ctl_q: the queue that gets one token per stored payload (a queue.Queue, or anything with a
        put() method), or None.
Raises:
    TypeError: when `src_mac` is not bytes or `length` or `cnt` is not an int (a bool is refused).
    OverflowError: when `length` + 8 does not fit 16 bits.)";
    static constexpr const char* scheduler = R"(The table of capture tasks that a capture thread hands every captured UDP frame to.

A frame's key is its source MAC (bytes 6 to 11) and UDP length field (bytes 38 and 39); a live task
registered under that key gets the UDP payload, the frame from byte 42 on. A frame that no task
wants is dropped.)";
    static constexpr const char* process = R"(Hands one captured frame to the task registered under its key.

Bytes 6 to 11 (source MAC) and 38 to 39 (UDP length field) form the key; the task found gets the
frame from byte 42 on, and its entry is emptied once the task is full. A frame without a live task
is dropped. An error of a task is reported on the error output, not raised.

Args:
    pkt_data: the whole captured frame, bytes (or any bytes-like object), from the destination MAC on.
Raises:
    TypeError: when `pkt_data` is not bytes-like.)";
};

namespace doc {

constexpr const char* cache = R"(Stores one payload in the next free slot and puts the token 0 on the task's queue.

Args:
    payload: the payload, bytes.
Returns:
    True when the task now holds all the payloads it wants, or was already collected (then the
    payload is not stored); False otherwise.
Raises:
    TypeError: when `payload` is not bytes.
    IndexError: when the task has no free slot.)";
constexpr const char* get_cache = R"(Ends the task and returns the payloads stored so far.

Returns:
    The payloads (list of bytes) in order of arrival; the task stores nothing more.)";
constexpr const char* get_size = "The number of payloads stored so far (int).";
constexpr const char* is_terminated = "True once get_cache() has ended the task.";
constexpr const char* key = "The task's key: the source MAC followed by the 2-byte length field, bytes.";
constexpr const char* scheduler_init = "Makes an empty table.";
constexpr const char* registry = R"(Installs `task` under its key unless a live task already holds that key.

Args:
    task: a capture task of this module, or any object with `key` (bytes), `is_terminated()` and
        `cache(payload)`.
Returns:
    True when installed; False when refused (the table is then unchanged).
Raises:
    TypeError: when the task's key is not bytes.)";

}  // namespace doc

}  // namespace

namespace {

// CaptureTask(src_mac, length, cnt, ctl_q): the key from the MAC and the length field the frames
// carry (the UDP variant's field counts the 8-byte UDP header too).
template <class Variant>
void make_task(CaptureTaskObject<Variant>* self, nb::handle src_mac, nb::handle length, nb::handle cnt,
               nb::handle ctl_q) {
    // The bias is what the frame's length field counts beyond the payload. A UDP length of 100
    // gives field 108, so the key ends in 00 6c; a raw length of 100 is used as it is and ends in
    // 00 64.
    constexpr unsigned bias = Variant::layout.length_bias;
    if (!nb::isinstance<nb::bytes>(src_mac)) raise_argument_type("src_mac", "bytes", src_mac);
    const std::int64_t wanted_length = exact_int_argument(length, "length");
    const std::int64_t wanted = exact_int_argument(cnt, "cnt");
    const std::int64_t field = wanted_length + bias;
    // Must precede the cast to 16 bits, which would wrap: a UDP length of 65528 makes field 65536,
    // which would become 0 and match the wrong frames.
    if (field < 0 || field > 0xffff)
        raise(PyExc_OverflowError, bias ? "length + " + std::to_string(bias) + " must lie between 0 and 65535"
                                        : std::string("length must lie between 0 and 65535"));
    const std::string_view mac = bytes_view(src_mac);
    std::string key = src::core::capture::make_key(reinterpret_cast<const std::uint8_t*>(mac.data()), mac.size(),
                                                   static_cast<std::uint16_t>(field));
    // nanobind passes uninitialised memory for `self`. The task is built in it as the last step,
    // so an argument error above leaves no half-made object. It has no native token queue;
    // signal() goes to `ctl_q` instead.
    new (self) CaptureTaskObject<Variant>(
        std::make_shared<CaptureTaskState>(std::move(key), wanted, nullptr, share_reference(ctl_q)));
}

// cache(payload): stores one payload and signals the task's queue; true once the task is full.
bool cache_payload(CaptureTaskState& state, nb::handle payload) {
    // Checked by hand because the binding accepts any object, None included; the error can then
    // name the argument and the type it got.
    if (!nb::isinstance<nb::bytes>(payload)) raise_argument_type("payload", "bytes", payload);
    using Store = CaptureTaskState::Store;
    const std::string_view bytes = bytes_view(payload);
    switch (state.store(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size())) {
        case Store::terminated:
            return true;  // a collected task takes nothing more
        case Store::no_free_slot:
            // raise() leaves by an exception, so control does not fall into the next case.
            raise(PyExc_IndexError, "the capture task has no free slot");
        case Store::stored:
            // The token follows the store, so a reader woken by it finds the payload already in
            // its slot.
            signal(state);
            return false;
        case Store::filled:
            // The last payload gets its token too, so the queue receives as many tokens as there
            // are payloads stored.
            signal(state);
            return true;
    }
    // The four cases above all leave the function earlier; this gives it a return value on the
    // remaining path.
    return true;
}

// The task's slots as a list: the payloads stored so far, None in the free slots.
nb::list cache_slots(const CaptureTaskState& state) {
    // Read once before the loop, because the capture thread can store without the GIL: a payload
    // that arrives meanwhile shows as None in this list. A task for 3 frames that has 2 gives two
    // bytes objects and one None.
    const std::size_t filled = state.received();
    nb::list slots;
    for (std::size_t i = 0; i < state.slot_count(); ++i) {
        if (i < filled) {
            const std::string_view p = state.payload(i);
            slots.append(nb::bytes(p.data(), p.size()));
        } else {
            slots.append(nb::none());
        }
    }
    return slots;
}

// Binds the Python view of a task. The properties read the shared state that the capture thread
// may be changing, so two read one after the other need not belong to the same moment.
template <class Variant>
void bind_task_class(nb::module_& m, const char* name) {
    using Task = CaptureTaskObject<Variant>;
    nb::class_<Task>(m, name, VariantDocs<Variant>::task)
        .def("__init__", &make_task<Variant>, nb::arg("src_mac").none(), nb::arg("length").none(),
             nb::arg("cnt").none(), nb::arg("ctl_q").none(),
             nb::sig("def __init__(self, src_mac: bytes, length: int, cnt: int, ctl_q: object | None) -> None"),
             VariantDocs<Variant>::init)
        .def_prop_ro("key", [](const Task& self) { return nb::bytes(self.state()->key().data(), self.state()->key().size()); },
                     doc::key)
        .def_prop_ro("_cnt", [](const Task& self) { return self.state()->wanted(); })
        .def_prop_ro("_recv_cnt", [](const Task& self) { return self.state()->received(); })
        .def_prop_ro("_terminated", [](const Task& self) { return self.state()->terminated(); })
        .def_prop_ro("_ctl_q",
                     [](const Task& self) -> nb::object {
                         // A task made by native_task has no foreign queue and shows None here.
                         const auto& queue = self.state()->foreign_queue();
                         return queue ? nb::borrow(referenced(queue)) : nb::none();
                     })
        .def_prop_ro("_cache", [](const Task& self) { return cache_slots(*self.state()); })
        .def("cache", [](Task& self, nb::handle payload) { return cache_payload(*self.state(), payload); },
             nb::arg("payload").none(), nb::sig("def cache(self, payload: bytes) -> bool"), doc::cache)
        .def("get_cache", [](Task& self) { return collect(*self.state()); },
             nb::sig("def get_cache(self) -> list[bytes]"), doc::get_cache)
        .def("get_size", [](const Task& self) { return self.state()->received(); }, doc::get_size)
        .def("is_terminated", [](const Task& self) { return self.state()->terminated(); }, doc::is_terminated)
        .def("__eq__",
             [](const Task& self, nb::handle other) -> nb::object {
                 // Equality is identity of the shared state: two wrappers of one task are equal,
                 // while two tasks with the same key and count are not. __hash__ uses the same
                 // pointer, so equal wrappers hash alike. NotImplemented lets Python ask the other
                 // operand.
                 auto state = task_state(other);
                 if (!state) return nb::borrow(Py_NotImplemented);
                 return nb::bool_(state == self.state());
             },
             nb::sig("def __eq__(self, other: object, /) -> bool"))
        .def("__hash__", [](const Task& self) { return std::hash<const void*>()(self.state().get()); });
}

template <class Variant>
void bind_scheduler_class(nb::module_& m, const char* name) {
    using Scheduler = SchedulerObject<Variant>;
    nb::class_<Scheduler>(m, name, VariantDocs<Variant>::scheduler)
        .def(nb::init<>(), doc::scheduler_init)
        .def("registry", [](Scheduler& self, nb::handle task) { return self.scheduler()->registry(task); },
             nb::arg("task").none(), nb::sig("def registry(self, task: object) -> bool"), doc::registry)
        .def(
            "process",
            [](Scheduler& self, nb::handle pkt_data) {
                // Holds the buffer of `pkt_data` while process runs, script code included. An
                // object that is not bytes-like raises here, where the callback's call() would log
                // it.
                const ByteView frame(pkt_data, "pkt_data");
                self.scheduler()->process(frame.data(), frame.size());
            },
            nb::arg("pkt_data").none(), nb::sig("def process(self, pkt_data: bytes) -> None"),
            VariantDocs<Variant>::process)
        .def_prop_ro("_task_dict", [](const Scheduler& self) { return self.scheduler()->template task_dict<Variant>(); });
}

}  // namespace

// The two classes of a variant belong together: the scheduler's _task_dict casts entries to the
// task class, which must be registered by the time it is read.
template <class Variant>
void bind_capture_tasks(nb::module_& m, const char* task_name, const char* scheduler_name) {
    bind_task_class<Variant>(m, task_name);
    bind_scheduler_class<Variant>(m, scheduler_name);
}

// Returns a share of the native scheduler, which stays alive even if the Python object goes. A
// scheduler of the other variant is refused, since it reads key and payload from other places in a
// frame.
template <class Variant>
std::shared_ptr<TaskScheduler> scheduler_of(nb::handle scheduler_object) {
    SchedulerObject<Variant>* scheduler = nullptr;
    // The null test covers None, which nanobind can cast to a null pointer without reporting a
    // failure.
    if (!nb::try_cast(scheduler_object, scheduler, false) || scheduler == nullptr)
        raise_type_error("the task scheduler must be a " +
                         nb::cast<std::string>(nb::type_name(nb::type<SchedulerObject<Variant>>())) + ", not " +
                         class_name(scheduler_object));
    return scheduler->scheduler();
}

// The templates are defined in this .cpp, so other translation units can link only to the variants
// instantiated here. A new variant needs a line below, its own VariantDocs, and a cast in
// task_state; without that cast its tasks would be taken for foreign objects.
#define SRC_CAPTURE_INSTANTIATE(Variant)                                                                    \
    template SRC_BIND_API void bind_capture_tasks<Variant>(nb::module_&, const char*, const char*);         \
    template SRC_BIND_API std::shared_ptr<TaskScheduler> scheduler_of<Variant>(nb::handle);                 \
    template SRC_BIND_API nb::dict TaskScheduler::task_dict<Variant>() const;                               \
    template class SRC_BIND_API CaptureCallbackObject<Variant>;                                             \
    template SRC_BIND_API void bind_capture_callback<Variant>(nb::module_&, const char*);                   \
    template SRC_BIND_API nb::object make_capture_callback<Variant>(const std::shared_ptr<TaskScheduler>&,  \
                                                                     nb::handle);

SRC_CAPTURE_INSTANTIATE(RawFrames)
SRC_CAPTURE_INSTANTIATE(UdpFrames)

}  // namespace src::bind::capture
