// Capture tasks and their scheduler as the Python side and the capture thread share them.
//
// The table itself is plain C++ (core/capture/task_table): the capture thread hands it every frame
// without the GIL. A task whose queue, or whole behaviour, is a Python object is served with the
// GIL, outside the table's lock. Two variants are bound: raw board frames (src.infrastructure.task)
// and captured UDP datagrams (src.infrastructure.vorsa); they differ only in the frame layout.
#pragma once

#include "bind/common/interpreter_exit.hpp"
#include "core/capture/live_capture.hpp"
#include "core/capture/task_table.hpp"

#include <nanobind/nanobind.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace src::bind::capture {

using src::core::capture::CaptureTaskState;
using src::core::capture::FrameLayout;
using src::core::capture::TaskTable;

struct RawFrames {
    static constexpr FrameLayout layout = src::core::capture::raw_board_frame;
};
struct UdpFrames {
    static constexpr FrameLayout layout = src::core::capture::udp_board_frame;
};

// One transport's table of capture tasks.
class SRC_BIND_API TaskScheduler {
public:
    explicit TaskScheduler(FrameLayout layout) : table_(layout) {}

    const FrameLayout& layout() const noexcept { return table_.layout(); }

    // Capture thread, without the GIL. Throws only when a payload cannot be stored (memory).
    void deliver(const std::uint8_t* frame, std::size_t size);
    // Python side, with the GIL: the same hand-over. Nothing a task raises escapes; it is reported
    // on the error output.
    void process(const std::uint8_t* frame, std::size_t size);
    // With the GIL: installs `task` (a capture task, or any object with `key`, `is_terminated` and
    // `cache`) unless a live task holds its key.
    bool registry(nb::handle task);
    // Registers a task of ours, ignoring refusal (the receive then gets nothing).
    bool registry(const std::shared_ptr<CaptureTaskState>& task);
    // Empties the entry of `task` if it still holds it.
    void withdraw(const std::shared_ptr<CaptureTaskState>& task);
    // With the GIL, before a request whose reply is `count` frames under `key`: unless a pending
    // receive waits for that key (the reply is its), frames of the key are kept from now on, up to
    // `count`, for the next receive of the key, which takes them over as it registers. What an
    // earlier reservation of the key kept without being received is dropped; returns its count.
    std::size_t reserve(const std::string& key, std::size_t count);

    // key -> task object (a new view of one of ours), foreign task, or None for an emptied entry.
    template <class Variant>
    nb::dict task_dict() const;

private:
    void serve(TaskTable::Outcome& outcome, const std::uint8_t* frame, std::size_t size);
    bool install(const std::string& key, TaskTable::Entry replacement, const std::function<bool(const TaskTable::Entry&)>& may_take);

    TaskTable table_;
};

// The Python view of one capture task (CaptureTask, CaptureTaskMyri).
template <class Variant>
class SRC_BIND_API CaptureTaskObject {
public:
    explicit CaptureTaskObject(std::shared_ptr<CaptureTaskState> state) : state_(std::move(state)) {}
    const std::shared_ptr<CaptureTaskState>& state() const noexcept { return state_; }

private:
    std::shared_ptr<CaptureTaskState> state_;
};

// The Python view of a scheduler (TaskScheduler, TaskSchedulerMyri).
template <class Variant>
class SRC_BIND_API SchedulerObject {
public:
    SchedulerObject() : scheduler_(std::make_shared<TaskScheduler>(Variant::layout)) {}
    const std::shared_ptr<TaskScheduler>& scheduler() const noexcept { return scheduler_; }

private:
    std::shared_ptr<TaskScheduler> scheduler_;
};

// Binds the task and scheduler classes of one variant into `m`.
template <class Variant>
SRC_BIND_API void bind_capture_tasks(nb::module_& m, const char* task_name, const char* scheduler_name);

// The scheduler behind a scheduler object of the variant; TypeError for anything else.
template <class Variant>
SRC_BIND_API std::shared_ptr<TaskScheduler> scheduler_of(nb::handle scheduler_object);

// The task for a receive of ours: `wanted` frames under `key`, signalled through a native queue.
SRC_BIND_API std::shared_ptr<CaptureTaskState> native_task(std::string key, std::int64_t wanted);

// A receive's per-frame time-out: None waits without limit; a value that is no usable number of
// seconds (negative, not a number, not a number at all) ends the waiting at once, as a failed wait
// does.
struct FrameWait {
    bool usable = true;
    std::optional<double> seconds;
};
SRC_BIND_API FrameWait frame_wait(nb::handle timeout);

// The payloads a task holds, as new bytes objects (the task is terminated first).
SRC_BIND_API nb::list collect(CaptureTaskState& task);

// A receive of a native task: waits for up to `wanted` frames, each for at most `per_frame` seconds
// (nothing: without limit), with the GIL released. The waiting ends at the first wait that runs out;
// a wait without limit also ends once `source_alive` (called without the GIL) says no frame can come
// any more. Then the task is terminated and its payloads are returned as bytes objects: those of a
// long batch are made while the wait goes on, a slice at a time, so the list is ready soon after the
// last frame. A pending signal (Ctrl-C) ends the receive with its Python error, the task terminated.
SRC_BIND_API nb::list receive_payloads(CaptureTaskState& task, std::int64_t wanted, std::optional<double> per_frame,
                                       const std::function<bool()>& source_alive);

// The same wait alone: returns how many of the `wanted` frames came (collect() takes them after).
SRC_BIND_API std::size_t wait_for_tokens(CaptureTaskState& task, std::int64_t wanted, std::optional<double> per_frame,
                                         const std::function<bool()>& source_alive);

// The callback a capture transport hands its capture handler: callable from Python as
// callback(handler, param, header, frame), and run natively by the package's handler, which finds
// the frame sink behind it through `__frame_sink__`. Errors of one frame are logged at error level
// through `logger` and the loop goes on.
template <class Variant>
class SRC_BIND_API CaptureCallbackObject {
public:
    CaptureCallbackObject(std::shared_ptr<TaskScheduler> scheduler, nb::handle logger);
    void call(nb::handle frame);
    const std::shared_ptr<src::core::capture::FrameSink>& sink() const noexcept { return sink_; }

private:
    std::shared_ptr<src::core::capture::FrameSink> sink_;
    std::shared_ptr<TaskScheduler> scheduler_;
    ForeignHandle logger_;
};

template <class Variant>
SRC_BIND_API void bind_capture_callback(nb::module_& m, const char* name);
template <class Variant>
SRC_BIND_API nb::object make_capture_callback(const std::shared_ptr<TaskScheduler>& scheduler, nb::handle logger);

// The frame sink behind a callback of ours (one that offers `__frame_sink__`), or null for a callable
// without the method. The caller holds the share it gets for as long as its loop runs: the callback
// may go meanwhile. ValueError when the method gives anything but a capsule of ours.
SRC_BIND_API std::shared_ptr<src::core::capture::FrameSink> native_frame_sink(nb::handle callback);

// The name of the capsule that `__frame_sink__` returns; the capsule holds a share of the callback's
// src::core::capture::FrameSink (bind/common/capsules.hpp).
inline constexpr const char* frame_sink_capsule = "src.capture.FrameSink";

}  // namespace src::bind::capture
