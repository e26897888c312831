"""Waiting until a capture transport's receive is ready for a frame.

A capture transport hands a captured frame only to a receive whose task was registered before the
capture thread got to that frame; earlier frames are not kept. A peer that answers a request, or a
test that sends frames for a receive, therefore waits here until the receive that should take the
frame has registered, instead of guessing how long the host takes to get there (on a loaded machine
any guess is too short now and then).

The transport is anything with a `task_scheduler` (Pendrel, Haldrun); the frame's key is cut out of
the frame as the capture thread cuts it: the sender's MAC and the length field.

A real board answers in microseconds, often before the host has registered its receive. `LateReceives`
plays that order out on purpose: the receives of a board's transport begin only once the capture
thread has kept the reply for them (what a board expects before its request).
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


def kept(transport, key):
    """How many frames the entry of `key` holds for the next receive (0 when none waits)."""
    task = transport.task_scheduler._task_dict.get(key)
    return 0 if task is None or task.is_terminated() else task._recv_cnt


class LateReceives:
    """A capture transport (a board's `_sock`) whose receives begin only after the capture thread has
    kept the frames they will take, or `timeout` seconds have passed: the board answered before the
    host got to its receive. Everything else goes to the transport unchanged."""

    def __init__(self, transport, layout=RAW, timeout=WAIT_LIMIT):
        self._transport = transport
        self._bias = 8 if layout == UDP else 0
        self._timeout = timeout
        self.waited = []  # per receive: whether its frames were there before it began

    def __getattr__(self, name):
        return getattr(self._transport, name)

    def _wait_kept(self, pkt_type, count):
        key = bytes(self._transport.dst) + (pkt_type + self._bias).to_bytes(2, "big")
        deadline = time.monotonic() + self._timeout
        while kept(self._transport, key) < count:
            if time.monotonic() >= deadline:
                self.waited.append(False)
                return
            time.sleep(0.001)
        self.waited.append(True)

    def recv_by_type(self, type, timeout=None):
        self._wait_kept(type, 1)
        return self._transport.recv_by_type(type, timeout)

    def recv_batch_by_type(self, pkt_type, batch_size=1, timeout=3):
        self._wait_kept(pkt_type, batch_size)
        return self._transport.recv_batch_by_type(pkt_type, batch_size, timeout)
