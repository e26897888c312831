"""
Registry packet of a current DC-bias (VADE) board: 17 bytes for one channel.

Byte 0 channel (1 to 8, CHANNELBASE), 1 run mode (MODEBASE), 2-4 bias code (BIAS, 24-bit little-endian, two's complement), 5-7 trigger count (TRIGGER_TIMES, 0 for no limit), 8-16 zero. getPayload() returns the packet and zeroes it, so each packet carries only the fields written since the last one.
"""

from typing import Any

import src.infrastructure.generator
from src.infrastructure.generator import Generator as Generator


CHANNELBASE: int = 0

MODEBASE: int = 1

BIAS: int = 2

TRIGGER_TIMES: int = 5

class Calvent(src.infrastructure.generator.Generator):
    """
    Registry packet of one VADE channel: channel, mode, bias code, trigger count.

    Every setter takes a plain int, a bytes object of the field's width or hex text of that width, and leaves the packet as it was when it refuses a value.
    """

    def __init__(self, **kwargs: Any) -> None:
        """
        Creates the builder: a 17-byte payload of zeros.

        Args:
            **kwargs: options, handed to Generator: logger, the builder's logger (when absent, one from the logger factory), and the factory's own options.
        Raises:
            TypeError: a pkt_len among the options (the length is fixed).
            ValueError: the factory made no new logger and the one it gave has no handlers ("Problem creating logger for registry").
        """

    def setChannel(self, ch: int | bytes | str) -> None:
        """
        Writes the channel byte.

        Args:
            ch: channel number 1 to 8 (any byte 0 to 255 is written).
        Raises:
            AssertionError: ch outside 0 to 255 ("值超出范围(0~255)") or of another width.
            TypeError: ch is not a plain int, bytes or text ("值类型异常，仅支持int或者bytes").
        """

    def setMode(self, mode: int | bytes | str) -> None:
        """
        Writes the run-mode byte.

        Args:
            mode: 0 disabled, 1 trigger mode, 2 continuous mode (any byte 0 to 255 is written).
        Raises:
            AssertionError: mode outside 0 to 255 ("值超出范围(0~255)") or of another width.
            TypeError: mode is not a plain int, bytes or text (a bool or float).
        """

    def setTriggerTimes(self, triggerTimes: int | bytes | str) -> None:
        """
        Writes the trigger count, 24-bit little-endian.

        Args:
            triggerTimes: triggers to play in trigger mode, 0 for no limit, up to 16777215.
        Raises:
            ValueError: an int outside -16777215 to 16777215 ("值超出范围").
            AssertionError: bytes or text of another width than 3 bytes.
            TypeError: not a plain int, bytes or text (a bool or float).
        """

    def setBias(self, bias: int | bytes | str) -> None:
        """
        Writes the bias code, 24-bit little-endian (a negative code as its two's complement).

        It takes the code, not a voltage: see biasEncode of src.vade.fennix.

        Args:
            bias: signed 20-bit DAC code, -524288 to 524287 for -5 V to 5 V.
        Raises:
            ValueError: an int outside -16777215 to 16777215 ("值超出范围").
            AssertionError: bytes or text of another width than 3 bytes.
            TypeError: not a plain int, bytes or text (a voltage given as a float).
        """
