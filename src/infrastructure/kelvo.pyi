"""
Kelvo: raw Ethernet frames to a board over two Linux packet sockets.

Frames go out through a packet socket bound to the local interface; receives read, on the caller's
thread and without a capture thread, from a second packet socket that sees every frame of the host,
and keep the frames that came on the interface, from the board, to this host. In relay mode (the
transport's `transparency`) frames go out in the relay envelope of src.infrastructure.transparent
and come back unwrapped. Linux only.
"""

from src.infrastructure.config import (
    QueryTransparent as QueryTransparent
)
import src.infrastructure.lunder
from src.infrastructure.transcoding import uto2bBE as uto2bBE
from src.infrastructure.transparent import (
    MacFromBytes as MacFromBytes,
    MacToBytes as MacToBytes,
    Transparent as Transparent
)


class Kelvo(src.infrastructure.lunder.Lunder):
    """
    Raw frames to a board over Linux packet sockets, read on the caller's thread.

    A plain frame is the board's MAC (`dst`), the own MAC (`src`), the payload length (2 bytes,
    big-endian) and the payload. The packet type a receive asks for is that length field.
    """

    def __init__(self, dst: bytes, netif: str, **kwargs) -> None:
        """
        Opens the sending socket (bound to `netif`) and the receiving socket.

        Args:
            dst: the board's MAC address, 6 bytes.
            netif: the local interface name, as the system's interface list names it.
            **kwargs: the transport's options: `timeout` (seconds a receive waits when given none,
                default 3), `logger`, `log_level`; others are accepted and ignored.
        Raises:
            ValueError: "网络设备状态异常" when the interface has no MAC address.
            SystemError: ("未适配的操作系统:", system name) on any system but Linux.
            OSError: when a packet socket cannot be opened or bound (packet sockets need root or
                CAP_NET_RAW).
        """

    def __enter__(self) -> Kelvo:
        """Returns the transport itself (it is open from its construction)."""

    def __exit__(self, exc_type: object | None, exc_val: object | None, exc_tb: object | None) -> bool:
        """
        Closes the transport; an exception raised inside the scope goes on.

        Returns:
            False.
        """

    def send(self, payload: bytes, *args, **kwargs) -> None:
        """
        Sends one payload to the board as one frame.

        Args:
            payload: the frame's data field, bytes (or any bytes-like object), 0 to 65535 bytes; an
                empty payload sends nothing.
            *args: relay mode only: the first one is the relay time-out in seconds, handed to
                `Transparent.pack` behind the frame.
            **kwargs: relay mode only: `timeout`, the same relay time-out; handed to `Transparent.pack`.
        Raises:
            struct.error: when the payload is longer than 65535 bytes; nothing is sent.
            TypeError: when the payload is not bytes-like, or in relay mode when the configuration
                names no relay for the board or `Transparent.pack` gives no bytes.
            OSError: when the socket refuses the frame.
        """

    def recv(self) -> tuple[bytes | None, bytes | None]:
        """
        Reads the next frame of the host, waiting at most the transport's `timeout` seconds.

        A frame of the board that another receive of this transport (by type), or a reply announced
        with `expect_by_type`, waits for goes to it, and the read goes on; while another receive reads
        the socket, recv() gets the board's frames that none of them waits for.

        Returns:
            (data field, packet type) as (bytes, 2 bytes) for a frame from the board to this host on
            `netif` (in relay mode: the frame inside a relay envelope, unwrapped); (None, None) for any
            other frame and when none came in time. The rejected frame is logged at debug level.
        """

    def expect_by_type(self, pkt_type: int, batch_size: int = 1) -> int:
        """
        Announces a reply before the request that asks for it.

        Frames of the board of that type already queued that no pending receive waits for are dropped
        (they came late or twice); those that come from now on, up to `batch_size`, are kept for the next
        receive of that type, so a reply that comes before its receive starts is not lost.

        Args:
            pkt_type: the type/length field of the reply, 0 to 65535.
            batch_size: the number of frames the reply has, at least 0.
        Returns:
            The number of stale frames dropped.
        Raises:
            struct.error: when `pkt_type` is not an int from 0 to 65535.
            ValueError: when `batch_size` is negative.
        """

    def recv_by_type(self, pkt_type: int, timeout: float | None = None) -> bytes | None:
        """
        Waits for one frame of the board whose type/length field is `pkt_type`.

        Frames of other types that another receive of this transport waits for go to that receive (a
        recv() waiting meanwhile takes any type); the rest are dropped.

        Args:
            pkt_type: the type/length field wanted, 0 to 65535 (the payload length on board frames).
            timeout: seconds the whole call may wait; None: the transport's `timeout`.
        Returns:
            The frame's data field (bytes, from byte 14 on; in relay mode from byte 48 on), or None after
            the time-out, which is logged as the warning "recvByType timeout: {}s".
        Raises:
            struct.error: when `pkt_type` is not an int from 0 to 65535.
            ValueError: when `timeout` is negative or not a number.
        """

    def recv_batch_by_type(self, type_len: int, batch_size: int, timeout: float | None = None) -> tuple[list[bytes], int]:
        """
        Waits for `batch_size` frames of the board whose type/length field is `type_len`.

        The time-out limits the wait for each frame: it starts again after every frame taken.

        Args:
            type_len: the type/length field wanted, 0 to 65535.
            batch_size: the number of frames wanted; below 1 returns ([], 0) at once.
            timeout: seconds to wait for each frame; None: the transport's `timeout`.
        Returns:
            (data fields as a list of bytes in order of arrival, their count). A short batch logs the
            warning "{} pkts should be captured, but only {} captured".
        Raises:
            struct.error: when `type_len` is not an int from 0 to 65535.
            OverflowError: when `batch_size` does not fit 64 bits.
            ValueError: when `timeout` is negative or not a number.
        """

    def close(self) -> None:
        """Closes both sockets; receives that wait end."""
