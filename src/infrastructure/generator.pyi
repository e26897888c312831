"""
The base of every board command builder.

A Generator holds a fixed-length packet, ``payload``, that starts as zeros; its setters write one
field of 1, 2, 3, 4 or 8 bytes at a byte offset from an int, bytes or a hexadecimal text, and
getPayload hands the packet out and starts the next one.
"""

import logging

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

    def setField(self, key: int, value: int | bytes | str, /) -> None:
        """
        Write one byte at byte offset key.

        Args:
            key: the byte offset, an index from 0 to pkt_len - 1.
            value: an exact int from 0 to 255, exact bytes of one byte, or a text of two hexadecimal digits.
        Raises:
            AssertionError: "字段超出范围" for an offset outside the payload; "值超出范围(0~255)" for an
                int out of range; "值长度异常，仅限一个字节" for bytes or a text of another length.
            TypeError: "值类型异常，仅支持int或者bytes" for any other kind of value (bool and numpy
                integers included).
            ValueError: a text that is not hexadecimal.
        """

    def setDoubleBytes(self, key: int, value: int | bytes | str, byteorder: str = "little", /) -> None:
        """
        Write a 2-byte field at byte offset key.

        The field's bytes go in rising offset as the value yields them (an int least significant byte
        first) when byteorder is exactly "little", reversed for any other byteorder. A failing call
        writes nothing.

        Args:
            key: the byte offset, an index from 0 to pkt_len - 2.
            value: an exact int (range below), exact bytes of 2 bytes, or a text of hexadecimal
                digit pairs that decodes to 2 bytes.
            byteorder: "little" (the default) or any other value for big-endian.
        Raises:
            AssertionError: "字段超出范围" for an offset outside the payload; a byte string or text of
                another length.
            TypeError: "值类型异常，仅支持int或者bytes" for any other kind of value (bool and numpy
                integers included).
            ValueError: "值超出范围(0~65535)" for an int outside -32768 to 65535 (negative ints are
                written in two's complement); a text that is not hexadecimal.
        """

    def setThreeBytes(self, key: int, value: int | bytes | str, byteorder: str = "little", /) -> None:
        """
        Write a 3-byte field at byte offset key.

        The field's bytes go in rising offset as the value yields them (an int least significant byte
        first) when byteorder is exactly "little", reversed for any other byteorder. A failing call
        writes nothing.

        Args:
            key: the byte offset, an index from 0 to pkt_len - 3.
            value: an exact int (range below), exact bytes of 3 bytes, or a text of hexadecimal
                digit pairs that decodes to 3 bytes.
            byteorder: "little" (the default) or any other value for big-endian.
        Raises:
            AssertionError: "字段超出范围" for an offset outside the payload; a byte string or text of
                another length.
            TypeError: "值类型异常，仅支持int或者bytes" for any other kind of value (bool and numpy
                integers included).
            ValueError: "值超出范围" for an int outside -16777215 to 16777215 (a negative int is written
                as its value plus 2**24); a text that is not hexadecimal.
        """

    def setWord(self, key: int, value: int | bytes | str, byteorder: str = "little", /) -> None:
        """
        Write a 4-byte field at byte offset key.

        The field's bytes go in rising offset as the value yields them (an int least significant byte
        first) when byteorder is exactly "little", reversed for any other byteorder. A failing call
        writes nothing.

        Args:
            key: the byte offset, an index from 0 to pkt_len - 4.
            value: an exact int (range below), exact bytes of 4 bytes, or a text of hexadecimal
                digit pairs that decodes to 4 bytes.
            byteorder: "little" (the default) or any other value for big-endian.
        Raises:
            AssertionError: "字段超出范围" for an offset outside the payload; a byte string or text of
                another length.
            TypeError: "值类型异常，仅支持int或者bytes" for any other kind of value (bool and numpy
                integers included).
            ValueError: "值超出范围" for an int outside -4294967295 to 4294967295; a text that is not
                hexadecimal.
            struct.error: an int from -4294967295 to -2**31 - 1 (negative ints down to -2**31 are
                written in two's complement).
        """

    def setLongLong(self, key: int, value: int | bytes | str, byteorder: str = "little", /) -> None:
        """
        Write a 8-byte field at byte offset key.

        The field's bytes go in rising offset as the value yields them (an int least significant byte
        first) when byteorder is exactly "little", reversed for any other byteorder. A failing call
        writes nothing.

        Args:
            key: the byte offset, an index from 0 to pkt_len - 8.
            value: an exact int (range below), exact bytes of 8 bytes, or a text of hexadecimal
                digit pairs that decodes to 8 bytes.
            byteorder: "little" (the default) or any other value for big-endian.
        Raises:
            AssertionError: "字段超出范围" for an offset outside the payload; a byte string or text of
                another length.
            TypeError: "值类型异常，仅支持int或者bytes" for any other kind of value (bool and numpy
                integers included).
            ValueError: "值超出范围" for an int outside 0 to 2**48 (inclusive); a text that is not
                hexadecimal.
        """

    def getPayload(self, /) -> bytes:
        """
        Hand out the packet and start the next one from zeros.

        The builder is cleared through the object, so a subclass's clear is the one that runs.

        Returns:
            The payload's pkt_len bytes as bytes.
        """
