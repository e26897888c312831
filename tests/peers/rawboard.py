"""A board that speaks raw Ethernet frames, at the far end of a veth pair (tests/peers/netns_pair.py).

The peer's packet socket is made inside the pair's namespace, so the peer itself is a thread of the
test process. It sends every frame with the board's MAC as source (its `mac`, the far end's address
unless another is given) to the host's MAC (the near end's), and it can

- record what reaches it: `received` (whole frames, in arrival order; frames this peer sent itself
  are not recorded), `wait_received(count, timeout)`;
- answer: `on_frame(handler)` installs handler(frame) -> iterable of replies, each a payload (framed
  to the sender with the board's MAC as source) or a whole frame given as `Frame(raw)`;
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

    def on_frame(self, handler):
        """handler(frame) -> iterable of replies (payloads or Frame), or None; None removes it."""
        self._handler = handler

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
                for reply in handler(data) or ():
                    if isinstance(reply, Frame):
                        self.send_frame(reply)
                    else:
                        self.send(reply, dst=data[6:12])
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
