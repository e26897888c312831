"""A short AWG sequence played through the networked road, with no hardware.

The example starts the fake AWG board that the tests use (tests/peers/awg_board.py) on a loopback
address of this machine, points the configuration at it and drives it through the AWG facade `Balmor`:
the readback handshake, a run of two waveforms on two channels with a segment description, a new jump
table over the same SRAM, amplitude, offset and output changes, a compressed download of a waveform
with long zero runs, and the close. After each step it prints what reached the board, as the board
decoded it. Run it from the repository root after `make build`:

    PYTHONPATH=. .venv/bin/python examples/awg_sequence.py
"""
import os
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
if ROOT not in sys.path:
    sys.path.insert(0, ROOT)

import numpy as np  # noqa: E402

from src.awg import parameter  # noqa: E402
from src.balmor import Balmor  # noqa: E402
from src.infrastructure import config  # noqa: E402
from tests.peers.awg_board import AwgBoard, UdpAwgBoard  # noqa: E402
from tests.peers.hosts import free_local_port  # noqa: E402

BOARD = "AWG-DEMO"
SAMPLE_RATE = 2e9


def waveforms():
    """A Gaussian pulse and a sine burst, as sample arrays in -1 … 1."""
    n = np.arange(256)
    pulse = np.exp(-0.5 * ((n - 128) / 24.0) ** 2)
    burst = 0.6 * np.sin(2 * np.pi * 100e6 * n / SAMPLE_RATE)
    return pulse, burst


# The pulse three times, a pause of 100 idle periods, the burst twice, with a DDS tone on the burst.
SEQUENCE = {
    "pulses": {"type": "wave", "waveType": "wave1", "count": 3},
    "pause": {"type": "idle", "count": 100},
    "bursts": {"type": "wave", "waveType": "wave2", "count": 2, "dds": (50e6, 0)},
}
# The same waveforms in another order: the burst once, then the pulse five times.
RESEQUENCED = {
    "burst": {"type": "wave", "waveType": "wave2", "count": 1},
    "pulses": {"type": "wave", "waveType": "wave1", "count": 5},
}


# What the run command's mode asks of a channel.
MODES = {0: "stop", 1: "play as master", 2: "test words", 3: "play when the daisy-chain trigger arrives"}


def run_text(r):
    if r["mode"] == 0:
        return MODES[0]
    passes = "endlessly" if r["numcycles"] == 0 else "%d times" % r["numcycles"]
    return "%s, %s, keep mode %d" % (MODES[r["mode"]], passes, r["keep_mode"])


def summary(peer, channels):
    """One line per channel: what reached it since the last step, as the board decoded it."""
    board = peer.board
    for ch in channels:
        arrived = []
        pages = board.sram_page_numbers(ch)
        if pages:
            arrived.append("SRAM image of %d KiB" % len(pages))
        table = board.jump_table(ch)
        if table:
            entries = [table[i:i + 9] for i in range(16, len(table), 9)]  # after the four loop counters
            arrived.append("jump table of %d entries" % sum(1 for e in entries if any(e)))
        for r in board.records("parameter"):
            if r["channel"] == ch and r["key"] == parameter.AMPLITUDE:
                arrived.append("amplitude %d/32768" % r["unsigned"])
            elif r["channel"] == ch and r["key"] == parameter.OFFSET:
                arrived.append("offset %d" % r["value"])
        arrived += ["run command: " + run_text(r) for r in board.records("run") if r["channel"] == ch]
        print("  channel %d: %s" % (ch, "; ".join(arrived) or "nothing"))


def step(peer, awg, title, channels):
    peer.settle(awg.handle)  # everything sent so far has arrived
    print(title)
    summary(peer, channels)
    peer.board.forget()


def main():
    peer = UdpAwgBoard(AwgBoard(version="v3", readback_length=70, channels=4))
    config.configure({"version": "v3", "netif_ip": "127.0.0.1",
                      "boards": {BOARD: {"channels": 4, "socket_type": "kavrel", "ip": peer.address,
                                         "port": free_local_port()}}})
    print("fake AWG board %s listening on %s:10000" % (BOARD, peer.address))
    awg = Balmor(BOARD)
    try:
        awg.open()
        state = awg.readback()
        print("readback handshake answered: firmware generation %d, %d channels, board's own address %s"
              % (state["version"], state["channels"], state["ip"]))

        pulse, burst = waveforms()
        awg.run([pulse, burst], jt_settings=SEQUENCE, channel=[0, 1], amplitude=0.8, jt_cycles=0)
        step(peer, awg, "run of two waveforms on channels 0 and 1:", [0, 1])

        awg.set_skerra(RESEQUENCED, channel=1)
        step(peer, awg, "new jump table on channel 1 (SRAM untouched):", [1])

        awg.write("Amplitude", 0.5, ch=2)  # access by name counts channels from 1
        awg.set_offset(0.1, 0)
        awg.set_output(False, 1)
        step(peer, awg, "amplitude, offset and output changed:", [0, 1])

        long_wave = np.zeros(200_000)
        long_wave[:500] = pulse[128:].repeat(4)[:500]
        long_wave[150_000:150_256] = burst
        awg.set_waver_compressed(long_wave, channel=2)
        segments = awg.split(long_wave)
        kept = sum(end - start for flag, (start, end) in segments if flag == 1)
        step(peer, awg, "compressed download of %d samples on channel 2 (%d stored in SRAM, the zero runs "
             "played as idle entries):" % (len(long_wave), kept), [2])

        print("the facade remembers: amplitudes %s (0.816 until one is set), offsets %s, outputs %s"
              % (awg.amplitudes, awg.offsets, awg.outputs))
    finally:
        awg.close()
        peer.close()
    print("closed: every channel reset, board transport closed")


if __name__ == "__main__":
    main()
