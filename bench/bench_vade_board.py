"""VADE boards over UDP on loopback.

1. A play of 8 channels of 2000-step timed sequences on a hardware-1.0 board (its editor keeps the
   sequences, so each play compiles them again, cuts the memory packets and sends them with the
   registry packet), against a plain-Python board doing the same: the dictionary compiler of the tests,
   packets cut with slices and sent with socket.sendto.
2. 1000 static bias steps on a current board (record, compile, one 17-byte registry packet each),
   against the machine's limit of sending 1000 prebuilt registry packets one by one: a C sendto loop
   (a socket.sendto loop in Python as an extra).

Everything goes to a sink on another loopback address that is emptied between rounds, outside the
timing."""
import os
import random
import socket
import sys

import machine
from bench_tessik import drain, sink
from common import best_alternating, report
from src.infrastructure import config
from src.vade.dunbrel import Dunbrel
from src.vade.grenlow import Grenlow
from tests.peers.hosts import free_local_port

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "tests", "vade"))
import vade_reference as reference  # noqa: E402

STEPS = 2000
BIAS_STEPS = 1000


def sequences(seed=1):
    rng = random.Random(seed)
    return {ch: ([rng.uniform(-5, 5) for _ in range(STEPS)],
                 [rng.choice((40, 80, 120, 400, 40 * ch)) for _ in range(STEPS)]) for ch in range(1, 9)}


def main():
    board_sink, address = sink()
    config.configure({"version": "v6", "netif_ip": "127.0.0.1",
                      "boards": {"VADE-B": {"socket_type": "kavrel", "ip": address, "port": free_local_port()}}})
    sender = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sender.bind(("127.0.0.1", 0))
    target = (address, 10000)

    seqs = sequences()
    old = Grenlow("VADE-B")
    old._vade.logger.disabled = True
    for ch, (volts, lengths) in seqs.items():
        old.setDynamicBias(ch, volts, lengths)

    def plain_play():
        coded = {ch: ([reference.bias_code(v) for v in volts], lengths) for ch, (volts, lengths) in seqs.items()}
        stream = reference.compile_stream(coded)
        for k in range(0, len(stream), 768):
            sender.sendto((b"\x00" + stream[k:k + 768]).ljust(769, b"\x00"), target)
        sender.sendto(bytes(86), target)

    old.play()
    packets = drain(board_sink)
    plain_play()
    assert drain(board_sink) == packets
    ours, base = best_alternating(old.play, plain_play, lambda: drain(board_sink))
    report(f"play of 8 x {STEPS} steps ({packets - 1} memory packets)", ours, base, "plain-Python board")
    old.close()

    current = Dunbrel("VADE-B")
    current.logger.disabled = True
    levels = [random.Random(2).uniform(-5, 5) for _ in range(BIAS_STEPS)]
    registry = [bytes(17)] * BIAS_STEPS

    def bias_steps():
        for k, level in enumerate(levels):
            current.setBias(k % 8 + 1, level)

    def python_floor():
        for packet in registry:
            sender.sendto(packet, target)

    datagrams = machine.Datagrams(registry)
    ours, base = best_alternating(bias_steps, lambda: datagrams.send(address, 1), lambda: drain(board_sink))
    report(f"{BIAS_STEPS} static bias steps", ours, base, "C sendto loop of prebuilt registry packets")
    ours, base = best_alternating(bias_steps, python_floor, lambda: drain(board_sink))
    report(f"{BIAS_STEPS} static bias steps", ours, base, "socket.sendto loop of prebuilt registry packets (extra)")
    current.close()
    sender.close()
    board_sink.close()


if __name__ == "__main__":
    main()
