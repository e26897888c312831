// src.infrastructure.task: capture tasks and the scheduler of raw board frames (Ethernet header,
// then the payload; keyed by the source MAC and the type/length field).
#include "bind/common/module.hpp"
#include "bind/shared/infrastructure/capture_tasks.hpp"

SRC_MODULE(task, m) {
    src::bind::capture::bind_capture_tasks<src::bind::capture::RawFrames>(m, "CaptureTask", "TaskScheduler");
}
