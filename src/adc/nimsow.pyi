"""
The ADC board's readback, readdata and reset commands.

Nimsow builds the one 56-byte command packet (READBACK_SEND) in its three forms: byte 0 (RESET)
is the reset flag, byte 1 (READ) the read selector, READBACK 0 or READDATA 1; every other byte is
zero. READBACK_RECV (70) and READBACK_RECV_UDP (72) are the lengths of the board's readback reply
on the frame transports and on the UDP transport.
"""

from typing import Any

import src.infrastructure.generator


READBACK_SEND: int = 56

READBACK_RECV: int = 70

READBACK_RECV_UDP: int = 72

RESET: int = 0

READ: int = 1

READBACK: int = 0

READDATA: int = 1

class Nimsow(src.infrastructure.generator.Generator):
    """
    Builder of the ADC readback, readdata and reset commands.

    Each command operation returns its 56-byte packet itself and leaves the payload cleared.
    """

    def __init__(self, **kwargs: Any) -> None:
        """
        A builder with a payload of 56 zero bytes.

        Args:
            **kwargs: builder options, handed to Generator; `logger` becomes the builder's logger.
        Raises:
            TypeError: a positional argument or a `pkt_len` option (the length is fixed).
        """

    def readback(self) -> bytes:
        """The readback (status) request: 56 zero bytes."""

    def readdata(self) -> bytes:
        """The readdata request: 56 bytes, byte 1 (READ) = 1."""

    def reset(self) -> bytes:
        """The reset command: 56 bytes, byte 0 (RESET) = 1."""

    def parse_readback(self, payload: bytes) -> dict[str, int]:
        """
        Decodes one field of a readback reply.

        Args:
            payload: the reply, bytes-like.
        Returns:
            dict: {"build": byte 0 of the reply, unsigned}; 0 for an empty reply.
        Raises:
            TypeError: payload is not bytes-like.
        """
