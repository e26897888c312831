// src.infrastructure.task: capture tasks and the scheduler of raw board frames (Ethernet header,
// then the payload; keyed by the source MAC and the type/length field).
#include "bind/common/module.hpp"
#include "bind/shared/infrastructure/capture_tasks.hpp"

SRC_MODULE(task, m) {
    m.doc() =
        "Capture tasks and their scheduler for raw board frames.\n\n"
        "A receive registers a CaptureTask for what it waits for (the sender's MAC and the frame's\n"
        "type/length field); the capture thread hands every captured frame (Ethernet header, then the\n"
        "payload) to the TaskScheduler, which gives the matching ones to that task without the\n"
        "interpreter.";
    src::bind::capture::bind_capture_tasks<src::bind::capture::RawFrames>(m, "CaptureTask", "TaskScheduler");
}
