"""DC biases set through the networked road, with no hardware.

The example starts the fake VADE (DC-bias) board that the tests use (tests/peers/vade_board.py) on
a loopback address of this machine, points the configuration at it and drives it through the two
DC-bias facades: `Ostrand` (static levels, a timed level sequence played on each trigger, output
switches, reset) and `Nestrum` (properties by name per channel). After each step it prints what
reached the board, as the board decoded it. Run it from the repository root after `make build`:

    PYTHONPATH=. .venv/bin/python examples/dc_bias.py
"""
import os
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
if ROOT not in sys.path:
    sys.path.insert(0, ROOT)

from src.infrastructure import config  # noqa: E402
from src.nestrum import Nestrum  # noqa: E402
from src.ostrand import Ostrand  # noqa: E402
from tests.peers.hosts import free_local_port  # noqa: E402
from tests.peers.vade_board import UdpVadeBoard, VadeBoard  # noqa: E402

BOARD = "DC-DEMO"
MODES = {0: "off", 1: "trigger mode", 2: "continuous"}
NAMES = {0: "NOP", 12: "OUTPUT", 13: "DELAY", 15: "FINAL"}


def volts(code):
    """A bias code (signed 20 bits over -5 V to 5 V) as volts."""
    return code / 104857.5


class Watch:
    """Prints what the board decoded of the packets it receives, one line each, step by step."""

    def __init__(self, peer):
        self.peer, self.seen = peer, 0

    def __call__(self, title, count):
        """Waits for the next `count` packets and prints them."""
        print(title)
        log = self.peer.wait_packets(self.seen + count)
        new, self.seen = log[self.seen:self.seen + count], self.seen + count
        for line in describe(new):
            print("  " + line)


def describe(packets):
    for kind, packet in packets:
        if kind == "registry":
            yield ("registry: channel %d %s, bias code %d (%.3f V), %d triggers"
                   % (packet["channel"], MODES.get(packet["mode"], packet["mode"]), packet["bias"],
                      volts(packet["bias"]), packet["trigger_times"]))
        elif kind == "memory":
            program = packet["instructions"]
            end = next(i for i, (op, _) in enumerate(program) if op == 15)   # FINAL, then zero filling
            yield "memory: " + ", ".join("%s %d" % (NAMES.get(op, "CH%d" % op), value)
                                         for op, value in program[:end + 1])
        elif kind == "control":
            yield "control: reset %d, readback mode %d" % (packet["reset"], packet["readback"])


def main():
    peer = UdpVadeBoard(VadeBoard(version=3, count=0))
    config.configure({"version": "v3", "netif_ip": "127.0.0.1",
                      "boards": {BOARD: {"socket_type": "kavrel", "ip": peer.address, "port": free_local_port()}}})
    print("fake DC-bias board %s listening on %s:10000" % (BOARD, peer.address))
    watch = Watch(peer)

    bias = Ostrand(BOARD)
    try:
        bias.open()                                   # readback handshake, up to three tries
        watch("handshake:", 1)
        bias.setBias(1, 1.5)                          # channel 1 at 1.5 V, continuous
        watch("channel 1 at 1.5 V:", 1)
        # Channel 2 steps through 0.5 V for 100 ns, -0.5 V for 200 ns and 0 V for 1 us on every
        # trigger, for 10 triggers; the board counts the steps in 40-ns cycles.
        bias.setDynamicBias(2, [0.5, -0.5, 0.0], [100, 200, 1000], 10)
        watch("channel 2 stepping on each trigger:", 2)
        bias.setOutput(1, False)
        watch("channel 1 output off:", 1)
        bias.reset()
        watch("reset:", 1)
    finally:
        bias.close()

    meter = Nestrum(BOARD)
    try:
        meter.open()                                  # handshake, every output off, reset
        watch("Nestrum handshake, outputs off, reset:", 1 + 8 + 1 + 1)
        meter.write("Offset", 7.0, ch=3)              # limited to 5 V
        watch("Nestrum offset of channel 3 asked at 7 V, read back as %s V:" % meter.read("Offset", ch=3), 2)
    finally:
        meter.close()
        peer.close()
    print("closed")


if __name__ == "__main__":
    main()
