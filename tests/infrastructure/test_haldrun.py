"""The receive road of the second capture path on a real veth_pair pair, through the system seam.

The receiver runs on Windows only; here its module's view of the system name and its capture-device
look-up are replaced (the device is the near end of the pair), and everything else is real: the
capture handler on libpcap, the capture thread, the task scheduler and the frames of a peer.
"""
import logging
import signal
import threading
import time
import types

import pytest

from tests.peers import adc_board, netns_pair
from tests.peers.registration import UDP, send_when_registered, wait_registered

pytestmark = pytest.mark.skipif(netns_pair.missing_reason() is not None, reason=str(netns_pair.missing_reason()))


@pytest.fixture
def haldrun():
    from src.infrastructure import haldrun
    return haldrun


@pytest.fixture
def seam(monkeypatch, veth_pair, haldrun):
    """Windows as the system, the near end as the capture device; records the MACs looked up."""
    asked = []
    monkeypatch.setattr(haldrun, "platform", types.SimpleNamespace(system=lambda: "Windows"))
    monkeypatch.setattr(haldrun, "get_device_name", lambda mac: asked.append(mac) or veth_pair.near)
    return asked


@pytest.fixture
def log(caplog):
    caplog.set_level(logging.WARNING, logger="tests.haldrun")
    return caplog


@pytest.fixture
def receiver(seam, veth_pair, haldrun, log):
    r = haldrun.Haldrun(veth_pair.far_mac, veth_pair.near, host_mac=veth_pair.far_mac.hex(":"), logger=logging.getLogger("tests.haldrun"))
    r.run()
    yield r
    r.close()


@pytest.fixture
def far(veth_pair):
    """The far end, sending whole frames at once (a thread of this process inside the namespace)."""
    from tests.peers.rawboard import RawBoardPeer

    with RawBoardPeer(veth_pair, record=False) as peer:
        yield peer


def udp_frame(veth_pair, payload, src=None, udp_length=None, pad_to=0):
    return adc_board.udp_frame(src or veth_pair.far_mac, payload, udp_length=udp_length, pad_to=pad_to)


def when_waiting(receiver, far, *frames):
    """The frames go out once a receive of `receiver` has room for the first one."""
    return send_when_registered(receiver, far.send_frame, *frames, layout=UDP)


def passed_the_capture(receiver, far, veth_pair):
    """Returns once every frame sent so far has been through the capture thread: a marker sent after
    them has reached a receive of its own (frames keep their order on the link)."""
    marker = udp_frame(veth_pair, b"marker" * 5)
    when_waiting(receiver, far, marker)
    assert receiver.recv_by_type(30, timeout=10) == b"marker" * 5


def warnings(log):
    return [r.getMessage() for r in log.records if r.levelno == logging.WARNING]


def test_construction_finds_the_capture_device_by_the_interface_mac(seam, veth_pair, haldrun):
    r = haldrun.Haldrun(veth_pair.far_mac, veth_pair.near, host_mac="02:00:00:00:00:01")
    from src.infrastructure import netif
    assert seam == [netif.QueryMAC(veth_pair.near)]
    capture = r._Haldrun__capture
    assert capture._name == veth_pair.near.encode() and capture._src_mac == "02:00:00:00:00:01"
    assert r.run_flag is False and r.host_mac == "02:00:00:00:00:01" and r.dst == veth_pair.far_mac
    assert capture._handle is None  # nothing is opened before run
    with pytest.raises(capture.DeviceIsNotOpen):
        r.send(b"early")


@pytest.mark.parametrize("windows, netif_name, device, expected", [
    (False, "near", "near", SystemError),
    (True, "c2-no-such-if", "near", ValueError),
    (False, "c2-no-such-if", "near", ValueError),  # the interface is checked first
    (True, "near", None, ValueError),
])
def test_construction_errors(monkeypatch, veth_pair, haldrun, windows, netif_name, device, expected):
    if windows:
        monkeypatch.setattr(haldrun, "platform", types.SimpleNamespace(system=lambda: "Windows"))
    monkeypatch.setattr(haldrun, "get_device_name", lambda mac: veth_pair.near if device else None)
    monkeypatch.setattr(haldrun, "PcapHandlerMyri", lambda *a: pytest.fail("a handler was built"))
    with pytest.raises(expected) as failure:
        haldrun.Haldrun(veth_pair.far_mac, veth_pair.near if netif_name == "near" else netif_name)
    if expected is SystemError:
        assert failure.value.args == ("未适配的操作系统:", "linux")
    else:
        assert failure.value.args == ("网络设备状态异常",)


def test_a_short_batch_ends_by_its_time_out_with_what_arrived(receiver, far, veth_pair, log):
    payloads = [bytes([i]) * 1024 for i in range(3)]
    when_waiting(receiver, far, *[udp_frame(veth_pair, p) for p in payloads])
    start = time.monotonic()
    got, count = receiver.recv_batch_by_type(1024, 4, timeout=1)
    elapsed = time.monotonic() - start
    assert (got, count) == (payloads, 3)
    assert elapsed >= 1  # one time-out after the last frame
    assert warnings(log) == ["4 pkts should be captured, but only 3 captured"]


def test_an_empty_batch_returns_at_once(receiver, log):
    # A wait would outlast the test's own time-out.
    assert receiver.recv_batch_by_type(1024, 0, 3600) == ([], 0)
    assert warnings(log) == []


def test_a_single_receive_times_out_with_two_warnings(receiver, log):
    start = time.monotonic()
    assert receiver.recv_by_type(1024, timeout=0.2) is None
    assert time.monotonic() - start >= 0.2
    assert warnings(log) == ["1 pkts should be captured, but only 0 captured", "recvByType timeout: 0.2s"]


def test_a_single_receive_without_time_out_waits_for_its_frame(receiver, far, veth_pair):
    when_waiting(receiver, far, udp_frame(veth_pair, b"w" * 16))
    assert receiver.recv_by_type(16) == b"w" * 16


def test_only_frames_of_the_board_and_type_after_registration_are_taken(receiver, far, veth_pair):
    far.send_frame(udp_frame(veth_pair, b"E" * 10))  # before the receive registers: lost to it
    passed_the_capture(receiver, far, veth_pair)
    when_waiting(receiver, far,
                 udp_frame(veth_pair, b"P" * 10, pad_to=60),                          # the one, padded to 60 bytes
                 udp_frame(veth_pair, b"S" * 10, src=bytes.fromhex("02c200000099")),  # another source
                 udp_frame(veth_pair, b"L" * 11))                                     # another UDP length
    got, count = receiver.recv_batch_by_type(10, 2, timeout=1)
    assert (got, count) == ([b"P" * 10 + bytes(8)], 1)


@pytest.mark.parametrize("call, error", [
    (lambda r: r.recv_batch_by_type(1024, True), TypeError),
    (lambda r: r.recv_batch_by_type(1024.0, 1), TypeError),
    (lambda r: r.recv_by_type(None), TypeError),
    (lambda r: r.recv_batch_by_type(65528, 1, 0.1), OverflowError),
    (lambda r: r.send(bytes(65536)), OverflowError),
])
def test_refused_arguments(receiver, call, error):
    with pytest.raises(error):
        call(receiver)


def test_send_frames_the_payload_for_the_board(receiver, veth_pair):
    own = receiver.src
    veth_pair.listen()
    receiver.send(b"")
    receiver.send(bytes(range(100)), 2.5, timeout=1)
    frame = veth_pair.received(accept=lambda f: f[6:12] == own)
    assert frame == veth_pair.far_mac + own + b"\x00\x64" + bytes(range(100))  # the empty payload sent nothing
    assert veth_pair.received(timeout=0.3, accept=lambda f: f[6:12] == own) is None


def test_a_refused_registration_does_not_wait_for_ever(receiver, far, veth_pair, log):
    first = []
    waiting = threading.Thread(target=lambda: first.append(receiver.recv_batch_by_type(1024, 1, 10)))
    waiting.start()
    assert wait_registered(receiver)
    assert receiver.recv_batch_by_type(1024, 1, None) == ([], 0)  # returns at all: the key is taken
    start = time.monotonic()
    assert receiver.recv_batch_by_type(1024, 1, 0.3) == ([], 0)
    assert time.monotonic() - start >= 0.25
    far.send_frame(udp_frame(veth_pair, b"f" * 1024))  # the first receive still holds the key
    waiting.join(15)
    assert first == [([b"f" * 1024], 1)]
    assert warnings(log).count("1 pkts should be captured, but only 0 captured") == 2


def test_an_interrupt_passes_and_leaves_the_key_free(receiver, far, veth_pair):
    interrupt = threading.Thread(target=lambda: wait_registered(receiver) and
                                 signal.pthread_kill(threading.main_thread().ident, signal.SIGINT))
    interrupt.start()
    with pytest.raises(KeyboardInterrupt):
        receiver.recv_by_type(24)
    interrupt.join()
    when_waiting(receiver, far, udp_frame(veth_pair, b"k" * 24))
    assert receiver.recv_by_type(24, timeout=10) == b"k" * 24


def test_stop_ends_the_capture_and_a_receiver_runs_once(receiver, far, veth_pair):
    receiver.stop()
    assert receiver.run_flag is False
    when_waiting(receiver, far, udp_frame(veth_pair, b"s" * 12))
    assert receiver.recv_batch_by_type(12, 1, 0.6) == ([], 0)
    with pytest.raises(AssertionError):
        receiver.run()


def test_leaving_the_scope_lets_the_error_through_and_closes_the_device_once(receiver):
    with pytest.raises(RuntimeError):
        with receiver:
            raise RuntimeError("inside the scope")
    capture = receiver._Haldrun__capture
    assert capture._handle is None
    receiver.close()
    with pytest.raises(capture.DeviceIsNotOpen):
        receiver.send(b"late")


def test_an_expected_datagram_that_comes_before_the_receive_is_kept_for_it(receiver, far, veth_pair):
    from tests.peers.registration import kept

    key = veth_pair.far_mac + (10 + 8).to_bytes(2, "big")
    assert receiver.expect_by_type(10) == 0
    far.send_frame(udp_frame(veth_pair, b"K" * 10))  # before the receive registers: kept for it
    passed_the_capture(receiver, far, veth_pair)
    assert kept(receiver, key) == 1
    assert receiver.recv_by_type(10, timeout=2) == b"K" * 10
    receiver.expect_by_type(10)
    far.send_frame(udp_frame(veth_pair, b"S" * 10))  # its receive never comes
    passed_the_capture(receiver, far, veth_pair)
    assert receiver.expect_by_type(10) == 1  # dropped before the next request
    far.send_frame(udp_frame(veth_pair, b"N" * 10))
    passed_the_capture(receiver, far, veth_pair)
    assert receiver.recv_batch_by_type(10, 1, timeout=2) == ([b"N" * 10], 1)
    with pytest.raises(OverflowError):
        receiver.expect_by_type(65528)
