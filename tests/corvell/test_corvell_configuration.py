"""A configuration value that cannot be right is named where the board reads it: ValueError naming
the configuration key, the value and the unit the key takes, before anything reaches the board
(the fake ADC board on loopback records every datagram), in place of a wrong packet and an empty
result after the receive's time-out."""
import socket
import time
from types import SimpleNamespace

import numpy as np
import pytest

from src.adc.prennik import Prennik
from src.corvell import Corvell
from tests.peers.adc_board import AdcBoard, UdpAdcBoard
from tests.peers.hosts import BOARD_PORT, free_local_port

HOST = "ADC-1"
KEY = "boards.ADC-1."
END = b"end of the test"

# What a row changes in a working "v5" configuration (top-level keys, the board's keys; None
# removes a key) and words the error must hold: the key, the value as written, the unit.
ROWS = {
    "a period in seconds": ({}, {"period": 4e-9}, [KEY + "period is 4e-09:", "ns"]),
    "a period as text": ({}, {"period": "4.0"}, [KEY + "period is '4.0':", "ns"]),
    "a period of 0": ({}, {"period": 0}, [KEY + "period is 0:", "ns"]),
    "a negative period": ({}, {"period": -4}, [KEY + "period is -4:", "ns"]),
    "a sample rate in GS/s": ({}, {"samplerate": 2.56}, [KEY + "samplerate is 2.56:", "S/s"]),
    "a sample rate as text": ({}, {"samplerate": "2.56e9"}, [KEY + "samplerate is '2.56e9':", "S/s"]),
    "a negative sample rate": ({}, {"samplerate": -2.56e9}, [KEY + "samplerate is -2560000000.0:", "S/s"]),
    "no sample rate on a v5 ADC": ({}, {"samplerate": None}, [KEY + "samplerate", "not set", "samples per second"]),
    "version 5": ({"version": 5}, {}, ["key version is 5:", '"v3"', '"v9"']),
    "version V5": ({"version": "V5"}, {}, ["key version is 'V5':", '"v3"', '"v9"']),
    "a misspelt socket type without a MAC": ({}, {"socket_type": "kavrell", "mac": None},
                                             [KEY + "mac is not set", "'kavrell'", "capture", "00:11:22:33:44:55"]),
    "an RPC board without a MAC": ({}, {"socket_type": "merrow", "mac": None},
                                   [KEY + "mac is not set", "'merrow'", "00:11:22:33:44:55"]),
    "a UDP board without netif_ip": ({"netif_ip": None}, {}, ["key netif_ip is not set", "IPv4"]),
    "a v7 UDP board without its own netif_ip": ({"version": "v7"}, {"netif_ip": None},
                                                [KEY + "netif_ip is not set", "IPv4"]),
}


@pytest.fixture
def adc_peer(board_config, factory):
    """configure(top, board) -> the fake board that a working "v5" configuration of ADC-1 names,
    with the row's changes made."""
    peers = []

    def configure(top=(), board=()):
        peer = UdpAdcBoard(AdcBoard(version="v5"))
        peers.append(peer)
        settings = {"samplerate": 2.56e9, "period": 4.0, "socket_type": "kavrel", "ip": peer.address,
                    "port": free_local_port(), "mac": "02:00:00:00:00:01", "netif_ip": "127.0.0.1"}
        table = {"version": "v5", "netif_ip": "127.0.0.1", "netif": "lo"}
        for changes, target in ((board, settings), (top, table)):
            for key, value in dict(changes).items():
                target.pop(key) if value is None else target.update({key: value})
        board_config.configure(table, boards={HOST: settings})
        return peer

    yield configure
    for peer in peers:
        peer.close()


def received(peer):
    """What the fake board received: a datagram sent now from another socket comes after anything
    the host sent before (one receive queue on loopback), so once it is there, nothing is pending."""
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as marker:
        marker.sendto(END, (peer.address, BOARD_PORT))
    deadline = time.monotonic() + 5
    while END not in (payloads := [p for p, _ in peer.udp.received]):
        assert time.monotonic() < deadline, "the fake board never saw the marker"
        time.sleep(0.002)
    return payloads[:-1]


def window(start=0.0):
    return {"Delta": 100e6, "t0": start, "weight": SimpleNamespace(begin=0.0, end=200e-9), "phase": 0.0}


@pytest.mark.parametrize("top, board, words", ROWS.values(), ids=list(ROWS))
def test_a_value_that_cannot_be_right_is_named_before_anything_is_sent(adc_peer, top, board, words):
    peer = adc_peer(top, board)
    made = []
    with pytest.raises(ValueError) as raised:
        made.append(Corvell(HOST))
        made[0].raw_mode(0, 100)
    for facade in made:
        facade.handle.close()
    assert [w for w in words if w not in str(raised.value)] == [] and received(peer) == []


# The lowest values that can be right, and the keys' documented defaults, are taken as they are.
@pytest.mark.parametrize("rate, period, expect", [
    (1e6, 0.1, (1e-3, 0.1)),
    (np.float64(2.56e9), np.float32(4), (2.56, 4)),
    (0, 4.0, (1.5, 4.0)),  # 0: the constructor's sampling_rate
])
def test_values_that_can_be_right_are_taken(adc_peer, rate, period, expect):
    adc_peer(board={"samplerate": rate, "period": period})
    board = Prennik(HOST, sampling_rate=1.5)
    board.close()
    assert (board.sampling_rate, board.period) == pytest.approx(expect)


# A period the script sets on the board is checked when a combined form needs it, like a missing one:
# the facade raises instead of logging the configure step's error and waiting out its time-out.
COMBINED = {
    "raw_mode": lambda adc: adc.raw_mode(0, 100),
    "avg_mode": lambda adc: adc.avg_mode(0, 1, 100),
    "IQ": lambda adc: adc.IQ({0: {"wList": [window()]}}, {0: 0.0}, 2, 1),
    "demodulation": lambda adc: adc.demodulation({0: {"wList": [window()]}}, {0: 0.0}, 2, 1),
}


@pytest.mark.parametrize("call", COMBINED.values(), ids=list(COMBINED))
def test_a_combined_form_raises_for_a_period_that_cannot_be_right(adc_peer, call):
    peer = adc_peer()
    adc = Corvell(HOST)
    adc.handle.period = 4e-9
    try:
        with pytest.raises(ValueError, match=KEY + "period is 4e-09"):
            call(adc)
    finally:
        adc.handle.executor.shutdown(wait=True)
        adc.handle.close()
    assert received(peer) == []
