"""
The ADC board's feedback discrimination table.

FeedBack builds the 320-byte table (FEEDBACK) of up to 20 records of 16 bytes; record i at byte
16i holds, big-endian: the rotation centre's I (4 bytes, CENTER_I 0) and Q (4 bytes, CENTER_Q
4), the cosine (2 bytes, COS 8) and the sine (2 bytes, SIN 10) of the rotation angle and the
discrimination value (4 bytes, DIS_VALUE 12). The values are stored unscaled.
"""

from collections.abc import Sequence
from typing import Any

import src.infrastructure.generator


FEEDBACK: int = 320

CENTER_I: int = 0

CENTER_Q: int = 4

COS: int = 8

SIN: int = 10

DIS_VALUE: int = 12

class FeedBack(src.infrastructure.generator.Generator):
    """
    Builder of the feedback discrimination table.

    set_feedback writes the records into the zero payload; the caller takes the table with
    getPayload(), which clears the payload again.
    """

    def __init__(self, **kwargs: Any) -> None:
        """
        A builder with a payload of 320 zero bytes.

        Args:
            **kwargs: builder options, handed to Generator; `logger` becomes the builder's logger.
        Raises:
            TypeError: a positional argument or a `pkt_len` option (the length is fixed).
        """

    def set_feedback(self, center_i: Sequence[int | bytes | str], center_q: Sequence[int | bytes | str], cos: Sequence[int | bytes | str], sin: Sequence[int | bytes | str], dis_value: Sequence[int | bytes | str]) -> None:
        """
        Writes record i from entry i of the five lists, for every entry of center_i.

        The other lists are only indexed: entries past the length of center_i are ignored. Records
        written before a failure stay until the next getPayload().

        Args:
            center_i: rotation centre, I coordinate; 32-bit (-2147483648 to 4294967295).
            center_q: rotation centre, Q coordinate; 32-bit.
            cos: cosine of the rotation angle; 16-bit (-32768 to 65535).
            sin: sine of the rotation angle; 16-bit.
            dis_value: discrimination value; 32-bit.
        Raises:
            IndexError: a list shorter than center_i.
            TypeError: a value that is not an int, a byte string or hex text of the field's width:
                "值类型异常，仅支持int或者bytes".
            ValueError: a value out of range ("值超出范围", "值超出范围(0~65535)").
            AssertionError: more than 20 entries: "字段超出范围".
        """
