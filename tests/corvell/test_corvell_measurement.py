"""The ADC facade's windowed I/Q measurement end to end against a fake ADC board: programming, the
receive on the facade's pool, result collection, retry, and the synchronous windowed demodulation."""
import math
import os
import subprocess
import sys
import textwrap
import time
from concurrent.futures import Future

import numpy as np
import pytest

from corvell_reference import record
from tests.peers.adc_board import Delivery

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

# Channel 0 merges windows 0 and 1; channel 3 keeps all three apart.
CHANNEL_0 = [record(1e8, 0, 100e-9, phase=0.5), record(2e8, 50e-9, 100e-9), record(1e8, 300e-9, 100e-9)]
CHANNEL_3 = [record(1e8, 0, 40e-9), record(3e8, 100e-9, 40e-9), record(1e8, 200e-9, 40e-9)]


def column(values, hardware, slot, channel):
    """What the board encoded for one hardware window, slot and channel: one point per trigger."""
    return (values[:, hardware, slot, channel, 0] + 1j * values[:, hardware, slot, channel, 1]).reshape(-1, 1)


def wait_programmed(peer, registers, timeout=5.0):
    """Returns once the board has decoded `registers` demodulation registers in all: the host sends
    them without waiting, and a board starts its run only on the last of a measurement's."""
    deadline = time.monotonic() + timeout
    while len(peer.board.records("demod_register")) < registers:
        assert time.monotonic() < deadline, "the board saw %d demodulation registers, not %d" % (
            len(peer.board.records("demod_register")), registers)
        time.sleep(0.002)


def test_iq_programs_six_channels_and_collects_per_channel(corvell):
    c, peer = corvell()
    delays = {0: 10e-9, 3: 1e-6}
    assert c.IQ({0: {"wList": CHANNEL_0}, 3: {"start": 2e-7, "wList": CHANNEL_3}}, delays, 20, 4) is None
    assert isinstance(c.f, Future)
    assert c.seat2seat == {0: 0, 1: 1, 2: 2}          # channel 3's entries, the last planned
    got = c.startcapture(0)
    values = peer.board.values["demod"]
    np.testing.assert_array_equal(got, np.hstack([column(values, h, k, 0) for k, h in enumerate([0, 0, 1])]))
    c.retry()
    got = c.startcapture(3)
    values = peer.board.values["demod"]
    np.testing.assert_array_equal(got, np.hstack([column(values, h, k, 3) for k, h in enumerate([0, 1, 2])]))

    peer.settle(c.handle)
    h = c.handle
    windows = {r["channel"]: r["records"][:5] for r in peer.board.records("windows")}
    merged = [(0, 38, 0), (75, 25, 0), (120, 5, 0), (145, 5, 0), (0, 0, 0)]
    apart = [(0, 10, 0), (25, 10, 0), (50, 10, 0), (80, 5, 0), (0, 0, 0)]
    assert windows == {0: merged, 1: merged, 2: merged, 3: apart, 4: merged, 5: merged}
    registers = {r["channel"]: (r["start_delay"], r["M"], r["wid_count"], r["feedback"], r["feedback_id"])
                 for r in peer.board.records("demod_register")}
    assert registers == {0: (3, 20, 4, 0, 0), 3: (200, 20, 4, 0, 0), **{k: (3, 20, 4, 0, 0) for k in (1, 2, 4, 5)}}
    # mixer slot k of a channel is its window k, its phase referred to the trigger
    advance = 2 * math.pi * 0.1 * (math.ceil(10 / 4) + math.ceil(300 / 4)) * 4
    table = np.asarray(h.mixer_table(0.1, advance, 100, h.sampling_rate), np.int8).T.tobytes()
    assert peer.board.mixer_slot(0, 2)[:len(table)] == table
    assert peer.board.mixer_slot(4, 2) == peer.board.mixer_slot(0, 2)
    assert sorted(peer.board.mix_packets) == [(ch, s) for ch in range(6) for s in range(3)]


def test_readback_and_close_while_an_iq_receive_is_pending(corvell, board_logger):
    """The results of a measurement and the replies of readbacks share the board's transport: each
    receive gets its own, whichever of them reads the socket."""
    c, peer = corvell()
    c.handle._sock.logger = board_logger  # the transport's time-out warnings, if any
    peer.board.acquire = False            # the test sends the results, around the readback
    c.IQ({0: {"wList": CHANNEL_0}}, {0: 0.0}, 20, 4)
    results = [packet for _, packet in peer.board._demodulate(20, 4)]
    wait_programmed(peer, 6)
    peer.udp.send_late(results[:10])
    assert c.readback()["TRIGGER_CNT"] == 4660
    peer.udp.send_late(results[10:])
    values = peer.board.values["demod"]
    np.testing.assert_array_equal(c.startcapture(0),
                                  np.hstack([column(values, h, k, 0) for k, h in enumerate([0, 0, 1])]))

    c.retry()  # pending again, and nothing comes: close's last readback gets its reply all the same
    wait_programmed(peer, 12)
    peer.udp.send_late(results[:5])
    c.close()
    assert [text for level, text in board_logger.lines if level == "WARNING"] == []
    assert isinstance(c.f.exception(timeout=10), OSError)  # the closed transport ended the receive


def test_startcapture_edges(corvell):
    c, peer = corvell()
    with pytest.raises(AttributeError):
        c.startcapture()
    c.IQ({0: {"wList": CHANNEL_0}, 9: {"wList": CHANNEL_0[:1]}}, {0: 0.0, 9: 0.0}, 5, 4)
    with pytest.raises(IndexError):     # channel 9 lies outside the result's 8 channels
        c.startcapture(9)
    assert c.startcapture(0).shape == (5, 3)            # the failed cut lost nothing
    with pytest.raises(AttributeError):
        c.startcapture(0)
    c.retry()
    assert c.startcapture(2) is None                    # no windows: nothing to cut, the result is taken
    with pytest.raises(AttributeError):
        c.startcapture(0)


def test_a_failed_receive_stays_until_retry(corvell, caplog):
    c, peer = corvell()
    peer.board.delivery = Delivery(drop={3})
    c.IQ({0: {"wList": CHANNEL_0}}, {0: 0.0}, 6, 4)
    for _ in range(2):
        with pytest.raises(ValueError):
            c.startcapture(0)
    assert "6 pkts should be captured, but only 5 captured" in caplog.text
    peer.board.delivery = Delivery()
    c.retry()
    got = c.startcapture(0)
    np.testing.assert_array_equal(got[:, 2:], column(peer.board.values["demod"], 1, 2, 0))


def test_retry_sends_the_stored_measurement_again(corvell):
    c, peer = corvell()
    with pytest.raises(TypeError):
        c.retry()
    assert peer.udp.received == []
    delays = {2: 1e-7, 4: 3e-7}
    c.IQ({2: {"wList": CHANNEL_3}}, delays, 7, 3)
    c.startcapture(2)
    peer.settle(c.handle)
    first = list(peer.board.log)
    peer.board.forget()
    c.retry()
    assert c.startcapture(2).shape == (7, 3)
    peer.settle(c.handle)
    assert peer.board.log == first
    registers = {r["channel"]: r["start_delay"] for r in peer.board.records("demod_register")}
    assert registers == {0: 25, 1: 25, 2: 25, 3: 25, 4: 1, 5: 25}   # a stored delay of their own (in s), else the first
    assert delays == {2: pytest.approx(100.0), 4: 3e-7}


def test_to_complex(corvell):
    c, _ = corvell()
    got = c.toComplex(np.array([[1.0, 2.0], [3.0, 4.0]]))
    assert got.dtype == np.complex128
    np.testing.assert_array_equal(got, np.array([[1 + 3j], [2 + 4j]]))


# ---- synchronous windowed demodulation -------------------------------------------------------------

def test_demodulation_end_to_end(corvell):
    c, peer = corvell()
    # widths count samples here: 100 ns are 256 ticks, 40 ns 102
    apart = [record(1e8, 0, 40e-9), record(3e8, 300e-9, 40e-9), record(1e8, 600e-9, 40e-9)]
    merged = [record(1e8, 0, 100e-9), record(2e8, 50e-9, 100e-9), record(1e8, 1e-6, 100e-9)]
    coefficient = {0: {"wList": merged}, 1: {"wList": apart}, 5: {"wList": []}}
    delays = {0: 1e-6, 1: 2e-6, 5: 0.0}
    got = c.demodulation(coefficient, delays, 9, 4)
    values = peer.board.values["demod"]
    assert list(got) == [0, 1]
    # channel 0 merges windows 0 and 1, channel 1 keeps them apart: each is read with its own layout
    for channel, seats in ((0, [0, 0, 1]), (1, [0, 1, 2])):
        assert len(got[channel]) == 3
        for k, h in enumerate(seats):
            np.testing.assert_array_equal(got[channel][k], column(values, h, k, channel))
    assert delays == {0: 1000.0, 1: 2000.0, 5: 0.0}
    assert not hasattr(c, "ans") and c.f is None and c.last_iqparams == {}
    raw = c.demodulation(coefficient, {0: 1e-6, 1: 2e-6, 5: 0.0}, 9, 4, raw_data=True)
    np.testing.assert_array_equal(raw, peer.board.values["demod"].transpose(1, 2, 3, 4, 0))


def test_demodulation_of_seventeen_windows(corvell):
    c, _ = corvell()
    records = [record(1e7, k * 5e-7, 4e-8) for k in range(17)]
    with pytest.raises(IndexError):
        c.demodulation({0: {"wList": records}}, {0: 0.0}, 2, 17)
    assert c.demodulation({0: {"wList": records}}, {0: 0.0}, 2, 17, True).shape == (17, 16, 8, 2, 2)


# ---- the pool and the end of a script ----------------------------------------------------------------

SCRIPT = """
import sys, time
sys.path.insert(0, {root!r})
from corvell_reference import record
from src.infrastructure import config
from tests.peers.adc_board import AdcBoard, UdpAdcBoard
from tests.peers.hosts import free_local_port
from src.corvell import Corvell

board = AdcBoard("v5", readback_length=72)
board.acquire = False
peer = UdpAdcBoard(board)
config.configure({{"version": "v5", "netif_ip": "127.0.0.1", "boards": {{"ADC": {{
    "socket_type": "kavrel", "ip": peer.address, "port": free_local_port(), "samplerate": 0, "period": 4.0}}}}}})
c = Corvell("ADC", log_level="CRITICAL")
c.IQ({{0: {{"wList": [record(1e8, 0, 1e-7)]}}}}, {{0: 0.0}}, 1000, 2)
if {close}:
    c.close()
print("left with a pending receive:", not c.f.done(), flush=True)
"""


@pytest.mark.parametrize("close", [False, True])
def test_a_script_that_leaves_a_receive_pending_exits_cleanly(close):
    script = SCRIPT.format(root=ROOT, close=close)
    # The receive ends on its 3-s time-out, or at once when the board's transport is closed: a script
    # held up by it would outlast the time-out here.
    done = subprocess.run([sys.executable, "-c", script], cwd=os.path.dirname(__file__), capture_output=True,
                          text=True, timeout=60, env=dict(os.environ, PYTHONPATH=os.path.dirname(__file__)))
    assert done.returncode == 0, done.stderr
    assert "left with a pending receive: True" in done.stdout or close
    assert "Traceback" not in done.stderr and "Fatal" not in done.stderr
