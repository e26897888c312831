"""
Registry packet of a DC-bias (VADE) board of hardware 1.0: 86 bytes for all eight channels.

Bytes 0-7 run mode of channel index 0 to 7 (MODEBASE + i), 8 readback mode (READBACK), 9 memory address (ADRMEM), 10 delay in clock cycles after each trigger (DELAY), 11-34 bias codes (BIASBASE + 3 i, 24-bit little-endian), 35-36 readback cycles (CYCLES), 37 reset flag (RESET), 38-85 zero. Channel number n is index n - 1. getPayload() returns the packet and zeroes it.
"""

from typing import Any

import src.infrastructure.generator
from src.infrastructure.generator import Generator as Generator


MODEBASE: int = 0

READBACK: int = 8

ADRMEM: int = 9

DELAY: int = 10

BIASBASE: int = 11

CYCLES: int = 35

RESET: int = 37

class Yarrel(src.infrastructure.generator.Generator):
    """
    Registry packet of a VADE board of hardware 1.0.

    Field values are a plain int, a bytes object of the field's width or hex text of that width; a refused value leaves the packet as it was.
    """

    def __init__(self, **kwargs: Any) -> None:
        """
        Creates the builder: an 86-byte payload of zeros.

        Args:
            **kwargs: options, handed to Generator: logger, the builder's logger (when absent, one from the logger factory), and the factory's own options.
        Raises:
            TypeError: a pkt_len among the options (the length is fixed).
            ValueError: the factory made no new logger and the one it gave has no handlers ("Problem creating logger for registry").
        """

    def setMode(self, ch: int, mode: int | bytes | str) -> None:
        """
        Writes the run mode of one channel.

        Args:
            ch: channel index 0 to 7 (channel number - 1).
            mode: 0 disabled, 1 trigger mode, 2 continuous mode (any byte 0 to 255 is written).
        Raises:
            AssertionError: an offset outside the packet ("字段超出范围") or a mode outside 0 to 255 ("值超出范围(0~255)").
            TypeError: mode is not a plain int, bytes or text (a bool or float).
        """

    def setBias(self, ch: int, bias: int | bytes | str) -> None:
        """
        Writes the bias code of one channel at BIASBASE + int(3 * ch), 24-bit little-endian.

        It takes the code, not a voltage: see biasEncode of src.vade.fennaro.

        Args:
            ch: channel index 0 to 7 (channel number - 1).
            bias: signed 20-bit DAC code, -524288 to 524287 for -5 V to 5 V.
        Raises:
            ValueError: an int outside -16777215 to 16777215 ("值超出范围").
            AssertionError: an offset outside the packet ("字段超出范围") or bytes of another width.
            TypeError: bias is not a plain int, bytes or text (a voltage given as a float).
        """

    def Readback(self) -> bytes:
        """
        Sets readback mode 1 and takes the packet.

        Returns:
            The 86-byte packet with every field written since the last one; the builder is zero again.
        """

    def reset(self) -> bytes:
        """
        Sets the reset flag and takes the packet.

        Returns:
            The 86-byte packet with every field written since the last one; the builder is zero again.
        """
