// src.infrastructure.task: capture tasks and the scheduler of raw board frames (Ethernet header,
// then the payload; keyed by the source MAC and the type/length field).
#include "bind/common/module.hpp"
#include "bind/shared/infrastructure/capture_tasks.hpp"

SRC_MODULE(task, m) {
    m.doc() = R"(Capture tasks and their scheduler for raw board frames (the capture transport Pendrel).

A receive registers a CaptureTask (what it waits for: the sender's MAC and the frame's
type/length field, and how many frames) with its transport's TaskScheduler; the capture thread
hands every captured frame to the scheduler, which gives the frame from byte 14 on to the task
waiting under its key, without the interpreter.)";
    src::bind::capture::bind_capture_tasks<src::bind::capture::RawFrames>(m, "CaptureTask", "TaskScheduler");
}
