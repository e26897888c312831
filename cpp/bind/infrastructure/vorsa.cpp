// src.infrastructure.vorsa: capture tasks and the scheduler of captured UDP datagrams (Ethernet,
// a 20-byte IPv4 header and the UDP header; keyed by the source MAC and the UDP length field).
#include "bind/common/module.hpp"
#include "bind/shared/infrastructure/capture_tasks.hpp"

SRC_MODULE(vorsa, m) {
    m.doc() =
        "Capture tasks and their scheduler for captured UDP datagrams of a board.\n\n"
        "A receive registers a CaptureTaskMyri for what it waits for (the sender's MAC and the UDP\n"
        "length field); the capture thread hands every captured frame (Ethernet, a 20-byte IPv4 header,\n"
        "the UDP header, the payload) to the TaskSchedulerMyri, which gives the matching ones to that\n"
        "task without the interpreter.";
    src::bind::capture::bind_capture_tasks<src::bind::capture::UdpFrames>(m, "CaptureTaskMyri", "TaskSchedulerMyri");
}
