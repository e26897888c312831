// src.infrastructure.vorsa: capture tasks and the scheduler of captured UDP datagrams (Ethernet,
// a 20-byte IPv4 header and the UDP header; keyed by the source MAC and the UDP length field).
#include "bind/common/module.hpp"
#include "bind/shared/infrastructure/capture_tasks.hpp"

SRC_MODULE(vorsa, m) {
    src::bind::capture::bind_capture_tasks<src::bind::capture::UdpFrames>(m, "CaptureTaskMyri", "TaskSchedulerMyri");
}
