// src.infrastructure.vorsa: capture tasks and the scheduler of captured UDP datagrams (Ethernet,
// a 20-byte IPv4 header and the UDP header; keyed by the source MAC and the UDP length field).
#include "bind/common/module.hpp"
#include "bind/shared/infrastructure/capture_tasks.hpp"

SRC_MODULE(vorsa, m) {
    m.doc() = R"(Capture tasks and their scheduler for captured UDP datagrams (the capture receiver Haldrun).

A receive registers a CaptureTaskMyri (what it waits for: the sender's MAC and the UDP payload
length, and how many datagrams) with its transport's TaskSchedulerMyri; the capture thread hands
every captured frame to the scheduler, which gives the UDP payload (the frame from byte 42 on) to
the task waiting under its key, without the interpreter.)";
    src::bind::capture::bind_capture_tasks<src::bind::capture::UdpFrames>(m, "CaptureTaskMyri", "TaskSchedulerMyri");
}
