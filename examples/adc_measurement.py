"""A short ADC measurement through the networked road, with no hardware.

The example starts the fake ADC board that the tests use (tests/peers/adc_board.py) on a loopback
address of this machine, points the configuration at it and drives it through the ADC facade
`Corvell`: the readback handshake, a raw acquisition of all eight inputs, an averaged trace, and a
windowed I/Q measurement (readout windows per channel, demodulated on the board, one complex point
per trigger and window). The fake board answers with known sample codes, and the example checks
that every result holds exactly those. Run it from the repository root after `make build`:

    PYTHONPATH=. .venv/bin/python examples/adc_measurement.py
"""
import os
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
if ROOT not in sys.path:
    sys.path.insert(0, ROOT)

import numpy as np  # noqa: E402

from src.corvell import Corvell  # noqa: E402
from src.infrastructure import config  # noqa: E402
from tests.peers.adc_board import AdcBoard, UdpAdcBoard  # noqa: E402
from tests.peers.hosts import free_local_port  # noqa: E402

BOARD = "ADC-DEMO"


class Weight:
    """The span of a readout window, in s."""

    def __init__(self, begin, end):
        self.begin, self.end = begin, end


def window(frequency, start, length, phase=0.0):
    """A readout window: demodulation frequency in Hz, start after the channel's delay and length in s,
    phase in rad."""
    return {"Delta": frequency, "t0": start, "weight": Weight(0.0, length), "phase": phase}


def main():
    # A "v5" board sampling at 2.56 GS/s with a 4-ns clock; it starts a demodulation run once the
    # facade has programmed all six channels.
    fake = AdcBoard(version="v5", readback_length=72, sampling_rate=2.56, period=4.0)
    fake.demod_registers = 6
    peer = UdpAdcBoard(fake)
    config.configure({"version": "v5", "netif_ip": "127.0.0.1",
                      "boards": {BOARD: {"socket_type": "kavrel", "ip": peer.address, "port": free_local_port(),
                                         "samplerate": 2.56e9, "period": 4.0}}})
    print("fake ADC board %s listening on %s:10000" % (BOARD, peer.address))
    adc = Corvell(BOARD)
    try:
        adc.open()                      # readback handshake, three tries
        state = adc.readback()
        print("readback: %d triggers counted, board address %s"
              % (state["TRIGGER_CNT"], ".".join(map(str, state["UDP_IP"]))))

        # Raw: a 1000-ns window opening 100 ns after the trigger, all eight inputs.
        raw = adc.raw_mode(100, 1000, channel=0)
        assert np.array_equal(raw, fake.values["raw"][:raw.shape[1]].T)
        print("raw acquisition: shape %s (inputs, samples), codes %d to %d"
              % (raw.shape, raw.min(), raw.max()))

        # Averaged: 200 triggers added up into one 1000-ns trace.
        avg = adc.avg_mode(0, 200, 1000)
        assert np.array_equal(avg, fake.values["avg"][:avg.size])
        print("averaged acquisition: shape %s (samples)" % (avg.shape,))

        # Windowed I/Q: two readout windows on channel 0, three on channel 3; 50 triggers, and room
        # for 4 hardware windows per channel (the rest is padded).
        coefficient = {0: {"wList": [window(100e6, 0, 200e-9), window(150e6, 400e-9, 200e-9, phase=0.5)]},
                       3: {"wList": [window(50e6, 0, 100e-9), window(60e6, 150e-9, 100e-9),
                                     window(70e6, 300e-9, 100e-9)]}}
        delays = {0: 20e-9, 3: 100e-9}  # each channel's trigger delay in s (rewritten in place to ns)
        adc.IQ(coefficient, delays, 50, 4)   # programs the board, receives in the background
        iq = adc.startcapture(0)             # waits for the result, cuts out channel 0's windows
        sent = fake.values["demod"]          # (triggers, hardware windows, slots, channels, I/Q)
        assert np.array_equal(iq, sent[:, [0, 1], [0, 1], 0, 0] + 1j * sent[:, [0, 1], [0, 1], 0, 1])
        print("I/Q of channel 0: shape %s (triggers, readout windows), %s" % (iq.shape, iq.dtype))

        # The same measurement in one blocking call: every channel's windows at once.
        delays = {0: 20e-9, 3: 100e-9}
        result = adc.demodulation(coefficient, delays, 50, 4)
        for channel, columns in result.items():
            print("demodulation of channel %d: %d readout windows of shape %s"
                  % (channel, len(columns), columns[0].shape))
    finally:
        # `demodulation` returns once the results are in, while the board's own worker pool may still
        # be sending the last mixer tables; those writes go out before the board's transport closes.
        adc.handle.executor.shutdown(wait=True)
        adc.close()
        peer.close()
    print("closed")


if __name__ == "__main__":
    main()
