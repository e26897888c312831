"""A board that speaks raw Ethernet frames, at the far end of a veth pair (tests/peers/netns_pair.py).

The peer's packet socket is made inside the pair's namespace, so the peer itself is a thread of the
test process. It sends every frame with the board's MAC as source (its `mac`, the far end's address
unless another is given) to the host's MAC (the near end's), and it can

- record what reaches it: `received` (whole frames, in arrival order; frames this peer sent itself
  are not recorded), `wait_received(count, timeout)`;
- answer: `on_frame(handler, delay)` installs handler(frame) -> iterable of replies, each a payload (framed
  to the sender with the board's MAC as source) or a whole frame given as `Frame(raw)`;
  `answer_when_registered(transport)` holds each reply until a receive of the host's capture
  transport waits for it (tests/peers/registration.py); `answer_at_once(repeat)` sends the replies
  as soon as the request came, as a real board does, each `repeat` times (a board that sends twice),
  and counts the requests answered in full (`answered`, `wait_answered(count)`);
- keep what its handler raised: `errors`;
- send on its own: `send(payload, ...)` one frame, `send_burst(payloads, ...)` many back to back.

Every receive waits at most 0.1 s at a time, so `close()` (or leaving the `with` block) stops the
thread promptly. Frames the peer reads are those of the far end's interface only.
"""
import select
import socket
import struct
import threading
import time

from tests.peers import registration

ETH_P_ALL = 0x0003
PACKET_OUTGOING = 4


class Frame(bytes):
    """A reply given as a whole frame, sent unchanged."""


def frame(dst, src, payload, type_len=None):
    """dst, src, the 16-bit big-endian type/length (the payload's length unless given), the payload."""
    if type_len is None:
        type_len = len(payload)
    return bytes(dst) + bytes(src) + struct.pack(">H", type_len) + bytes(payload)


class RawBoardPeer:
    def __init__(self, pair, mac=None, host_mac=None, record=True):
        self.pair = pair
        self.mac = bytes(mac or pair.far_mac)
        self.host_mac = bytes(host_mac or pair.near_mac)
        self.record = record
        self.received = []
        self.errors = []
        self._handler = None
        self._delay = 0.0
        self._receiver = None
        self.unawaited = []  # replies that no receive of the host waited for
        self._repeat = 1
        self.answered = 0  # requests whose replies have all gone out
        self._cond = threading.Condition()
        self._stop = threading.Event()
        self._sock = pair.in_namespace(self._open)
        self._thread = threading.Thread(target=self._serve, name="raw-board-" + pair.far, daemon=True)
        self._thread.start()

    def _open(self):
        sock = socket.socket(socket.AF_PACKET, socket.SOCK_RAW, socket.htons(ETH_P_ALL))
        try:
            sock.bind((self.pair.far, ETH_P_ALL))
            sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 1 << 24)
            sock.setsockopt(socket.SOL_SOCKET, socket.SO_SNDBUF, 1 << 24)
        except BaseException:
            sock.close()
            raise
        return sock

    # -- answering and recording ------------------------------------------------------------------------

    def on_frame(self, handler, delay=0.0):
        """handler(frame) -> iterable of replies (payloads or Frame), or None; None removes it.

        Replies go out `delay` seconds after the frame came: a real board takes a moment, and a
        transport registers its receive after its send."""
        self._handler = handler
        self._delay = delay

    def answer_when_registered(self, transport):
        """Each reply waits until a receive of `transport` (a capture transport, or a zero-argument
        callable returning the one in use) has registered for it: a capture receive does not keep what
        came before. None sends replies at once again."""
        self._receiver = transport

    def answer_at_once(self, repeat=1):
        """Replies go out as soon as the request came, without waiting for the host's receive, each
        `repeat` times."""
        self._receiver = None
        self._repeat = repeat

    def wait_answered(self, count=1, timeout=10.0):
        """Waits until the replies to `count` requests have all gone out; True when they have."""
        deadline = time.monotonic() + timeout
        with self._cond:
            while self.answered < count:
                left = deadline - time.monotonic()
                if left <= 0:
                    return False
                self._cond.wait(left)
            return True

    def _reply(self, reply, request):
        raw = bytes(reply) if isinstance(reply, Frame) else frame(request[6:12], self.mac, reply)
        receiver = self._receiver
        if receiver is not None and not registration.wait_registered(receiver, raw):
            self.unawaited.append(raw)
        self.send_frame(raw)

    def _serve(self):
        while not self._stop.is_set():
            try:
                ready, _, _ = select.select([self._sock], [], [], 0.1)
                if not ready:
                    continue
                data, address = self._sock.recvfrom(65536)
            except (OSError, ValueError):
                if self._stop.is_set():
                    return
                raise
            if address[2] == PACKET_OUTGOING:
                continue
            if self.record:
                with self._cond:
                    self.received.append(data)
                    self._cond.notify_all()
            handler = self._handler
            if handler is None:
                continue
            try:
                replies = list(handler(data) or ())
                if replies and self._delay:
                    time.sleep(self._delay)
                for reply in replies:
                    for _ in range(self._repeat):
                        self._reply(reply, data)
                if replies:
                    with self._cond:
                        self.answered += 1
                        self._cond.notify_all()
            except Exception as exc:  # kept for the test to see; the peer goes on
                self.errors.append(exc)

    def wait_received(self, count=1, timeout=3.0, match=None):
        """Waits until `count` recorded frames (those for which match(frame) is true) have arrived;
        returns them (fewer after the time-out)."""
        deadline = time.monotonic() + timeout
        with self._cond:
            while True:
                frames = [f for f in self.received if match is None or match(f)]
                left = deadline - time.monotonic()
                if len(frames) >= count or left <= 0:
                    return frames
                self._cond.wait(left)

    def clear(self):
        with self._cond:
            del self.received[:]

    # -- sending ---------------------------------------------------------------------------------------

    def send_frame(self, raw):
        self._sock.send(bytes(raw))

    def send(self, payload, dst=None, src=None, type_len=None):
        """One frame from the board: to `dst` (the host) from `src` (the board's MAC)."""
        self.send_frame(frame(dst or self.host_mac, src or self.mac, payload, type_len))

    def send_burst(self, payloads, dst=None, src=None, type_len=None, gap=0.0):
        """One frame per payload, back to back (or `gap` seconds apart)."""
        for payload in payloads:
            self.send(payload, dst=dst, src=src, type_len=type_len)
            if gap:
                time.sleep(gap)

    # -- life ------------------------------------------------------------------------------------------

    def close(self):
        self._stop.set()
        self._thread.join(5)
        self._sock.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


# ---- a relay in front of boards ----------------------------------------------------------------------

RELAY_TAG = b"CDTP" + bytes(4)


def relay_reply(relay_mac, host_mac, board_mac, payload):
    """A board's frame as the relay hands it back: the relay's header with the payload length + 34 in
    its type/length field, a relay block, the board's own header, the payload."""
    inner = frame(host_mac, board_mac, payload)
    return frame(host_mac, relay_mac, RELAY_TAG + bytes(12) + inner, type_len=len(payload) + 34)


class RelayPeer(RawBoardPeer):
    """A relay at the far end (its own MAC), with boards behind it.

    Every envelope it receives ("CDTP" after the header) is recorded in `requests` as
    (time-out field, inner frame); `serve(handler)` answers: handler(inner frame) -> payloads, each
    sent back wrapped, as from the board that the inner frame was addressed to (held, like every
    reply, by `answer_when_registered`)."""

    def __init__(self, pair, relay_mac, **kwargs):
        super().__init__(pair, mac=relay_mac, **kwargs)
        self.requests = []
        self.on_frame(self._relay)
        self._board_handler = None

    def serve(self, handler, delay=0.0):
        self._board_handler = handler
        self._delay = delay

    def _relay(self, data):
        if data[:6] != self.mac or data[14:22] != RELAY_TAG:
            return None
        timeout = struct.unpack(">H", data[24:26])[0]
        inner = data[34:]
        self.requests.append((timeout, inner))
        handler = self._board_handler
        if handler is None:
            return None
        return [Frame(relay_reply(self.mac, data[6:12], inner[:6], p)) for p in handler(inner) or ()]
