"""The capture handlers run a callback of the capture transports natively, through the frame sink its
`__frame_sink__` hands them as a capsule. The capsule owns a share of the sink and the loop holds one
for its whole run, so the sink lives on when the callback that offered it goes; a capsule the package
did not make is refused before any loop starts.

The handlers capture on `lo` (root only), where the child's own datagrams to 127.0.0.1 are the frames;
each case runs in a child interpreter whose freed memory is filled, so a sink used after its end crashes
the child (and the sanitizer build reports it)."""
import ctypes
import importlib
import os
import socket
import threading

import pytest

from tests.support.hostile import run_table

IPV4 = 0x0800  # the type field of the frames on lo, whose source MAC is all zeros
FRAMES = 3

HANDLERS = {"PcapHandler": "src.infrastructure.pcap", "PcapHandlerMyri": "src.infrastructure.tolvar"}


def open_handler(kind):
    handler = getattr(importlib.import_module(HANDLERS[kind]), kind)("lo", None)
    handler.__enter__()
    return handler


def transport():
    from src.infrastructure import pendrel

    return pendrel.Pendrel(b"\x00" * 6, "lo")


class CallbackGoneOnReturn:
    """Offers the sink of a callback of `transport` that is freed as `__frame_sink__` returns."""

    def __init__(self, transport):
        self.transport = transport

    def __frame_sink__(self):
        return self.transport.capture_callback().__frame_sink__()

    def __call__(self, *frame):
        raise AssertionError("a callback with a frame sink runs natively")


def sink_outlives_its_callback(kind):
    """The loop runs on the sink of a callback already freed: the transport's receive gets the frames
    the loop hands that sink."""
    def case(events):
        receiver = transport()
        receiver.expect_by_type(IPV4, FRAMES)
        handler = open_handler(kind)
        thread = threading.Thread(target=handler.run, args=(CallbackGoneOnReturn(receiver),), daemon=True)
        thread.start()
        try:
            with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as sender:
                for n in range(FRAMES):
                    sender.sendto(b"frame %d" % n, ("127.0.0.1", 9))
            payloads, count = receiver.recv_batch_by_type(IPV4, FRAMES, 10)
        finally:
            handler.stop()
            thread.join(10)
        assert not thread.is_alive()
        handler.__exit__(None, None, None)
        assert count == FRAMES, payloads
    return case


# The name a forged capsule points to stays alive with this module.
_SINK_NAME = b"src.capture.FrameSink"


def forged_capsule(name=_SINK_NAME):
    """A capsule of the sink's name (or another) made outside the package, pointing nowhere useful."""
    make = ctypes.pythonapi.PyCapsule_New
    make.restype, make.argtypes = ctypes.py_object, (ctypes.c_void_p, ctypes.c_char_p, ctypes.c_void_p)
    return make(ctypes.c_void_p(64), name, None)


class Offering:
    def __init__(self, make):
        self.make = make

    def __frame_sink__(self):
        return self.make()

    def __call__(self, *frame):
        raise AssertionError("a refused callback is never called")


_OTHER_NAME = b"src.capture.Other"
REFUSED = {
    "a capsule of the sink's name made outside the package": forged_capsule,
    "a capsule of another name": lambda: forged_capsule(_OTHER_NAME),
    "no capsule": lambda: None,
}


def refused_before_the_loop(kind, make):
    def case(events):
        handler = open_handler(kind)
        try:
            with pytest.raises(ValueError, match="__frame_sink__ returned no frame sink of the package"):
                handler.run(Offering(make))
            if kind == "PcapHandlerMyri":
                assert handler._runflag is False  # the next run starts a loop
        finally:
            handler.__exit__(None, None, None)
    return case


CASES = [("%s: the sink outlives the callback that offered it" % kind, sink_outlives_its_callback(kind))
         for kind in HANDLERS]
CASES += [("%s: %s is refused" % (kind, what), refused_before_the_loop(kind, make))
          for kind in HANDLERS for what, make in REFUSED.items()]


@pytest.mark.skipif(os.geteuid() != 0, reason="capturing on lo needs root")
def test_a_frame_sink_is_owned_by_its_capsule_and_held_by_the_loop():
    assert run_table(__file__, must_complete=True, timeout=120) == [label for label, _ in CASES]
