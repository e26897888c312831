"""The capture handler of the second path on a real veth_pair pair: frames in, frames out, loop and close."""
import contextlib
import subprocess
import sys
import threading
import time

import pytest

from tests.peers import netns_pair
from tests.support.threads import wait_in_wait

pytestmark = pytest.mark.skipif(netns_pair.missing_reason() is not None, reason=str(netns_pair.missing_reason()))

PEER_MAC = bytes.fromhex("02c2000000a1")
HOST_MAC = bytes.fromhex("02c2000000b2")


def frame(payload, src=PEER_MAC, dst=HOST_MAC, kind=b"\x88\xb5"):
    return dst + src + kind + payload


@pytest.fixture
def tolvar():
    from src.infrastructure import tolvar
    return tolvar


class Seen:
    """A callback that records the frames from the peer."""

    def __init__(self):
        self.calls = []
        self.event = threading.Event()

    def __call__(self, handler, param, header, data):
        if data[6:12] == PEER_MAC:
            self.calls.append((handler, param, header, data))
            self.event.set()

    def wait_for(self, count, timeout=5.0):
        deadline = time.monotonic() + timeout
        while len(self.calls) < count and time.monotonic() < deadline:
            time.sleep(0.01)
        return [c[3] for c in self.calls]


@contextlib.contextmanager
def loop_thread(handler, *args, **kwargs):
    thread = threading.Thread(target=handler.run, args=args, kwargs=kwargs, daemon=True)
    thread.start()
    deadline = time.monotonic() + 5
    while not handler._runflag and time.monotonic() < deadline:
        time.sleep(0.005)
    try:
        yield thread
    finally:
        handler.stop()
        thread.join(5)
        assert not thread.is_alive()


def test_frames_reach_the_callback_whole_and_in_order(veth_pair, tolvar):
    seen = Seen()
    frames = [frame(b"\x00" * 46), frame(bytes(range(100))), frame(b"x" * 1400)]
    with tolvar.PcapHandlerMyri(veth_pair.near, "02:c2:00:00:00:b2") as handler:
        with loop_thread(handler, seen):
            veth_pair.send(*frames)
            assert seen.wait_for(3) == frames
    handler_arg, param, header, data = seen.calls[0]
    assert handler_arg is handler and param is None
    assert (header.caplen, header.len) == (60, 60) and header.ts_sec > 0


def test_a_frame_longer_than_the_snapshot_hands_on_the_captured_bytes(veth_pair, tolvar):
    seen = Seen()
    long_frame = frame(bytes(range(186)))
    with tolvar.PcapHandlerMyri(veth_pair.near, None, snap_length=64) as handler:
        with loop_thread(handler, seen):
            veth_pair.send(long_frame)
            assert seen.wait_for(1) == [long_frame[:64]]
    header = seen.calls[0][2]
    assert (header.caplen, header.len) == (64, 200)


def test_limit_ends_the_loop_and_later_runs_return_until_stop(veth_pair, tolvar):
    seen = Seen()
    with tolvar.PcapHandlerMyri(veth_pair.near, None) as handler:
        thread = threading.Thread(target=handler.run, args=(seen, 3), daemon=True)
        thread.start()
        wait_in_wait(thread)  # the loop waits for frames
        veth_pair.send(*[frame(bytes([i]) * 46) for i in range(3)])
        thread.join(5)
        assert not thread.is_alive() and len(seen.calls) == 3
        assert handler._runflag
        handler.run(lambda *a: pytest.fail("a flagged handler ran its loop"))  # returns at once
        handler.stop()
        assert not handler._runflag
        again = Seen()
        with loop_thread(handler, again):
            veth_pair.send(frame(b"again" * 10))
            assert again.wait_for(1) == [frame(b"again" * 10)]


def test_a_stop_between_run_and_its_loop_ends_the_loop(veth_pair, tolvar):
    """run() raises its flag before its loop enters the library; a stop in between is not lost."""
    with tolvar.PcapHandlerMyri(veth_pair.near, None) as handler:
        for _ in range(30):
            thread = threading.Thread(target=handler.run, args=(lambda *a: None,), daemon=True)
            thread.start()
            while not handler._runflag and thread.is_alive():
                pass  # stop at the first moment the flag is up
            handler.stop()
            thread.join(5)
            assert not thread.is_alive() and not handler._runflag


def test_a_second_run_returns_at_once_and_keeps_the_callback(veth_pair, tolvar):
    seen = Seen()
    with tolvar.PcapHandlerMyri(veth_pair.near, None) as handler:
        with loop_thread(handler, seen):
            handler.run(lambda *a: None)
            assert handler._callback is seen
            veth_pair.send(frame(b"z" * 46))
            assert len(seen.wait_for(1)) == 1


def test_callback_errors_are_reported_and_the_loop_goes_on(veth_pair, tolvar, monkeypatch):
    reported = []
    monkeypatch.setattr(sys, "unraisablehook", lambda info: reported.append(info.exc_type))
    with tolvar.PcapHandlerMyri(veth_pair.near, None) as handler:
        with loop_thread(handler):  # no callback: every frame raises inside the loop
            veth_pair.send(frame(b"a" * 46), frame(b"b" * 46))
            deadline = time.monotonic() + 5
            while len(reported) < 2 and time.monotonic() < deadline:
                time.sleep(0.01)
            assert handler._runflag
    assert reported[:2] == [tolvar.PcapHandlerMyri.CallbackIsNotCallable] * 2
    assert issubclass(tolvar.PcapHandlerMyri.CallbackIsNotCallable, tolvar.PcapHandlerMyri.PcapHandlerException)

    def failing(handler, param, header, data):
        if data[6:12] == PEER_MAC:
            seen.append(data)
            raise ValueError("per-frame fault")

    seen, reported[:] = [], []
    with tolvar.PcapHandlerMyri(veth_pair.near, None) as handler:
        with loop_thread(handler, failing):
            veth_pair.send(frame(b"c" * 46), frame(b"d" * 46))
            deadline = time.monotonic() + 5
            while len(seen) < 2 and time.monotonic() < deadline:
                time.sleep(0.01)
    assert len(seen) == 2 and ValueError in reported


def test_send_injects_the_frame_unchanged(veth_pair, tolvar):
    short = HOST_MAC + PEER_MAC[::-1] + b"\x88\xb5"
    veth_pair.listen()
    with tolvar.PcapHandlerMyri(veth_pair.near, None) as handler:
        handler.send(short)
        assert veth_pair.received(accept=lambda f: f[6:12] == PEER_MAC[::-1]) == short
        with pytest.raises(OSError):
            handler.send(frame(b"\x00" * 9000))  # larger than the link's MTU: the library refuses it
        with pytest.raises(TypeError):
            handler.send(bytearray(short))


def test_operations_outside_the_open_scope(veth_pair, tolvar):
    handler = tolvar.PcapHandlerMyri(veth_pair.near, None)
    Closed = tolvar.PcapHandlerMyri.DeviceIsNotOpen
    handler.stop()  # never ran: nothing, with or without a device
    handler.__exit__(None, None, None)  # never opened: nothing
    for call in (handler.run, lambda: handler.send(b"\x00" * 14)):
        with pytest.raises(Closed):
            call()
    assert not handler._runflag
    with handler:
        handler.stop()
        assert handler._handle
    assert handler._handle is None
    handler.__exit__(None, None, None)  # a second exit closes nothing
    for call in (handler.__enter__, lambda: handler.__exit__(None, None, None) or handler.__enter__()):
        with pytest.raises(AssertionError):
            call()
    with pytest.raises(Closed):
        handler.send(b"\x00" * 14)


def test_closing_under_a_running_loop_stops_it_first(veth_pair, tolvar):
    seen = Seen()
    handler = tolvar.PcapHandlerMyri(veth_pair.near, None)
    handler.__enter__()
    thread = threading.Thread(target=handler.run, args=(seen,), daemon=True)
    thread.start()
    wait_in_wait(thread)  # the loop waits for frames
    handler.__exit__(None, None, None)
    thread.join(5)
    assert not thread.is_alive() and handler._handle is None
    # The flag stays up, so a stop now finds no device.
    with pytest.raises(tolvar.PcapHandlerMyri.DeviceIsNotOpen):
        handler.stop()


def test_a_device_that_cannot_be_opened_raises_with_the_library_text(tolvar):
    name = "c2无此设备ñ"
    handler = tolvar.PcapHandlerMyri(name, None)
    assert handler._name == name.encode("utf-8")
    for _ in range(2):  # a failed open leaves the handler unopened
        with pytest.raises(OSError) as failure:
            handler.__enter__()
        assert name in str(failure.value)
    assert name.encode("utf-8") in handler._err_buffer
    with pytest.raises(TypeError):
        tolvar.PcapHandlerMyri(None, None)


def test_a_script_that_leaves_a_loop_running_exits_cleanly(veth_pair):
    script = (
        "import threading, time\n"
        "from src.infrastructure.tolvar import PcapHandlerMyri\n"
        "h = PcapHandlerMyri(%r, None).__enter__()\n"
        "threading.Thread(target=h.run, args=(lambda *a: None,), daemon=True).start()\n"
        "time.sleep(0.3)\n"
        "print('leaving')\n" % veth_pair.near)
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=30,
                          cwd=netns_pair.os.path.dirname(netns_pair.os.path.dirname(netns_pair.os.path.dirname(
                              netns_pair.__file__))))
    assert (done.returncode, done.stdout, done.stderr) == (0, "leaving\n", "")
