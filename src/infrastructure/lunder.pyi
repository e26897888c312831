"""
The base of the frame transports.

Lunder holds what every frame transport (RPC, capture, packet socket) reads: the board's MAC
address, the local interface and its own MAC address, the relay flag, the default time-out and
the logger. It also re-exports QueryMAC and Mac2Byte of src.infrastructure.netif.
"""

import logging

from src.infrastructure.ZelkLogHandlers import getLogger as getLogger
from src.infrastructure.netif import (
    Mac2Byte as Mac2Byte,
    QueryMAC as QueryMAC
)


class Lunder:
    """
    Base of the frame transports: board and own MAC, relay flag, time-out, logger.

    Its transfer operations do nothing; a derived transport replaces them. Counts as a subclass of
    abc.ABC, with no abstract operation.
    """

    def __init__(self, dst: bytes, netif: str, **kwargs) -> None:
        """
        Store the board and interface and look the interface's own MAC address up.

        Args:
            dst: the board's MAC address, 6 bytes on every derived transport (stored unchecked).
            netif: the local interface's name, as the system's interface list names it.
            **kwargs: ``timeout`` (seconds, default 3; None is kept as None), ``logger`` (absent or
                None: the logger factory's logger named after the object's class) and ``log_level``
                (that logger's level, default "INFO"). Other options are left to derived transports.
        Raises:
            ValueError: "网络设备状态异常" when the interface has no MAC address (an unknown name, None).
        """

    def __enter__(self) -> Lunder:
        """Enter a scope: returns the transport itself."""

    def __exit__(self, exc_type: object | None, exc_val: object | None, exc_tb: object | None) -> bool:
        """
        Leave a scope: the base closes nothing, and an exception raised inside the scope goes on (returns False).
        """

    @property
    def dst(self, /) -> bytes:
        """
        The board's MAC address, 6 bytes: the frames' destination and the receives' key.
        """

    @dst.setter
    def dst(self, value: object | None) -> None: ...

    @property
    def netif(self, /) -> str:
        """The local interface's name."""

    @netif.setter
    def netif(self, value: object | None) -> None: ...

    @property
    def src(self, /) -> bytes:
        """The local interface's own MAC address, 6 bytes: the frames' source."""

    @src.setter
    def src(self, value: object | None) -> None: ...

    @property
    def transparency(self, /) -> bool:
        """
        Relay mode: while true the capture transports wrap each frame for the relay.
        """

    @transparency.setter
    def transparency(self, value: object | None) -> None: ...

    @property
    def timeout(self, /) -> float | None:
        """
        Seconds a receive given no time-out waits (option ``timeout``, default 3).
        """

    @timeout.setter
    def timeout(self, value: object | None) -> None: ...

    @property
    def logger(self, /) -> logging.Logger:
        """The transport's logger."""

    @logger.setter
    def logger(self, value: object | None) -> None: ...

    def send(self, payload: bytes, *args, **kwargs) -> None:
        """
        Send one payload; the base does nothing.

        Args:
            payload: the data field of one frame, bytes; the transport adds its framing.
            *args: a derived transport's further arguments.
            **kwargs: a derived transport's further options.
        """

    def recv_by_type(self, type_len: int, timeout: float | None = None) -> bytes | None:
        """
        Receive one payload of a packet type; the base does nothing and returns None.

        Args:
            type_len: the packet type, the frame's 16-bit type/length field (the payload length).
            timeout: seconds to wait, or None.
        Returns:
            On a derived transport the payload as bytes, or None when nothing came.
        """

    def recv_batch_by_type(self, type_len: int, batch_size: int, timeout: float | None = None) -> tuple[list[bytes], int] | None:
        """
        Receive up to batch_size payloads of a packet type; the base does nothing and returns None.

        Args:
            type_len: the packet type, the frame's 16-bit type/length field (the payload length).
            batch_size: the number of packets wanted.
            timeout: seconds to wait, or None.
        Returns:
            On a derived transport the pair (list of payloads as bytes, count received).
        """

    def open(self) -> None:
        """Enter the transport's scope through its own __enter__; returns None."""

    def close(self) -> None:
        """
        Leave the transport's scope through its own __exit__(None, None, None); returns None.
        """
