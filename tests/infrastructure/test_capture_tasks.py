"""Capture tasks and their schedulers: raw board frames (task) and captured UDP datagrams (vorsa)."""
import queue
import struct
import sys
import threading

import pytest

from src.infrastructure import task, vorsa

M = bytes.fromhex("001a2b3c4d5e")
OTHER = bytes.fromhex("00aabbccddee")
HOST = bytes.fromhex("02ffffffff01")


def raw_frame(src, length_field, payload, dst=HOST):
    return dst + src + struct.pack(">H", length_field) + payload


def udp_frame(src, length_field, payload, dst=HOST):
    ip_header = bytes([0x45]) + bytes(19)
    return dst + src + b"\x08\x00" + ip_header + b"\x12\x34\x27\x10" + struct.pack(">H", length_field) + b"\0\0" + payload


class Variant:
    def __init__(self, name, module, task_name, scheduler_name, bias, build):
        self.name, self.bias, self.build = name, bias, build
        self.Task = getattr(module, task_name)
        self.Scheduler = getattr(module, scheduler_name)

    def frame(self, src, length, payload, dst=HOST):
        """A frame that a task made with `length` waits for (when src matches)."""
        return self.build(src, length + self.bias, payload, dst)

    def __repr__(self):
        return self.name


VARIANTS = [
    Variant("raw", task, "CaptureTask", "TaskScheduler", 0, raw_frame),
    Variant("udp", vorsa, "CaptureTaskMyri", "TaskSchedulerMyri", 8, udp_frame),
]


@pytest.fixture(params=VARIANTS, ids=repr)
def variant(request):
    return request.param


def registered(variant, cnt, length=1024, mac=M):
    scheduler = variant.Scheduler()
    q = queue.Queue(max(cnt, 0))
    t = variant.Task(mac, length, cnt, q)
    assert scheduler.registry(t) is True
    return scheduler, t, q


def test_task_receives_wanted_frames_in_order_and_then_lets_go(variant):
    scheduler, t, q = registered(variant, 3)
    payloads = [bytes([i]) * 1024 for i in range(4)]
    for p in payloads:
        scheduler.process(variant.frame(M, 1024, p))
    assert t.get_size() == 3
    assert [q.get_nowait() for _ in range(3)] == [0, 0, 0] and q.empty()
    assert scheduler._task_dict == {t.key: None}  # emptied by the third frame; the fourth was dropped
    assert t.get_cache() == payloads[:3]
    assert t.is_terminated()


def test_frames_the_task_does_not_want_are_dropped(variant):
    scheduler, t, q = registered(variant, 5)
    scheduler.process(variant.frame(M, 1026, b"other type"))
    scheduler.process(variant.frame(OTHER, 1024, b"other sender"))
    scheduler.process(variant.frame(M, 1024, b"x")[: variant.build(M, 0, b"").__len__() - 5])  # too short for a key
    scheduler.process(variant.frame(M, 1024, b"any destination", dst=OTHER))
    assert t.get_cache() == [b"any destination"]
    assert q.qsize() == 1


def test_keys_and_padding(variant):
    t = variant.Task(M, 88, 1, queue.Queue(1))
    assert t.key == M + struct.pack(">H", 88 + variant.bias)
    scheduler, t, _ = registered(variant, 1, length=7)
    padded = variant.frame(M, 7, b"seven!!").ljust(60, b"\0")
    scheduler.process(padded)
    offset = 14 if variant.bias == 0 else 42
    assert t.get_cache() == [padded[offset:]]  # the payload runs to the end of the frame


def test_raw_frame_of_only_a_header_has_an_empty_payload():
    scheduler, t, _ = registered(VARIANTS[0], 1, length=0)
    scheduler.process(raw_frame(M, 0, b""))
    assert t.get_cache() == [b""]


def test_registration_rules(variant):
    scheduler, first, _ = registered(variant, 2)
    assert scheduler.registry(first) is False  # the same task twice
    second = variant.Task(M, 1024, 2, queue.Queue(2))
    assert scheduler.registry(second) is False  # a live task holds the key
    scheduler.process(variant.frame(M, 1024, b"a"))
    assert first.get_cache() == [b"a"] and second.get_size() == 0

    # The collected task still holds its entry: the next registration takes it over...
    assert scheduler.registry(second) is True
    scheduler.process(variant.frame(M, 1024, b"b"))
    assert second.get_cache() == [b"b"] and first.get_size() == 1
    # ...or the next frame empties it and is dropped.
    assert scheduler._task_dict[second.key] == second
    scheduler.process(variant.frame(M, 1024, b"c"))
    assert scheduler._task_dict[second.key] is None and second.get_size() == 1


@pytest.mark.parametrize("cnt", [0, -2])
def test_task_without_slots_never_stores(variant, cnt):
    scheduler, t, q = registered(variant, cnt)
    assert t._cache == [] and t.get_size() == 0
    scheduler.process(variant.frame(M, 1024, b"nothing to put it in"))
    assert scheduler._task_dict[t.key] is None
    assert t.get_cache() == [] and t.get_size() == 0 and q.empty()


def test_cache_called_directly(variant):
    q = queue.Queue(2)
    t = variant.Task(M, 1024, 2, q)
    assert (t._cnt, t._recv_cnt, t._ctl_q, t._terminated, t._cache) == (2, 0, q, False, [None, None])
    assert t.cache(b"one") is False
    assert t._cache == [b"one", None]
    assert t.cache(b"two") is True
    with pytest.raises(IndexError):
        t.cache(b"three")
    with pytest.raises(TypeError):
        t.cache(bytearray(b"not bytes"))
    assert t.get_cache() == [b"one", b"two"] and q.qsize() == 2
    assert t.cache(b"after collection") is True and t.get_size() == 2 and q.qsize() == 2


@pytest.mark.parametrize(
    "args, error",
    [
        ((M, 65536, 1), OverflowError),
        ((M, -1, 1), OverflowError),
        ((M, True, 1), TypeError),
        ((M, 1024.0, 1), TypeError),
        ((M, 1024, False), TypeError),
        ((M, 1024, "3"), TypeError),
        ((M.hex(), 1024, 1), TypeError),
        ((bytearray(M), 1024, 1), TypeError),
    ],
)
def test_task_arguments_are_checked(args, error):
    with pytest.raises(error):
        task.CaptureTask(*args, queue.Queue())


def test_udp_task_length_counts_the_udp_header():
    with pytest.raises(OverflowError):
        vorsa.CaptureTaskMyri(M, 65528, 1, queue.Queue())
    assert vorsa.CaptureTaskMyri(M, 65527, 1, queue.Queue()).key == M + b"\xff\xff"
    assert vorsa.CaptureTaskMyri(src_mac=M, length=88, cnt=1, ctl_q=None).key == M + b"\x00\x60"


class PythonTask:
    """A task of another kind: only key, is_terminated and cache."""

    def __init__(self, key, fail=False):
        self.key, self.fail, self.payloads, self.done = key, fail, [], False

    def is_terminated(self):
        return self.done

    def cache(self, payload):
        if self.fail:
            raise RuntimeError("this task is broken")
        self.payloads.append(payload)
        return len(self.payloads) == 2


def test_scheduler_serves_tasks_of_any_kind(variant):
    scheduler = variant.Scheduler()
    other = PythonTask(M + struct.pack(">H", 1024 + variant.bias))
    assert scheduler.registry(other) is True
    assert scheduler.registry(variant.Task(M, 1024, 1, queue.Queue())) is False
    for p in (b"1", b"2", b"3"):
        scheduler.process(variant.frame(M, 1024, p))
    assert other.payloads == [b"1", b"2"] and scheduler._task_dict[other.key] is None


def test_nothing_a_task_raises_escapes_process(variant, monkeypatch):
    seen = []
    # Keep only the exception: the hook's traceback would tie this test's frame into a cycle.
    monkeypatch.setattr(sys, "unraisablehook", lambda args: seen.append(args.exc_value))
    scheduler = variant.Scheduler()
    broken = PythonTask(M + struct.pack(">H", 1024 + variant.bias), fail=True)
    scheduler.registry(broken)
    scheduler.process(variant.frame(M, 1024, b"boom"))  # reported, not raised
    assert len(seen) == 1 and isinstance(seen[0], RuntimeError)

    class FullQueue:
        def put(self, token):
            raise queue.Full

    t = variant.Task(OTHER, 1024, 1, FullQueue())
    scheduler.registry(t)
    scheduler.process(variant.frame(OTHER, 1024, b"stored"))
    assert t.get_cache() == [b"stored"] and len(seen) == 2
    seen.clear()


def test_collection_and_capture_never_disagree(variant):
    """A frame is either in the collected list and counted, or neither, however the two race."""
    scheduler = variant.Scheduler()
    frame = variant.frame(M, 1024, b"p")
    stop = threading.Event()

    def capture():
        while not stop.is_set():
            scheduler.process(frame)

    thread = threading.Thread(target=capture)
    thread.start()
    collected = []
    try:
        for _ in range(300):
            q = queue.Queue(50)
            t = variant.Task(M, 1024, 50, q)
            scheduler.registry(t)
            q.get(timeout=5)
            payloads = t.get_cache()
            assert len(payloads) == t.get_size() >= 1
            collected.append((q, len(payloads)))
    finally:
        stop.set()
        thread.join()
    # One token per stored payload, none for a frame that came after the collection.
    assert all(q.qsize() + 1 == stored for q, stored in collected)
