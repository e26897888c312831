"""
The base of every board command builder.

A Generator holds a fixed-length packet, ``payload``, that starts as zeros; its setters write one
field of 1, 2, 3, 4 or 8 bytes at a byte offset from an int, bytes or a hexadecimal text, and
getPayload hands the packet out and starts the next one.
"""

import logging
import types

from src.infrastructure.ZelkLogHandlers import getLogger as getLogger


class Generator:
    """
    Fixed-length command payload: zero-filled, set field by field, handed out by getPayload.

    Board command builders derive from it. Offsets are in bytes from 0; a setter tests the
    offset, then the value, and writes nothing when a test fails.
    """

    def __init__(self, pkt_len: int, **kwargs) -> None:
        """
        Start a packet of pkt_len zero bytes.

        Args:
            pkt_len: the packet length in bytes.
            **kwargs: ``logger`` (used unchanged when given, None included); without it the logger
                factory is asked for "Registry_Generator" with kwargs=the options.
        Raises:
            ValueError: a negative pkt_len; "Problem creating logger for registry" when the factory
                fails.
            TypeError: pkt_len is not an integer.
        """

    @property
    def pkt_len(self, /) -> int:
        """The packet length in bytes, read at every reset and every offset test."""

    @pkt_len.setter
    def pkt_len(self, value: object | None) -> None: ...

    @property
    def payload(self, /) -> bytearray:
        """
        The packet being built; every reset puts a new zero-filled bytearray here.
        """

    @payload.setter
    def payload(self, value: object | None) -> None: ...

    @property
    def logger(self, /) -> logging.Logger:
        """The builder's logger."""

    @logger.setter
    def logger(self, value: object | None) -> None: ...

    def clear(self) -> None:
        """Put a new bytearray of pkt_len zero bytes in place of the payload."""

    setField: types.MethodDescriptorType = ...

    setDoubleBytes: types.MethodDescriptorType = ...

    setThreeBytes: types.MethodDescriptorType = ...

    setWord: types.MethodDescriptorType = ...

    setLongLong: types.MethodDescriptorType = ...

    getPayload: types.MethodDescriptorType = ...
