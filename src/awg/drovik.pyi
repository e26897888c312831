"""
The AWG's FIR coefficient command: the taps of one channel's hardware FIR filter, in fixed
point with 20 fractional bits.

The byte offsets of the command's fields are module constants: SET_PARAM (the channel byte)
and COE_ARRAY (tap slot i at COE_ARRAY + 4 * i).
"""

from collections.abc import Sequence
from typing import Any

import numpy

import src.infrastructure.generator


SET_PARAM: int = 0

COE_ARRAY: int = 2

class Drovik(src.infrastructure.generator.Generator):
    """
    FIR coefficient command builder (294 bytes).

    Layout: byte 0 the channel; byte 1 zero; then 73 tap slots of 4 bytes, each holding its tap
    as a signed 24-bit little-endian value (coefficient * 2**20, rounded) and a zero top byte.
    Slots not filled stay zero. Fill with set_param and set_coe, then take the command with
    getPayload (which clears the builder). The board holds one as `Tessik.drovik`; its
    fir_filter_coe_load pads and reverses the taps before they get here.
    """

    def __init__(self, **kwargs: Any) -> None:
        """
        Makes an empty FIR coefficient command.

        Args:
            **kwargs: the builder's options: `logger` to use the board's logger, else the options of
                the logger factory.
        Raises:
            TypeError: a `pkt_len` option (the length is fixed).
        """

    def set_param(self, channel: int | bytes | str) -> None:
        """
        Writes the channel byte (byte 0).

        Args:
            channel: DAC channel number, 0-255, or one byte, or hex text of one byte.
        Raises:
            AssertionError: a channel outside 0-255 ("值超出范围(0~255)").
        """

    def set_coe(self, coe_array: Sequence[float] | numpy.ndarray) -> None:
        """
        Writes tap i of `coe_array` into tap slot i, for every i, in the order given.

        Each tap is round(coefficient * 2**20), ties to even: coefficients from -8.0 to just under
        8.0 (steps of 2**-20). A refused tap leaves the command as it was before the call.

        Args:
            coe_array: up to 73 coefficients (floats or ints), a sequence or 1-D numpy array.
        Raises:
            ValueError: a tap outside the signed 32-bit range ("coe_b0设置错误，值需为-2048.000 ~
                2047.000的浮点型") or outside the signed 24-bit field ("值超出范围"); NaN.
            OverflowError: an infinite coefficient.
            AssertionError: a 74th tap ("字段超出范围").
            TypeError: a coefficient that is no number.
        """
