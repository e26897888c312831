"""Waiting for a thread of this process to be inside a blocking wait of the kernel.

A test that ends a wait from outside (a close, a signal, the datagram it waits for) first waits
until the waiting thread sits in its `poll` (or another waiting call), as the kernel tells in
/proc/self/task/<tid>/syscall: no guessed delay, and no chance that the wait starts only afterwards.
"""
import platform
import threading
import time

# Waiting calls by processor: the numbers of poll, ppoll, select, pselect6, epoll_wait, epoll_pwait,
# recvfrom, recvmsg, nanosleep and clock_nanosleep.
_WAITS = {
    "x86_64": {7, 271, 23, 270, 232, 281, 45, 47, 35, 230},
    "aarch64": {73, 72, 22, 207, 212, 101, 115},
}


def in_wait(thread):
    """Whether `thread` sits in a waiting call of the kernel now."""
    waits = _WAITS.get(platform.machine())
    if waits is None:
        raise RuntimeError("no table of waiting calls for this processor: " + platform.machine())
    try:
        with open("/proc/self/task/%d/syscall" % thread.native_id) as f:
            number = f.read().split()[0]
    except FileNotFoundError:
        return False  # the thread has ended
    return number.lstrip("-").isdigit() and int(number) in waits


def wait_in_wait(thread, timeout=30.0):
    """Returns once `thread` sits in a waiting call (AssertionError if it ends or `timeout` passes)."""
    assert isinstance(thread, threading.Thread)
    deadline = time.monotonic() + timeout
    while not in_wait(thread):
        assert thread.is_alive(), "the thread ended before it waited"
        assert time.monotonic() < deadline, "the thread did not wait within %s s" % timeout
        time.sleep(0.001)
