"""A fake AWG board: what the board understands of the host's payloads, and what it answers.

`AwgBoard` is the board's logic without a wire: `handle(payload)` decodes one payload, records it and
returns the replies the board sends back. The wire adapters (UDP on loopback, raw frames on a veth pair)
hand it every payload they receive and send its replies to the host.

The board tells the host's payloads apart by length, and checks the tag byte of the registry and
parameter commands:

| length         | payload                                  |
|----------------|------------------------------------------|
| 2 + page size  | SRAM download page (1026 at the default) |
| 594, 578       | jump-table page (the first one 594)      |
| 962            | DDS table                                |
| 294            | FIR coefficients                         |
| 58             | pulse-width command                      |
| 14             | IIR section                              |
| 13             | the board test "hello, world!"           |
| the registry's and the parameter module's lengths | their commands |

It reassembles the SRAM and jump-table downloads per channel, ping-pong half (and IQ half) from the
page headers, so a test can compare them with what it sent, and reads a channel's jump table as its
sequencer would (`program`).
"""
import struct

from src.awg import parameter as P
from src.awg import registry as R
from tests.peers.board_logic import BoardLogic

SRAM_PAGE = 1024
JT_FIRST_PAGE = 594
JT_PAGE = 578
DDS_LENGTH = 962
FIR_LENGTH = 294
IIR_LENGTH = 14
PULSE_LENGTH = 58
PULSE_REPLY_LENGTH = 113
HELLO = b"hello, world!"

# Jump-table entries: from-address, to-address and opcode word, 24 bits each, little-endian; the opcode
# in the word's low four bits.
JT_COUNTERS = 16
JT_ENTRY = 9
OP_IDLE = 0
OP_JUMP = 13
OP_END = 15


def _le(data, offset, width, signed=False):
    return int.from_bytes(data[offset:offset + width], "little", signed=signed)


class AwgBoard(BoardLogic):
    """The logic of one AWG board of generation `version` ("v5": eight channel bits, IQ select).

    `readback_length` is the length of its readback replies: 72 on the UDP firmware, 70 otherwise.
    `mute` holds kinds of request the board leaves unanswered ("readback", "idelay", "adelay",
    "pulse_width").
    """

    def __init__(self, version="v3", readback_length=70, channels=8, ip="192.0.2.21",
                 mac="00:11:22:33:44:55", adelay=(0, 0, 0, 0)):
        self.version = version
        self.readback_length = readback_length
        self.channels = channels
        self.ip = ip
        self.mac = mac
        self.adelay_values = list(adelay)
        self.mute = set()
        self.trigger_count = 0
        self.sequence = 0
        super().__init__()
        self.forget()

    # ---- records -------------------------------------------------------------------------------
    def forget(self):
        """Drops everything recorded so far."""
        with self._lock:
            self.log = []                 # (kind, decoded) in arrival order
            self.sram_pages = {}          # (channel, ping_pong, iq) -> {page: bytes}
            self.jt_pages = {}            # (channel, ping_pong) -> {address: bytes}
            self.running = set()

    def sram(self, channel=0, ping_pong=0, iq=0):
        """The reassembled SRAM image of one channel (pages in page order, each counted once)."""
        pages = self.sram_pages.get((channel, ping_pong, iq), {})
        if sorted(pages) != list(range(len(pages))):
            raise AssertionError("SRAM pages missing: got %s" % sorted(pages))
        return b"".join(pages[n] for n in range(len(pages)))

    def sram_page_numbers(self, channel=0, ping_pong=0, iq=0):
        return sorted(self.sram_pages.get((channel, ping_pong, iq), {}))

    def jump_table(self, channel=0, ping_pong=0):
        """The reassembled jump-table stream of one channel: counters, then the entries page by page."""
        pages = self.jt_pages.get((channel, ping_pong), {})
        if not pages:
            return b""
        addresses = sorted(pages)
        first = pages[addresses[0]]
        if len(first) != JT_FIRST_PAGE - 2:
            raise AssertionError("the first jump-table page lacks the counter header")
        expected = [addresses[0] + 64 * i for i in range(len(addresses))]
        if addresses != expected:
            raise AssertionError("jump-table pages missing: got %s" % addresses)
        return b"".join(pages[a] for a in addresses)

    def program(self, channel=0, ping_pong=0):
        """The sequencer program of one channel as the board reads its jump table, up to and including
        the first end entry: a list of (kind, from-address, to-address, operand), where kind is "idle"
        (operand: the tick count), "jump" (the target entry), "end" (None) or "op<n>" (the opcode word)."""
        stream = self.jump_table(channel, ping_pong)
        entries = []
        for offset in range(JT_COUNTERS, len(stream) - JT_ENTRY + 1, JT_ENTRY):
            entry = stream[offset:offset + JT_ENTRY]
            start, stop, word = _le(entry, 0, 3), _le(entry, 3, 3), _le(entry, 6, 3)
            opcode = word & 0xF
            if opcode == OP_IDLE:
                entries.append(("idle", start, stop, word >> 4))
            elif opcode == OP_JUMP:
                entries.append(("jump", start, stop, entry[7] + 256 * entry[8]))
            elif opcode == OP_END:
                entries.append(("end", start, stop, None))
                break
            else:
                entries.append(("op%d" % opcode, start, stop, word))
        return entries

    def counters(self, channel=0, ping_pong=0):
        """The four loop-counter limits at the head of a channel's jump table."""
        return list(struct.unpack_from("<4I", self.jump_table(channel, ping_pong)))

    def jt_addresses(self, channel=0, ping_pong=0):
        return sorted(self.jt_pages.get((channel, ping_pong), {}))

    # ---- decoding -------------------------------------------------------------------------------
    def _download_header(self, word):
        """(channel, ping_pong, iq, low field) of a download page header word."""
        rfsoc = self.version == "v5"
        offset = 13 if rfsoc else 14
        channel = (word >> offset) & (0x7 if rfsoc else 0x3)
        channel += 8 * ((word >> 11) & 1)
        ping_pong = (word >> (offset - 1)) & 1
        if rfsoc:
            return channel, ping_pong, (word >> 10) & 1, word & 0x3FF
        return channel, ping_pong, 0, word & 0x7FF

    def _decode(self, p):
        n = len(p)
        if n == 2 + SRAM_PAGE:
            channel, ping_pong, iq, page = self._download_header(_le(p, 0, 2))
            self.sram_pages.setdefault((channel, ping_pong, iq), {})[page] = p[2:]
            return "sram", {"channel": channel, "ping_pong": ping_pong, "iq": iq, "page": page}, []
        if n in (JT_FIRST_PAGE, JT_PAGE):
            channel, ping_pong, _, address = self._download_header(_le(p, 0, 2))
            self.jt_pages.setdefault((channel, ping_pong), {})[address] = p[2:]
            return "jt", {"channel": channel, "ping_pong": ping_pong, "address": address}, []
        if n == DDS_LENGTH:
            records = []
            for i in range(120):
                base = 2 + 8 * i
                records.append((_le(p, base, 3), _le(p, base + 3, 4), p[base + 7]))
            while records and records[-1] == (0, 0, 0):
                records.pop()
            return "dds", {"channel": _le(p, 0, 2), "records": records}, []
        if n == FIR_LENGTH:
            taps = [_le(p, 2 + 4 * k, 3, signed=True) for k in range(65)]
            return "fir", {"channel": p[0], "taps": taps}, []
        if n == IIR_LENGTH:
            return "iir", {"channel": p[0] & 0x3, "filter_num": p[0] >> 2, "b0": _le(p, 2, 4, True),
                           "b1": _le(p, 6, 4, True), "a1": _le(p, 10, 4, True)}, []
        if n == PULSE_LENGTH:
            fields = {"sync_idelay": p[5], "cnt": _le(p, 6, 4), "trigger_period": _le(p, 13, 4),
                      "dividers": [_le(p, 37 + 2 * g, 2) for g in range(5)], "clkout_div_en": p[47]}
            replies = []
            if fields["sync_idelay"] in (1, 2) and "pulse_width" not in self.mute:
                replies.append(self.pulse_width_reply())
            return "pulse_width", fields, replies
        if n == len(HELLO) and p == HELLO:
            return "test", p, []
        return self._decode_command(p)

    def _decode_command(self, p):
        n, tag = len(p), p[0] if p else None
        if n == R.RUN_LENGTH and tag == R.TAG_RUN:
            start = p[R.START]
            run = {"channel": p[R.CHANNEL], "mode": start & 0x3, "keep_mode": (start >> 5) & 0x3,
                   "ping_pong": start >> 7, "start": start,
                   "numcycles": _le(p, R.NUM_CYCLES, 2), "numdelay": _le(p, R.NUM_DELAY, 2),
                   "trigger": bytes(p[R.SRAM_ADR_TRIG0:R.SRAM_ADR_TRIG2 + 1]),
                   "startdelay": _le(p, R.START_DELAY, 2), "marker": p[R.MARKER],
                   "test_words": [_le(p, off, 4) for off in (R.TEST_WORD_1, R.TEST_WORD_2, R.TEST_WORD_3,
                                                             R.TEST_WORD_4)]}
            if run["mode"] in (1, 3):
                self.running.add(run["channel"])
            elif run["mode"] == 0:
                self.running.discard(run["channel"])
            return "run", run, []
        if n == R.RESET_LENGTH and tag == R.TAG_RESET:
            self.running.discard(p[1])
            return "reset", p[1], []
        if n == R.IDELAY_LENGTH and tag == R.TAG_IDELAY:
            mode, cnt, width, download, test_cnt = struct.unpack_from("<BIBHI", p, 1)
            fields = {"mode": mode, "cnt": cnt, "idelay_width": width, "idelay_download": download,
                      "test_cnt": test_cnt}
            replies = []
            if mode in (1, 2) and "idelay" not in self.mute:
                replies.append(self.readback_reply())
            return "idelay", fields, replies
        if n == R.ADELAY_LOAD_LENGTH and tag == R.TAG_ADELAY_LOAD:
            self.adelay_values = list(p[1:5])
            return "adelay_load", list(p[1:5]), []
        if n == R.ADELAY_LENGTH and tag == R.TAG_ADELAY:
            replies = [] if "adelay" in self.mute else [self.readback_reply(R.READBACK_LENGTH)]
            return "adelay", None, replies
        if n == R.UDP_IP_LENGTH and tag == R.TAG_UDP_IP:
            return "udp_ip", ".".join(str(b) for b in p[1:5]), []
        if n == P.PARAMETER_LENGTH and tag == P.TAG_PARAMETER:
            width = p[P.WIDTH]
            return "parameter", {"channel": p[P.CHANNEL], "key": _le(p, P.KEY, 2), "width": width,
                                 "value": _le(p, P.VALUE, width, signed=True),
                                 "unsigned": _le(p, P.VALUE, width)}, []
        if n == P.READBACK_REQUEST_LENGTH and tag == P.TAG_READBACK:
            replies = [] if "readback" in self.mute else [self.readback_reply()]
            return "readback", p[1], replies
        return "unknown", p, []

    # ---- replies ---------------------------------------------------------------------------------
    def readback_reply(self, length=None):
        """A readback reply of `length` bytes (the board's own readback length by default)."""
        length = self.readback_length if length is None else length
        reply = bytearray(length)
        reply[0] = 3 if self.version == "v3" else int(self.version[1:])
        reply[1] = self.channels
        reply[2:6] = bytes(int(x) for x in self.ip.split("."))
        reply[6:12] = bytes(int(x, 16) for x in self.mac.replace("-", ":").split(":"))
        reply[12:16] = struct.pack("<I", self.trigger_count)
        reply[23] = sum(1 << ch for ch in self.running if ch < 8)
        for i, value in enumerate(self.adelay_values[:4]):
            reply[41 - i] = value
        if length == R.READBACK_UDP_LENGTH:
            self.sequence = (self.sequence + 1) & 0xFFFF
            reply[70:72] = struct.pack("<H", self.sequence)
        return bytes(reply)

    @staticmethod
    def pulse_width_reply():
        return bytes(range(PULSE_REPLY_LENGTH))

    @staticmethod
    def overflow_report(flags=(), counts=()):
        """A 50-byte overflow report: `flags` and `counts` per channel (missing ones zero)."""
        report = bytearray(R.OVERFLOW_LENGTH)
        for channel, value in enumerate(flags):
            report[channel] = value
        for channel, value in enumerate(counts):
            report[8 + 4 * channel:12 + 4 * channel] = struct.pack("<I", value)
        return bytes(report)


def settle(board, host_board, timeout=5.0):
    """Sends the host board's test payload and waits until `board` saw it; drops that record."""
    import time

    host_board.test()
    deadline = time.monotonic() + timeout
    while "test" not in board.kinds():
        if time.monotonic() > deadline:
            raise AssertionError("the board's test payload never arrived")
        time.sleep(0.002)
    with board._lock:
        board.log = [entry for entry in board.log if entry[0] != "test"]


class UdpAwgBoard:
    """An `AwgBoard` behind the fake UDP board (tests/peers/udp_board.py): its own 127.x.y.z at port
    10000, answering to whoever spoke; `faults` of the UDP board apply to what it sends."""

    def __init__(self, board=None):
        from tests.peers.udp_board import UdpBoard

        self.board = board if board is not None else AwgBoard()
        # The host blind-sends whole SRAM images: room for 2 MiB and more without a drop.
        self.udp = UdpBoard(reply=self._answer, receive_buffer=64 << 20)
        self.address = self.udp.address
        self.host = None
        self.udp.start()

    def _answer(self, payload, sender):
        self.host = sender
        return self.board.handle(payload)

    def send(self, payload):
        """An unsolicited payload (an overflow report) to the host that last spoke."""
        self.udp.send(payload, self.host)

    def settle(self, host_board, timeout=5.0):
        """Waits until everything `host_board` sent so far has arrived (its test payload, sent last, is
        seen; datagrams of one socket pair on loopback keep their order) and returns the records."""
        settle(self.board, host_board, timeout)
        return self.board.log

    def close(self):
        self.udp.stop()
