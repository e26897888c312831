"""The capture handler of the second path on a real veth_pair pair: frames in, frames out, loop and close."""
import contextlib
import ctypes
import subprocess
import sys
import threading
import time
import types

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
    assert handler._handle is None
    Closed = tolvar.PcapHandlerMyri.DeviceIsNotOpen
    handler.stop()  # never ran: nothing, with or without a device
    handler.__exit__(None, None, None)  # never opened: nothing
    for call in (handler.run, lambda: handler.send(b"\x00" * 14)):
        with pytest.raises(Closed):
            call()
    assert not handler._runflag
    with handler:
        handler.stop()
        from src.infrastructure import hollune
        assert isinstance(handler._handle, ctypes.POINTER(hollune.pcap_t)) and handler._handle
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


@pytest.mark.parametrize("interruption", [KeyboardInterrupt, SystemExit])
def test_ctrl_c_inside_the_callback_ends_the_loop_on_the_callers_thread(veth_pair, tolvar, interruption):
    # Ctrl-C that lands while the callback runs Python code is raised there; it ends run().
    def interrupted(handler, param, header, data):
        if data[6:12] == PEER_MAC:
            raise interruption("inside the callback")

    def send_once_running():
        deadline = time.monotonic() + 5
        while not handler._runflag and time.monotonic() < deadline:
            time.sleep(0.005)
        veth_pair.send(frame(b"e" * 46))

    with tolvar.PcapHandlerMyri(veth_pair.near, None) as handler:
        sender = threading.Thread(target=send_once_running)
        sender.start()
        with pytest.raises(interruption, match="inside the callback"):
            handler.run(interrupted)
        sender.join()
        assert handler._runflag  # as after a loop that its limit ended: later runs wait for stop()
        handler.stop()
        seen = Seen()
        with loop_thread(handler, seen):  # the device goes on capturing
            veth_pair.send(frame(b"f" * 46))
            assert seen.wait_for(1) == [frame(b"f" * 46)]


# ---------------------------------------------------------------- loops a script drives through the binding

def store_callback(handler, veth_pair, callback):
    """Stores `callback` in the open handler as run() does, with a loop of one frame (not from PEER_MAC)."""
    thread = threading.Thread(target=handler.run, args=(callback, 1), daemon=True)
    thread.start()
    veth_pair.send(frame(b"prime" * 10, src=PEER_MAC[::-1]))
    thread.join(5)
    assert not thread.is_alive() and handler._callback is callback


def report_unraisables(monkeypatch):
    """The classes of the errors reported from inside C callbacks (the loop's per-frame errors), from
    now to the test's end. Called in the test's body: some pytest versions put a hook of their own in
    place for the body, over one a fixture set."""
    classes = []
    monkeypatch.setattr(sys, "unraisablehook", lambda info: classes.append(info.exc_type))
    return classes


def test_the_trampoline_is_the_bindings_handler_type_made_once(veth_pair, tolvar):
    from src.infrastructure import hollune
    assert tolvar.PcapHandlerMyri.HANDLER_SIGNATURE is hollune.pcap_handler
    handler = tolvar.PcapHandlerMyri(veth_pair.near, None)
    wrapper = handler._callback_wrapper
    assert isinstance(wrapper, hollune.pcap_handler) and handler._callback_wrapper is wrapper
    with handler:
        assert handler._callback_wrapper is wrapper


@pytest.mark.parametrize("caplen, length, handed", [
    (60, 60, 60),    # the whole frame
    (64, 200, 64),   # longer than the snapshot: the bytes captured, nothing read beyond them
    (60, 50, 50),    # a header whose captured length passes the frame's: the frame's length
    (0, 0, 0),
])
def test_the_trampoline_hands_the_captured_bytes_to_the_callback(veth_pair, tolvar, monkeypatch, caplen, length,
                                                                   handed):
    from src.infrastructure import hollune
    reported = report_unraisables(monkeypatch)
    calls = []
    callback = lambda *args: calls.append(args)
    with tolvar.PcapHandlerMyri(veth_pair.near, None) as handler:
        store_callback(handler, veth_pair, callback)
        calls.clear()
        data = bytes((7 * i + 3) % 256 for i in range(caplen))
        buffer = (ctypes.c_ubyte * caplen).from_buffer_copy(data)  # exactly the captured bytes
        header = hollune.pcap_pkthdr(hollune.timeval(1700000000, 5), caplen, length)
        handler._callback_wrapper(None, ctypes.byref(header), buffer)
    assert reported == []
    [(handler_arg, param, header_arg, frame_bytes)] = calls
    assert handler_arg is handler and not param
    assert (header_arg.contents.caplen, header_arg.contents.len, header_arg.contents.ts.tv_sec) == (
        caplen, length, 1700000000)
    assert frame_bytes == data[:handed] and type(frame_bytes) is bytes


def test_per_frame_errors_of_the_trampoline_are_reported(veth_pair, tolvar, monkeypatch):
    from src.infrastructure import hollune
    reported = report_unraisables(monkeypatch)
    Handler = tolvar.PcapHandlerMyri
    header = hollune.pcap_pkthdr(hollune.timeval(0, 0), 14, 14)
    buffer = (ctypes.c_ubyte * 14)()
    with Handler(veth_pair.near, None) as handler:
        with pytest.raises(Handler.CallbackIsNotCallable):  # nothing stored yet
            handler.packet_handler(None, ctypes.byref(header), buffer)
        store_callback(handler, veth_pair, None)  # run() without a callback: its frame is reported
        handler._callback_wrapper(None, ctypes.byref(header), buffer)
        assert reported == [Handler.CallbackIsNotCallable] * 2

        handler.stop()
        calls = []
        store_callback(handler, veth_pair, lambda *args: calls.append(args))
        reported.clear()
        handler._callback_wrapper(None, ctypes.byref(header), None)  # a null frame: refused, not read
        handler._callback_wrapper(None, None, buffer)  # a null header
        assert reported == [ValueError, ValueError] and len(calls) == 1  # the frame of store_callback


class Record:
    """A header record of the script's own, in place of the library's."""

    def __init__(self, caplen, length):
        self.caplen, self.len = caplen, length


@pytest.mark.parametrize("caplen, length, error", [
    ("14", 14, TypeError), (None, 14, TypeError), (14.0, 14, TypeError), (14, 2 ** 40, ValueError),
    (-1, 14, ValueError),
])
def test_a_header_whose_counts_are_no_32_bit_ints_is_refused_by_name(veth_pair, tolvar, caplen, length, error):
    callback = lambda *args: None  # noqa: E731
    with tolvar.PcapHandlerMyri(veth_pair.near, None) as handler:
        store_callback(handler, veth_pair, callback)
        header = types.SimpleNamespace(contents=Record(caplen, length))
        with pytest.raises(error, match="the header's (caplen|len)"):
            handler.packet_handler(None, header, (ctypes.c_ubyte * 14)())


def test_a_loop_the_script_runs_through_the_binding_reaches_the_callback(veth_pair, tolvar, monkeypatch):
    from src.infrastructure import hollune
    reported = report_unraisables(monkeypatch)
    seen, arrived = [], threading.Event()

    def callback(handler, param, header, data):  # the header points into the library's buffer: read it here
        if data[6:12] == PEER_MAC:
            seen.append((handler, bool(param), header.contents.caplen, header.contents.len, data))
            arrived.set() if len(seen) == 2 else None

    frames = [frame(bytes(range(46))), frame(b"y" * 200)]
    with tolvar.PcapHandlerMyri(veth_pair.near, None) as handler:
        store_callback(handler, veth_pair, callback)
        seen.clear()
        result = []
        loop = threading.Thread(
            target=lambda: result.append(hollune.pcap_loop(handler._handle, -1, handler._callback_wrapper, None)),
            daemon=True)
        loop.start()
        try:
            veth_pair.send(*frames)
            assert arrived.wait(5)
        finally:
            hollune.pcap_breakloop(handler._handle)
            loop.join(5)
        assert not loop.is_alive() and result == [hollune.PCAP_ERROR_BREAK]
    assert seen == [(handler, False, 60, 60, frames[0]), (handler, False, 214, 214, frames[1])]
    assert reported == []
