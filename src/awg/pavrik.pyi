"""
The AWG's IIR coefficient command: the coefficients b0, b1 and a1 of one first-order IIR
section of one channel, as 32-bit integers (the board's loader scales them by 2**28).

The byte offsets of the command's fields are module constants: SET_PARAM, B0_QUAN, B1_QUAN
and A1_QUAN.
"""

from typing import Any

import src.infrastructure.generator


SET_PARAM: int = 0

B0_QUAN: int = 2

B1_QUAN: int = 6

A1_QUAN: int = 10

class Pavrik(src.infrastructure.generator.Generator):
    """
    IIR coefficient command builder (14 bytes).

    Layout, little-endian: byte 0 the channel (bits 0-1) OR the section number shifted left by
    2; byte 1 zero; bytes 2-5 b0, 6-9 b1, 10-13 a1, each a 32-bit word (negative values in two's
    complement). The section's recurrence is y[n] = b0*x[n] + b1*x[n-1] + a1*y[n-1]. Fill with
    set_param and set_coe, then take the command with getPayload (which clears the builder). The
    board holds one as `Tessik.pavrik`.
    """

    def __init__(self, **kwargs: Any) -> None:
        """
        Makes an empty IIR coefficient command.

        Args:
            **kwargs: the builder's options: `logger` to use the board's logger, else the options of
                the logger factory.
        Raises:
            TypeError: a `pkt_len` option (the length is fixed).
        """

    def set_param(self, channel: int, filter_num: int) -> None:
        """
        Writes byte 0: channel | filter_num << 2.

        Args:
            channel: DAC channel, 0-3 (the field has two bits).
            filter_num: IIR section number (the board's loader sends 1-10); the byte must stay within
                0-255.
        Raises:
            ValueError: a channel outside 0-3 ("IIR通道设置错误，值需为0~3的整型").
            TypeError: a channel or section number that is not an integer.
            AssertionError: a byte above 255 ("值超出范围(0~255)").
        """

    def set_coe(self, coe_b0_real: int | bytes | str, coe_b1_real: int | bytes | str, coe_a1_real: int | bytes | str) -> None:
        """
        Writes b0, b1 and a1 as 32-bit little-endian words, unscaled.

        A refused value leaves the command as it was before the call.

        Args:
            coe_b0_real: b0 scaled by 2**28, an int from -2**31 to 0xFFFFFFFF, or 4 bytes, or hex text
                of 4 bytes.
            coe_b1_real: b1, the same form.
            coe_a1_real: a1 (the feedback coefficient, taken with a plus sign), the same form.
        Raises:
            TypeError: a float or another kind of value ("值类型异常，仅支持int或者bytes").
            ValueError: an int outside the word's range ("值超出范围").
        """
