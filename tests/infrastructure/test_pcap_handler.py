"""The capture handler the capture transport drives (src.infrastructure.pcap) on a real veth pair."""
import sys
import threading
import time

import pytest

from src.infrastructure import pcap


@pytest.fixture
def board(raw_board):
    return raw_board


class Recorder:
    def __init__(self, fail_on=None):
        self.frames, self.headers, self.fail_on = [], [], fail_on
        self.seen = threading.Event()

    def __call__(self, handler, param, header, frame):
        assert param is None
        if self.fail_on is not None and frame.endswith(self.fail_on):
            raise ValueError("this frame is refused")
        self.frames.append(frame)
        self.headers.append(header)
        self.seen.set()

    def wait(self, count, timeout=5.0):
        deadline = time.monotonic() + timeout
        while len(self.frames) < count and time.monotonic() < deadline:
            time.sleep(0.005)
        return self.frames


def start_loop(handler, callback):
    thread = threading.Thread(target=handler.run, args=(callback,), daemon=True)
    thread.start()
    deadline = time.monotonic() + 5
    while not handler.is_running and time.monotonic() < deadline:
        time.sleep(0.002)
    assert handler.is_running
    return thread


def test_loop_hands_over_incoming_frames_and_sends_unchanged(veth_pair, board, monkeypatch):
    unraisable = []
    monkeypatch.setattr(sys, "unraisablehook", lambda args: unraisable.append(args.exc_value))
    handler = pcap.PcapHandler(veth_pair.near, None)
    assert handler.__enter__() is handler
    recorder = Recorder(fail_on=b"refused")
    thread = start_loop(handler, recorder)
    try:
        handler.send(board.mac + board.host_mac + b"\x00\x04ping")  # outgoing: not handed back
        assert board.wait_received(1)[0] == board.mac + board.host_mac + b"\x00\x04ping"
        board.send(b"refused")
        board.send(b"x" * 100)
        frames = recorder.wait(1)
        assert frames == [board.host_mac + board.mac + b"\x00\x64" + b"x" * 100]
        assert recorder.headers[0][2:] == (114, 114)
        assert len(unraisable) == 1 and isinstance(unraisable[0], ValueError)
        handler.run(recorder)  # a second loop on the same device returns at once
    finally:
        handler.stop()
        thread.join(5)
        unraisable.clear()
    assert not thread.is_alive()
    handler.__exit__(None, None, None)
    assert not handler.is_open


def test_leaving_the_scope_ends_a_running_loop(veth_pair):
    handler = pcap.PcapHandler(veth_pair.near, "00:11:22:33:44:55")
    handler.__enter__()
    thread = start_loop(handler, lambda *args: None)
    handler.__exit__(None, None, None)
    thread.join(5)
    assert not thread.is_alive() and not handler.is_open
    handler.__exit__(None, None, None)  # twice is harmless


@pytest.mark.parametrize("step", ["run", "send"])
def test_use_before_opening(step):
    handler = pcap.PcapHandler("lo", None)
    with pytest.raises(RuntimeError, match="not open"):
        handler.run(print) if step == "run" else handler.send(b"\0" * 14)


@pytest.mark.parametrize("name", ["no-such-device0", None])
def test_a_device_that_cannot_be_opened(name):
    with pytest.raises(OSError):
        pcap.PcapHandler(name, None).__enter__()


def test_send_takes_bytes_only(veth_pair):
    handler = pcap.PcapHandler(veth_pair.near, None)
    handler.__enter__()
    try:
        with pytest.raises(TypeError):
            handler.send(bytearray(20))
    finally:
        handler.__exit__(None, None, None)


def test_ctrl_c_inside_the_callback_ends_the_loop_on_the_callers_thread(veth_pair, board):
    # Ctrl-C that lands while the callback runs Python code is raised there; it ends run().
    def interrupted(handler, param, header, frame):
        if frame.endswith(b"stop"):
            raise KeyboardInterrupt("inside the callback")

    def send_once_running():
        deadline = time.monotonic() + 5
        while not handler.is_running and time.monotonic() < deadline:
            time.sleep(0.005)
        board.send(b"stop")

    handler = pcap.PcapHandler(veth_pair.near, None)
    handler.__enter__()
    try:
        sender = threading.Thread(target=send_once_running)
        sender.start()
        with pytest.raises(KeyboardInterrupt, match="inside the callback"):
            handler.run(interrupted)
        sender.join()
        assert not handler.is_running
        recorder = Recorder()
        thread = start_loop(handler, recorder)  # the device goes on capturing
        board.send(b"y" * 100)
        assert recorder.wait(1)[-1].endswith(b"y" * 100)
        handler.stop()
        thread.join(5)
    finally:
        handler.__exit__(None, None, None)
