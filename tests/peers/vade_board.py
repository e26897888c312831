"""A fake VADE board: what the board understands of the host's packets, and what it answers.

`VadeBoard` is the board's logic without a wire: `handle(payload)` decodes one packet, records it and
returns the replies. `UdpVadeBoard` puts it behind the fake UDP board (its own 127.x.y.z at port 10000),
as the fake AWG board's wire adapter does; its `udp` can also be routed to by the RPC transport's local
services.

The board tells packets apart by length:

| length | packet                                                                          |
|--------|---------------------------------------------------------------------------------|
| 769    | memory: start byte, then 256 three-byte instructions (op code above a 20-bit value) |
| 17     | registry of one channel: channel, mode, 24-bit bias code, 24-bit trigger count    |
| 7      | reset/readback: reset flag, 16-bit readback cycles, readback mode                 |
| 86     | hardware-1.0 registry: eight modes, readback mode, memory address, delay, eight bias codes, cycles, reset |

A readback request in mode 1 is answered at once, in mode 2 once `trigger()` has counted its cycles,
in mode 0 not at all; `mute` keeps the board silent whatever it is asked. The 70-byte reply carries
`version` in byte 0 and the trigger count in bytes 1 to 4 (little-endian).
"""
import struct

from tests.peers.awg_board import UdpAwgBoard
from tests.peers.board_logic import BoardLogic

MEMORY = 769
REGISTRY = 17
CONTROL = 7
REGISTRY_1_0 = 86
REPLY = 70


def _le(data, offset, width, signed=False):
    return int.from_bytes(data[offset:offset + width], "little", signed=signed)


def instructions(chunk):
    """(op code, value) of every three-byte instruction; the value sign-extended from 20 bits for the
    channel op codes 1 to 8, whose value is a bias code."""
    out = []
    for k in range(0, len(chunk) - len(chunk) % 3, 3):
        word = _le(chunk, k, 3)
        op, value = word >> 20, word & 0xFFFFF
        if 1 <= op <= 8 and value & 0x80000:
            value -= 0x100000
        out.append((op, value))
    return out


class VadeBoard(BoardLogic):
    """The logic of one VADE board."""

    def __init__(self, version=3, count=0):
        super().__init__()
        self.version = version
        self.count = count
        self.mute = False
        self._pending = []      # cycles still to count of mode-2 readbacks

    def program(self):
        """The instructions of the memory packets received so far, up to the first FINAL."""
        out = []
        for packet in self.records("memory"):
            out += packet["instructions"]
        end = next((i for i, (op, _) in enumerate(out) if op == 15), len(out) - 1)
        return out[:end + 1]

    def trigger(self, n=1):
        """Counts n triggers; returns the replies of mode-2 readbacks whose cycles are now counted."""
        with self._lock:
            self.count += n
            due = [cycles for cycles in self._pending if cycles <= n]
            self._pending = [cycles - n for cycles in self._pending if cycles > n]
            return [] if self.mute else [self.reply() for _ in due]

    def reply(self):
        return bytes([self.version & 0xFF]) + struct.pack("<I", self.count & 0xFFFFFFFF) + bytes(REPLY - 5)

    def _answer(self, mode, cycles):
        if mode == 1 and not self.mute:
            return [self.reply()]
        if mode == 2:
            self._pending.append(cycles)
        return []

    def _decode(self, p):
        n = len(p)
        if n == MEMORY:
            return "memory", {"start": p[0], "instructions": instructions(p[1:])}, []
        if n == REGISTRY:
            return "registry", {"channel": p[0], "mode": p[1], "bias": _le(p, 2, 3, signed=True),
                                "trigger_times": _le(p, 5, 3), "reserved": p[8:]}, []
        if n == CONTROL:
            decoded = {"reset": p[0], "cycles": _le(p, 1, 2), "readback": p[3], "reserved": p[4:]}
        elif n == REGISTRY_1_0:
            decoded = {"modes": list(p[0:8]), "readback": p[8], "adrmem": p[9], "delay": p[10],
                       "biases": [_le(p, 11 + 3 * i, 3, signed=True) for i in range(8)],
                       "cycles": _le(p, 35, 2), "reset": p[37], "reserved": p[38:]}
        else:
            return "unknown", {"payload": p}, []
        kind = "control" if n == CONTROL else "registry"
        return kind, decoded, self._answer(decoded["readback"], decoded["cycles"])


class UdpVadeBoard(UdpAwgBoard):
    """A `VadeBoard` behind the fake UDP board, answering to whoever spoke last."""

    def __init__(self, board=None):
        super().__init__(board if board is not None else VadeBoard())

    def trigger(self, n=1):
        """Counts triggers and sends the mode-2 replies that are now due."""
        for reply in self.board.trigger(n):
            self.send(reply)

    def wait_packets(self, count, timeout=3.0):
        """The board's records once it has received `count` packets."""
        self.udp.wait_received(count, timeout)
        return list(self.board.log)
