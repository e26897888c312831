"""
The ADC board's mixer-table packet.

MixTable builds one 1026-byte packet (MIX_TABLE_LEN): the packet number, unsigned 16-bit
big-endian, at byte 0 (PKT_NUM), then 1024 table bytes: 512 (I, Q) pairs, I first, each a signed
byte. The ADC board numbers a packet channel << 13 (on "v5" boards) + slot << 5 + index, 24
packets per frequency slot.
"""

from collections.abc import Iterable
from typing import Any

import src.infrastructure.generator


MIX_TABLE_LEN: int = 1026

PKT_NUM: int = 0

class MixTable(src.infrastructure.generator.Generator):
    """
    Builder of one mixer-table packet.

    The caller writes the packet number with setDoubleBytes(PKT_NUM, number, "big"), the chunk with
    set_payload, and takes the packet with getPayload(), which clears the payload again.
    """

    def __init__(self, **kwargs: Any) -> None:
        """
        A builder with a payload of 1026 zero bytes.

        Args:
            **kwargs: builder options, handed to Generator; `logger` becomes the builder's logger.
        Raises:
            TypeError: a positional argument or a `pkt_len` option (the length is fixed).
        """

    def set_payload(self, content: bytes | Iterable[int]) -> None:
        """
        Replaces the payload bytes from offset 2 on with content.

        The bytes behind the content keep their values; the packet number is untouched. The content is
        converted whole before anything is written, so a bad byte changes nothing.

        Args:
            content: the table chunk, at most 1024 bytes: bytes-like, or an iterable of ints 0 to 255.
        Raises:
            TypeError: a number, a text, or anything else bytes() refuses.
            ValueError: content longer than 1024 bytes, or an int outside 0 to 255.
        """
