"""
Reset and readback packet of a current DC-bias (VADE) board: 7 bytes.

Byte 0 reset flag (RESET), 1-2 readback cycles (NUMOFCYCLES, 16-bit little-endian), 3 readback mode (READBACK: 0 no reply, 1 reply at once, 2 reply after the counted triggers), 4-6 zero. getPayload() returns the packet and zeroes it.
"""

from typing import Any

import src.infrastructure.generator
from src.infrastructure.generator import Generator as Generator


RESET: int = 0

NUMOFCYCLES: int = 1

READBACK: int = 3

class Tamsel(src.infrastructure.generator.Generator):
    """
    Reset and readback request of a VADE board.

    Every setter takes a plain int, a bytes object of the field's width or hex text of that width, and leaves the packet as it was when it refuses a value.
    """

    def __init__(self, **kwargs: Any) -> None:
        """
        Creates the builder: a 7-byte payload of zeros.

        Args:
            **kwargs: options, handed to Generator: logger, the builder's logger (when absent, one from the logger factory), and the factory's own options.
        Raises:
            TypeError: a pkt_len among the options (the length is fixed).
            ValueError: the factory made no new logger and the one it gave has no handlers ("Problem creating logger for registry").
        """

    def setReset(self) -> None:
        """Sets the reset flag (1)."""

    def setReadback(self, readback_mode: int | bytes | str) -> None:
        """
        Writes the readback mode byte.

        Args:
            readback_mode: 0 no reply, 1 reply at once, 2 reply after the readback cycles (0 to 255).
        Raises:
            AssertionError: outside 0 to 255 ("值超出范围(0~255)") or of another width.
            TypeError: not a plain int, bytes or text (a bool or float).
        """

    def setNumofcycles(self, numofcycles: int | bytes | str) -> None:
        """
        Writes the readback cycles, 16-bit little-endian.

        Args:
            numofcycles: triggers the board counts before it replies in readback mode 2, 0 to 65535 (-32768 to -1 as two's complement).
        Raises:
            ValueError: an int outside -32768 to 65535 ("值超出范围(0~65535)").
            AssertionError: bytes or text of another width than 2 bytes.
            TypeError: not a plain int, bytes or text (a bool or float).
        """
