"""
The relay road: the relay envelope, relay mode over boards, MAC conversions and Transit.

Some boards sit behind a relay that forwards frames between the host and them. `Transparent.pack`
wraps a whole board frame for the relay and `Transparent.unpack` strips the relay's header from
its replies; `Transparent` switches relay mode (the `transparency` flag of a board's transport) on
for the boards the configuration places behind a relay, and off again. `MacFromBytes` and
`MacToBytes` convert between MAC bytes and the ":" text the configuration's `QueryTransparent`
takes and gives. `Transit` is a bare raw-frame endpoint on one interface (Linux packet sockets).
"""

from collections.abc import Iterable

from src.infrastructure.config import (
    QueryTransparent as QueryTransparent
)


ETH_P_ALL: int = 3

class Transparent:
    """
    Relay mode over boards, and the relay envelope of raw board frames.

    The envelope (`pack`) is the relay's MAC, the own MAC, the length of the carried frame (2 bytes,
    big-endian), "CDTP" and four zero bytes, two zero bytes, the time-out in whole seconds (2 bytes),
    eight zero bytes, then the board frame: 34 bytes in front of it. The relay's replies carry the
    payload 48 bytes into the frame (34 behind the 14 bytes the capture transport strips).
    """

    def __init__(self, device: object) -> None:
        """
        Takes the boards of `device`; no error is raised for any device.

        Args:
            device: a board (an Orrund), an AWG driver (a Balmor, whose board `handle` is taken), or a
                list of them; other items of a list are skipped, and any other value gives no boards.
        """

    @property
    def handles(self, /) -> list:
        """The boards (list of Orrund objects) in the order the device gave them."""

    def enable(self) -> None:
        """
        Switches relay mode on for the boards the configuration places behind a relay.

        For each board, QueryTransparent(board.host_mac) is asked; when it names a relay, the `transparency`
        flag of the board's transport (board.get_sock()) becomes True. Other boards keep their flag; a
        board without `host_mac` (a UDP or RPC transport, where relay mode does nothing) is skipped.

        Raises:
            Exception: what the configuration query or a board's get_sock() raises; boards before it
                keep the flag they were given.
        """

    def disable(self) -> None:
        """
        Switches relay mode off for every board (their transports' `transparency` becomes False).
        """

    def __enter__(self) -> None:
        """Does what enable() does; binds nothing (the scope's value is None)."""

    def __exit__(self, exc_type: object | None = None, exc_val: object | None = None, exc_tb: object | None = None) -> None:
        """
        Does what disable() does; an exception raised inside the scope goes on.
        """

    def __call__(self, *args, **kwargs) -> None:
        """Accepts any arguments and does nothing."""

    @staticmethod
    def pack(dst: bytes, src: bytes, payload: bytes, timeout: float = 0, *args, **kwargs) -> bytes:
        """
        The relay envelope around a whole board frame.

        The relay's MAC is MacToBytes(QueryTransparent(MacFromBytes(dst))); MACs shorter than 6 bytes are
        padded with zero bytes, longer ones cut to 6.

        Args:
            dst: the board's MAC, bytes (exactly bytes, 6 bytes).
            src: the own interface's MAC, bytes-like (6 bytes).
            payload: the board frame to carry, bytes-like, at most 65535 bytes.
            timeout: the relay time-out in seconds (int or float), rounded up to whole seconds, 0 to 65535.
            *args: accepted and ignored.
            **kwargs: accepted and ignored.
        Returns:
            The envelope, bytes: 34 bytes of header, then `payload`.
        Raises:
            TypeError: when `dst` is not bytes, `timeout` is not a number (or does not round up to an
                int), or the configuration names no relay for the board.
            ValueError: when the relay's MAC text has an empty or non-hexadecimal field.
            OverflowError: when a MAC field exceeds ff or the rounded time-out lies outside 0 to 65535.
            struct.error: when `payload` is longer than 65535 bytes.
        """

    @staticmethod
    def unpack(payload: Iterable[bytes]) -> list[bytes]:
        """
        The payloads of the relay's replies: each item without its first 34 bytes.

        Args:
            payload: an iterable of bytes (the frames as the capture transport hands them, from byte 14 on).
        Returns:
            A new list of bytes, in order; an item of 34 bytes or fewer becomes b"".
        Raises:
            TypeError: when an item cannot be sliced.
        """

    CDTP_FLAG: bytes = ...

def MacFromBytes(bytecodes: bytes) -> str:
    """
    MAC bytes as text: two lower-case hexadecimal digits per byte, joined by ":".

    Args:
        bytecodes: the MAC, exactly bytes, any length (b"" gives "").
    Returns:
        The text, for example "00:1a:2b:3c:4d:5e".
    Raises:
        TypeError: when `bytecodes` is not bytes.
    """

def MacToBytes(mac: str) -> bytes:
    """
    A ":"-separated hexadecimal MAC text as bytes, one byte per field.

    Args:
        mac: the text, exactly str, fields of either letter case ("1:2:3" gives 3 bytes).
    Returns:
        The bytes.
    Raises:
        TypeError: when `mac` is not text.
        ValueError: when a field is empty or not hexadecimal.
        OverflowError: when a field exceeds ff.
    """

class Transit:
    """
    A bare raw-frame endpoint on one interface, over Linux packet sockets.

    It sends plain frames (destination MAC, source MAC, payload length, payload) on its interface and
    returns the next frame of any interface and protocol, split at bytes 12 and 14.
    """

    def __init__(self, net_interface: str) -> None:
        """
        Opens the sending socket (bound to the interface) and the receiving socket.

        Args:
            net_interface: the name of a local network interface, exactly str.
        Raises:
            TypeError: when `net_interface` is not text.
            OSError: when a packet socket cannot be opened or bound (no such interface; packet sockets
                need root or CAP_NET_RAW).
        """

    @property
    def net_interface(self, /) -> str:
        """The interface name given."""

    def send(self, dst: bytes, src: bytes, payload: bytes) -> None:
        """
        Sends one plain frame on the interface.

        Args:
            dst: the destination MAC, bytes-like (6 bytes; shorter is padded with zero bytes, longer cut).
            src: the source MAC, bytes-like (the same rule).
            payload: the data field, bytes-like, at most 65535 bytes; an empty payload sends nothing.
        Raises:
            TypeError: when an argument is not bytes-like.
            struct.error: when `payload` is longer than 65535 bytes.
            OSError: when the socket refuses the frame.
        """

    def receive(self) -> tuple[bytes, bytes, bytes, tuple[str, int, int, int, bytes]]:
        """
        Waits, without a time-out (Ctrl-C ends it), for the next frame of any interface.

        The frame is read whole, however long the link lets it be.

        Returns:
            (addresses, type, payload, sender): bytes 0 to 11 (destination and source MAC), bytes 12
            and 13 (the type/length field, not converted), bytes 14 to the end, and the sender's link
            address (interface name, protocol, packet type, hardware type, hardware address as bytes).
        Raises:
            OSError: when the socket fails.
        """
