"""Waiting until a capture transport's receive is ready for a frame.

A capture transport hands a captured frame only to a receive whose task was registered before the
capture thread got to that frame; earlier frames are not kept. A peer that answers a request, or a
test that sends frames for a receive, therefore waits here until the receive that should take the
frame has registered, instead of guessing how long the host takes to get there (on a loaded machine
any guess is too short now and then).

The transport is anything with a `task_scheduler` (Pendrel, Haldrun); the frame's key is cut out of
the frame as the capture thread cuts it: the sender's MAC and the length field.
"""
import threading
import time

RAW = (6, 12)   # a raw board frame: source MAC, then the type/length field
UDP = (6, 38)   # a captured UDP datagram: source MAC, and the UDP header's length field

WAIT_LIMIT = 10.0


def frame_key(frame, layout=RAW):
    mac_at, length_at = layout
    return bytes(frame[mac_at:mac_at + 6]) + bytes(frame[length_at:length_at + 2])


def _waiting(scheduler, key):
    if key is None:
        tasks = list(scheduler._task_dict.values())
    else:
        tasks = [scheduler._task_dict.get(key)]
    for task in tasks:
        if task is None or task.is_terminated():
            continue
        wanted, got = getattr(task, "_cnt", None), getattr(task, "_recv_cnt", None)
        if wanted is None or got is None or got < wanted:
            return True
    return False


def wait_registered(transport, frame=None, layout=RAW, timeout=WAIT_LIMIT):
    """Waits until a receive of `transport` (or of what the zero-argument callable `transport` returns
    at the time) has room for `frame` (any waiting receive when no frame is given). False when none
    came within `timeout` seconds."""
    key = None if frame is None else frame_key(frame, layout)
    deadline = time.monotonic() + timeout
    while True:
        current = transport() if callable(transport) else transport
        if current is not None and _waiting(current.task_scheduler, key):
            return True
        if time.monotonic() >= deadline:
            return False
        time.sleep(0.001)


def send_when_registered(transport, send, *frames, layout=RAW, timeout=WAIT_LIMIT):
    """On a thread of its own: once a receive of `transport` has room for the first frame, every
    frame goes out through send(frame), in order (frames no receive takes may follow the first).
    Returns the started thread."""
    def body():
        wait_registered(transport, frames[0], layout, timeout)
        for frame in frames:
            send(frame)

    thread = threading.Thread(target=body, name="send-when-registered", daemon=True)
    thread.start()
    return thread
