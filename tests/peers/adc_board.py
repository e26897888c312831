"""A fake ADC board: what the board understands of the host's payloads, and the result packets it
sends back, made from known sample values.

`AdcBoard` is the board's logic without a wire: `handle(payload)` decodes one payload, records it and
returns the packets the board sends back as (kind, payload) pairs: "readback" for a reply, "raw",
"avg" or "demod" for result packets. The wire adapters hand it every payload they receive:
`UdpAdcBoard` (the fake UDP board on loopback; on "v9" the averaged and demodulated results go out as
captured UDP frames on a veth pair instead) and `RawAdcPeer` (raw frames at the far end of a veth
pair, for the capture transport).

The board tells the host's payloads apart by length ("v5" puts a 2-byte prefix in front of all but
the mixer-table and reset packets, and in front of the feedback table on every generation):

| length     | payload                                      |
|------------|----------------------------------------------|
| 56 (58)    | readback, readdata or reset command          |
| 69 (71)    | register packet (raw, averaged, demodulation, test) |
| 800 (802)  | demodulation window table                    |
| 1026       | mixer-table packet                           |
| 322        | feedback table                               |

A register packet of an acquisition mode starts the acquisition at once: the board draws sample
values (kept in `values[kind]`, the array the host should get back), encodes them into result
packets and sends them through `delivery` (in order, shuffled, with drops and duplicates; what
left is kept in `delivered[kind]`). A
demodulation run starts once `demod_registers` register packets have come (one per channel the host
programs); with `acquire` false the board only records.
"""
import math
import random
import struct

import numpy as np

from tests.peers.board_logic import BoardLogic

COMMAND = 56
REGISTER = 69
WINDOW_TABLE = 800
MIX_PACKET = 1026
FEEDBACK = 322

RAW_POINTS = 80        # points of eight inputs per raw packet
AVG_SAMPLES = 512      # samples per averaged packet


# ---- encoders shared by the tests ------------------------------------------------------------

def be16(values):
    """Values as big-endian signed 16-bit samples."""
    return np.asarray(values, dtype=">i2").tobytes()


def chunks(values, per_payload):
    """Values cut into payloads of `per_payload` samples."""
    return [be16(values[i:i + per_payload]) for i in range(0, len(values), per_payload)]


def numbered(payloads, numbers):
    """Each payload behind its 2-byte big-endian sequence number."""
    return [struct.pack(">H", s & 0xFFFF) + p for s, p in zip(numbers, payloads)]


def readback_reply(length=70):
    """A readback reply whose fields have recognisable values."""
    r = bytearray(length)
    r[34:38] = b"\x01\x02\x03\x04"
    r[48:50] = b"\x34\x12"
    r[51], r[52] = 9, 8
    r[53:55] = b"\xff\xff"
    r[55:57] = b"\x01\x02"
    r[58:66] = b"\x01\x00\x02\x00\x03\x00\x04\x00"
    r[66:70] = b"\xff\xff\xff\xff"
    return bytes(r)


def udp_frame(src_mac, payload, dst_mac=b"\xff" * 6, udp_length=None, pad_to=0):
    """An Ethernet frame holding an IPv4 UDP datagram from the board's port 10000."""
    udp_length = 8 + len(payload) if udp_length is None else udp_length
    ip = struct.pack(">BBHHHBBH4s4s", 0x45, 0, 20 + 8 + len(payload), 0, 0, 64, 17, 0,
                     bytes([10, 0, 0, 2]), bytes([10, 0, 0, 1]))
    frame = (bytes(dst_mac) + bytes(src_mac) + b"\x08\x00" + ip + struct.pack(">HHHH", 10000, 10001, udp_length, 0)
             + payload)
    return frame + bytes(max(0, pad_to - len(frame)))


# ---- the board -------------------------------------------------------------------------------

class Delivery:
    """What happens to the result packets of one acquisition, counted from 0 within it: `shuffle`
    sends them in a random order (seeded), `drop` and `duplicate` are sets of packet numbers."""

    def __init__(self, shuffle=False, drop=(), duplicate=(), seed=3):
        self.shuffle, self.drop, self.duplicate, self.seed = shuffle, set(drop), set(duplicate), seed

    def apply(self, packets):
        out = []
        for number, packet in enumerate(packets):
            if number in self.drop:
                continue
            out.extend([packet] * (2 if number in self.duplicate else 1))
        if self.shuffle:
            random.Random(self.seed).shuffle(out)
        return out


class AdcBoard(BoardLogic):
    """The logic of one ADC board of generation `version`, sampling at `sampling_rate` GS/s with a
    clock of `period` ns; demodulation packets carry `freq_cnt` slots of 8 channels on "v5" and 20
    pairs of one channel per window elsewhere."""

    def __init__(self, version="v3", readback_length=70, sampling_rate=2.56, period=4.0, freq_cnt=16, seed=1):
        self.version = version
        self.readback_length = readback_length
        self.sampling_rate = sampling_rate
        self.period = period
        self.freq_cnt = freq_cnt
        self.delivery = Delivery()
        self.demod_registers = 1
        self.acquire = True
        self.mute = set()
        self.values = {}
        self.delivered = {}
        self._rng = np.random.default_rng(seed)
        super().__init__()
        self._demod_seen = 0
        self.forget()

    @property
    def v5(self):
        return self.version == "v5"

    # ---- records -------------------------------------------------------------------------------
    def forget(self):
        with self._lock:
            self.log = []            # (kind, decoded) in arrival order
            self.mix_packets = {}    # (channel, slot) -> {index: 1024 table bytes}

    def mixer_slot(self, channel, slot):
        """The table bytes of one slot as the board reassembled them (24 packets of 1024 bytes)."""
        packets = self.mix_packets.get((channel, slot), {})
        if sorted(packets) != list(range(24)):
            raise AssertionError("mixer-table packets of slot %d missing: got %s" % (slot, sorted(packets)))
        return b"".join(packets[j] for j in range(24))

    # ---- decoding -------------------------------------------------------------------------------
    def _prefixed(self, p, length):
        """(channel, body) of a payload of `length` bytes, behind its channel prefix on "v5"."""
        if self.v5 and len(p) == length + 2:
            return p[0], p[2:]
        if not self.v5 and len(p) == length:
            return None, p
        return None, None

    def _decode(self, p):
        if len(p) == MIX_PACKET:
            number = struct.unpack(">H", p[:2])[0]
            channel = number >> 13 if self.v5 else None
            slot, index = (number >> 5) & 0x1F, number & 0x1F
            self.mix_packets.setdefault((channel, slot), {})[index] = p[2:]
            return "mixer", {"channel": channel, "slot": slot, "index": index, "number": number}, []
        if len(p) == FEEDBACK:
            records = [struct.unpack_from(">iihhi", p, 2 + 16 * i) for i in range(20)]
            return "feedback", {"channel": p[0], "prefix": p[:2], "records": records}, []
        if len(p) == COMMAND or (self.v5 and len(p) == COMMAND + 2 and p[0] != 1):
            command = p[-COMMAND:]
            if command[0] == 1 and len(p) == COMMAND:
                return "reset", p, []
            kind = "readdata" if command[1] == 1 else "readback"
            replies = [] if "readback" in self.mute else [("readback", readback_reply(self.readback_length))]
            return kind, {"prefixed": len(p) != COMMAND, "bytes": p}, replies
        channel, body = self._prefixed(p, WINDOW_TABLE)
        if body is not None:
            records = [struct.unpack_from(">IHH", body, 8 * k) for k in range(100)]
            return "windows", {"channel": channel, "records": records, "bytes": body}, []
        channel, body = self._prefixed(p, REGISTER)
        if body is not None:
            return self._register(channel, body)
        return "unknown", p, []

    def _register(self, channel, r):
        mode = r[0]
        fields = {"channel": channel, "mode": mode, "start_delay": struct.unpack_from(">H", r, 1)[0], "bytes": r}
        if mode in (3, 7):
            fields.update(n=r[3], trig_count=struct.unpack_from(">H", r, 4)[0], width=struct.unpack_from(">H", r, 6)[0])
            kind = "raw" if mode == 7 else "avg"
            return kind + "_register", fields, self._acquire(kind, fields["width"]) if self.acquire else []
        if mode in (1, 5):
            fields.update(M=struct.unpack_from(">I", r, 8)[0], wid_count=r[12], readout_delay=r[13], feedback=r[28],
                          feedback_id=r[29], test_feedback=struct.unpack_from(">H", r, 30)[0],
                          test_cnt=struct.unpack_from(">H", r, 32)[0])
            self._demod_seen += 1
            replies = []
            if self.acquire and self._demod_seen >= self.demod_registers:
                self._demod_seen = 0
                replies = self._demodulate(fields["M"], fields["wid_count"])
            return "demod_register", fields, replies
        return "register", fields, []

    # ---- results --------------------------------------------------------------------------------
    def _samples(self, count):
        values = self._rng.integers(-32768, 32768, size=count)
        values[:2] = [-32768, 32767][:count]
        return values

    def _send(self, kind, packets):
        if self.v5 and kind in ("raw", "avg"):
            packets = numbered(packets, range(len(packets)))
        self.delivered[kind] = self.delivery.apply(packets)
        return [(kind, p) for p in self.delivered[kind]]

    def _acquire(self, kind, width_cycles):
        points = width_cycles * self.period * self.sampling_rate
        if kind == "raw":
            packets = math.ceil(points / RAW_POINTS)
            values = self._samples(packets * RAW_POINTS * 8)
            self.values["raw"] = values.reshape(-1, 8)      # point by point, inputs 0 to 7
            return self._send("raw", chunks(values, RAW_POINTS * 8))
        packets = math.ceil(points / AVG_SAMPLES)
        values = self._samples(packets * AVG_SAMPLES)
        self.values["avg"] = values
        return self._send("avg", chunks(values, AVG_SAMPLES))

    def _demodulate(self, triggers, windows):
        slots, channels = (self.freq_cnt, 8) if self.v5 else (20, 1)
        head, tail = (2, 64) if self.v5 else (0, 8 if self.version == "v9" else 4)
        values = self._samples(triggers * windows * slots * channels * 2)
        self.values["demod"] = values.reshape(triggers, windows, slots, channels, 2)
        per = windows * slots * channels * 2
        packets = [struct.pack(">H", m)[:head] + be16(values[m * per:(m + 1) * per]) + b"\x5a" * tail
                   for m in range(triggers)]
        return self._send("demod", packets)


# ---- wires -----------------------------------------------------------------------------------

class UdpAdcBoard:
    """An `AdcBoard` behind the fake UDP board (tests/peers/udp_board.py): its own 127.x.y.z at port
    10000, answering to whoever spoke. With `capture` (a RawBoardPeer at the far end of a veth pair,
    the board's MAC as its source), averaged and demodulated results leave as captured UDP frames
    there, as a "v9" board's data path does."""

    def __init__(self, board=None, capture=None):
        from tests.peers.udp_board import UdpBoard

        self.board = board if board is not None else AdcBoard()
        self.capture = capture
        # The host blind-sends mixer tables from several threads: room for bursts without a drop.
        self.udp = UdpBoard(reply=self._answer, receive_buffer=64 << 20)
        self.address = self.udp.address
        self.udp.start()

    def _answer(self, payload, sender):
        direct, captured = [], []
        for kind, reply in self.board.handle(payload):
            (captured if self.capture is not None and kind in ("avg", "demod") else direct).append(reply)
        if captured:
            self.capture.send_later(captured)
        return direct

    def settle(self, host_board, timeout=5.0):
        """Waits until everything `host_board` sent so far has arrived: a readback request sent last is
        seen (datagrams of one socket pair on loopback keep their order); drops its record."""
        return _settle(self.board, host_board, timeout)

    def close(self):
        self.udp.stop()


class CapturePath:
    """The "v9" data path: UDP frames from the board's MAC, sent at the far end of a veth pair once the
    host's capturing receiver waits for them (`answer_when_registered(receiver)`; the host registers
    its capture only after it configured the board)."""

    def __init__(self, peer):
        self.peer = peer
        self._receiver = None
        self._at_once = False
        self._senders = []

    def answer_when_registered(self, receiver):
        """`receiver`: the host's capturing receiver, or a zero-argument callable returning it."""
        self._receiver = receiver
        self._at_once = False

    def answer_at_once(self):
        """The frames go out as soon as the board answers, as a real board sends them."""
        self._at_once = True

    def send_later(self, payloads):
        from tests.peers.registration import UDP, send_when_registered

        frames = [udp_frame(self.peer.mac, p, dst_mac=self.peer.host_mac) for p in payloads]
        if self._at_once:
            for f in frames:
                self.peer.send_frame(f)
            return
        self._senders.append(send_when_registered(self._receiver, self.peer.send_frame, *frames, layout=UDP))

    def close(self):
        for sender in self._senders:
            sender.join(15)


class RawAdcPeer:
    """An `AdcBoard` at the far end of a veth pair: raw frames in, raw frames out (type/length field
    = payload length), each reply once a receive of the host's capture transport waits for it
    (`answer_when_registered(transport)`)."""

    def __init__(self, pair, board=None):
        from tests.peers.rawboard import RawBoardPeer

        self.board = board if board is not None else AdcBoard()
        self.peer = RawBoardPeer(pair)
        self.pair = pair
        self.peer.on_frame(self._answer)

    def answer_when_registered(self, transport):
        self.peer.answer_when_registered(transport)

    def _answer(self, frame):
        if frame[6:12] != self.pair.near_mac or frame[:6] != self.peer.mac:
            return None
        length = int.from_bytes(frame[12:14], "big")
        return [payload for _, payload in self.board.handle(frame[14:14 + length])]

    def settle(self, host_board, timeout=5.0):
        return _settle(self.board, host_board, timeout)

    def close(self):
        self.peer.close()
        assert self.peer.errors == []


def _settle(board, host_board, timeout):
    """Sends a readback request through `host_board` and waits until `board` saw it; drops that
    record and returns the log."""
    import time

    count = len(board.records("readdata"))
    board.mute.add("readback")
    try:
        host_board.readback(timeout=0.01, readdata=1)
        deadline = time.monotonic() + timeout
        while len(board.records("readdata")) == count:
            if time.monotonic() > deadline:
                raise AssertionError("the settling readback never arrived")
            time.sleep(0.002)
    finally:
        board.mute.discard("readback")
    with board._lock:
        for i in range(len(board.log) - 1, -1, -1):
            if board.log[i][0] == "readdata":
                del board.log[i]
                break
    return board.log
