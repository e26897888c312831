"""
The AWG sequencer program (jump table): entry encoders, the entry list and counter limits, the byte stream and file, and the decoder and views.

The module also offers the entry list SingleLinkList and the integer converters of src.infrastructure.transcoding (uto3bLE, uto4bLE, ...) under their own names.
"""

from collections.abc import Callable, Sequence
import os
from typing import TextIO

import prettytable

from src.infrastructure.ZelkLogHandlers import getLogger as getLogger
from src.infrastructure.config import (
    QueryOrvaneMaxJTIndex as QueryOrvaneMaxJTIndex
)
from src.infrastructure.transcoding import (
    ito2bBE as ito2bBE,
    ito2bLE as ito2bLE,
    ito3bLE as ito3bLE,
    ito4bLE as ito4bLE,
    uto2bBE as uto2bBE,
    uto2bLE as uto2bLE,
    uto3bBE as uto3bBE,
    uto3bLE as uto3bLE,
    uto4bBE as uto4bBE,
    uto4bLE as uto4bLE,
    uto8bLE as uto8bLE
)
from src.skerra.list import SingleLinkList as SingleLinkList


class _Instruction:
    """
    An instruction encoder made from an opcode-word generator: called on a table with the operands and up to two addresses, it returns a nine-byte entry.

    由操作码生成函数得到的指令编码器
    """

    def __call__(self, /, *args, **kwargs):
        """Call self as a function."""

    def __get__(self, instance, owner=None, /):
        """Return an attribute of instance, which is of type owner."""

    @property
    def __wrapped_generator__(self) -> object: ...

    @__wrapped_generator__.setter
    def __wrapped_generator__(self, value: object | None) -> None: ...

class Skerra:
    """
    A program of the AWG sequencer: four loop-counter limits and an ordered list of nine-byte entries.

    An entry holds the from-address (bytes 0-2) and the to-address (bytes 3-5), SRAM addresses as unsigned 24-bit little-endian integers, and the 24-bit opcode word (bytes 6-8, opcode in the low four bits). The encoders idle, cycle, realcycle, jump, end, trig and fiber return bytes; check and nop return a bytearray that may be changed after it is stored.

    AWG 序列器的跳转表
    """

    def __init__(self, **kwargs) -> None:
        """
        Make an empty table: limits [0, 0, 0, 0], no entries, first_end -1.

        Args:
            **kwargs: options; only `logger` is read (absent or None: the factory's logger "Skerra" at level INFO); any other is ignored.
        Raises:
            ValueError: when the configured largest entry index is neither 255 nor 2047.
        """

    @property
    def logger(self) -> object:
        """The logger that print() writes its headings to."""

    @logger.setter
    def logger(self, value: object | None) -> None: ...

    @property
    def counters(self, /) -> list[int]:
        """
        The four loop-counter limits, counters 0 to 3 (each an unsigned 32-bit value in the stream).
        """

    @counters.setter
    def counters(self, value: object | None) -> None: ...

    @property
    def _opcodeList(self) -> object: ...

    @_opcodeList.setter
    def _opcodeList(self, value: object | None) -> None: ...

    @property
    def first_end(self, /) -> int:
        """
        Entry index of the first END of a program with a check branch; -1 for none. Below 99, the stream places the next entry at index 100.
        """

    @first_end.setter
    def first_end(self, value: object | None) -> None: ...

    @property
    def max_skerra_index(self, /) -> int:
        """
        The largest entry index the boards accept as a jump or check target: 255 or 2047.
        """

    @max_skerra_index.setter
    def max_skerra_index(self, value: object | None) -> None: ...

    @property
    def _firstwave_index(self) -> object: ...

    @_firstwave_index.setter
    def _firstwave_index(self, value: object | None) -> None: ...

    def __getitem__(self, index: int) -> bytes | bytearray:
        """
        The stored entry at `index` itself (no copy; negative counts from the end).

        Raises:
            IndexError: when `index` lies outside the table.
        """

    def __setitem__(self, index: int, value: bytes | bytearray) -> None:
        """
        Replace the entry at `index` by `value` (a nine-byte entry, stored as given).

        Raises:
            IndexError: when `index` lies outside the table.
        """

    @staticmethod
    def setFromAddress(opt: bytes | bytearray, fromAddress: int) -> bytes | None:
        """
        A copy of an entry with its from-address (bytes 0-2) replaced; `opt` is not changed.

        Args:
            opt: the entry, a sequence of nine integers 0 to 255.
            fromAddress: SRAM address, 0 to 4294967295 (the low 24 bits stored).
        Returns:
            bytes | None: the new nine-byte entry; None when `opt` is not nine long.
        Raises:
            struct.error: for an address that is negative, too large or no integer.
            ValueError, TypeError: for an element of `opt` outside 0 to 255 or no integer.
        """

    @staticmethod
    def setToAddress(opt: bytes | bytearray, toAddress: int) -> bytes | None:
        """
        A copy of an entry with its to-address (bytes 3-5) replaced; `opt` is not changed.

        Args:
            opt: the entry, a sequence of nine integers 0 to 255.
            toAddress: SRAM address, 0 to 4294967295 (the low 24 bits stored).
        Returns:
            bytes | None: the new nine-byte entry; None when `opt` is not nine long.
        Raises:
            struct.error: for an address that is negative, too large or no integer.
            ValueError, TypeError: for an element of `opt` outside 0 to 255 or no integer.
        """

    @staticmethod
    def instruction(opCodeComplier: Callable[..., bytes | bytearray]) -> Callable[..., bytes]:
        """
        Decorator: make an entry encoder from an opcode-word generator.

        The encoder is called on a table with the generator's operands, then optionally a from-address and a to-address by position; it puts the generator's three bytes at bytes 6-8 of a nine-byte entry and returns it as bytes.

        Args:
            opCodeComplier: function(table, *operands) returning the three bytes of the opcode word.
        Returns:
            the encoder, carrying the generator's name and documentation.
        """

    def _address(self, address: object | None) -> object: ...

    def nop(self, toAddress: int) -> bytearray:
        """
        A nop entry (opcode 5) whose from- and to-address are both `toAddress`.

        Args:
            toAddress: SRAM address, exactly an int from 0 to 16777215.
        Returns:
            bytearray: the nine-byte entry, mutable.
        Raises:
            TypeError: when `toAddress` is not exactly an int.
            OverflowError: when it lies outside 0 to 16777215.
        """

    def check(self, fromAddress: int, toAddress: int, jumpAddress: int, daisyChain: int, n: int, feedback_id: int = 0) -> bytearray:
        """
        A check entry (opcode 1, or 9 with the flag set): branch to entry jumpAddress on the feedback.

        Args:
            fromAddress: SRAM address, 0 to 4294967295 (the low 24 bits stored).
            toAddress: SRAM address, as fromAddress.
            jumpAddress: target entry index, 0 to max_skerra_index.
            daisyChain: daisy-chain signal field, 0 to 15.
            n: one-bit flag, 0 or 1.
            feedback_id: feedback identifier, 0 to 7 (stored on a 2047 table only).
        Returns:
            bytearray: the nine-byte entry, mutable (the compiler fills in its to-address later).
        Raises:
            TypeError: when an argument is not exactly an int.
            AssertionError: when jumpAddress, daisyChain, n or feedback_id is out of range.
            struct.error: for an address outside 0 to 4294967295.
        """

    @staticmethod
    def decode(ins: bytes | bytearray | Sequence[int]) -> str:
        """
        Name the instruction of an opcode word.

        Args:
            ins: the three bytes of the opcode word (entry bytes 6 to 8).
        Returns:
            str: "END", "JUMP->t", "CYCLE=W@c->t", "CYCLE=J@c->t", "FIBER1", "NOP", "FIBER0", "CHECK IDi jtt nf", "TRIG", "WAVE" or "IDLE:n" (t target entry, c counter, n the idle count).
        Raises:
            IndexError: when `ins` is shorter than the form needs.
            TypeError: when its elements are no integers.
        """

    def setEndFlag(self, first_end: int) -> None:
        """
        Set first_end, the entry index of the first END (-1 for none); stored unchecked.
        """

    def setCounters(self, counters: list[int]) -> None:
        """
        Set the four loop-counter limits; the sequence given becomes `counters` itself.

        Args:
            counters: four integers above 0 that fit 32 bits (the upper bound is met by the stream).
        Raises:
            ValueError: at the first value not above 0; the limits stay.
            TypeError: for a value that does not compare with 0.
        """

    def get_sram_trig_address(self) -> int:
        """
        The SRAM address where playback of a compiled program starts: the from-address of entry 0 (the opening nop) plus the first-waveform index.

        Raises:
            IndexError: when the table is empty, or entry 0 is shorter than three bytes.
        """

    def getSkerraContent(self) -> bytes:
        """
        The byte stream the board and a jump-table file hold.

        Four unsigned 32-bit little-endian limits (16 bytes), then the entries, zero entries up to index 100 after first_end when it is below 99, and zero entries up to a whole page of 64 entries (576 bytes).

        Returns:
            bytes: 16 + 576 * pages bytes.
        Raises:
            struct.error: when a limit is no integer or lies outside 0 to 4294967295.
            TypeError: when an entry is not bytes-like.
        """

    def writeSkerra(self, filename: str | os.PathLike) -> None:
        """
        Write the byte stream of getSkerraContent() to a file (created or emptied).

        Raises:
            struct.error: for a limit outside 0 to 4294967295; the file is not touched.
            OSError: when the file cannot be written.
        """

    def parseSkerra(self, filename: str | os.PathLike) -> None:
        """
        Reset the table and read the limits and the entries of a jump-table file, up to and including the first END entry.

        Raises:
            FileNotFoundError: when the file is missing (the table stays empty).
            IndexError: when the file ends before an END entry.
        """

    def reset(self) -> None:
        """
        Empty the table: limits [0, 0, 0, 0] and a new empty entry list. first_end, the first-waveform index, max_skerra_index and the logger stay.
        """

    def add(self, opt: bytes | bytearray) -> None:
        """Insert an entry at index 0; the others move up by one."""

    def append(self, opt: bytes | bytearray) -> int:
        """
        Append an entry (stored as given).

        Returns:
            int: the index of the new entry.
        """

    def insert(self, index: int, item: bytes | bytearray) -> None:
        """
        Insert an entry before position `index`; an index at or past the end appends.
        """

    def remove(self, index: int) -> bytes | bytearray:
        """
        Remove the entry at `index` and return it; later entries move down by one.

        Raises:
            IndexError: when `index` lies outside the table.
        """

    def view(self, index: int) -> bytes | bytearray:
        """
        The stored entry at `index` itself, as indexing gives it.

        Raises:
            IndexError: when `index` lies outside the table.
        """

    def length(self) -> int:
        """The number of entries."""

    def print(self, f: TextIO = ...) -> tuple[prettytable.PrettyTable, prettytable.PrettyTable]:
        """
        Write the counter limits and the entries as two text tables to `f`.

        Rows after the row numbered first_end are numbered from 100, as in the stream.

        Args:
            f: writable text stream; the default is standard output as it was when the module was loaded.
        Returns:
            tuple: (counter table, entry table), both PrettyTable objects.
        """

    def getSkerra(self) -> dict[str, list]:
        """
        The table as plain values: {"counters": the table's own limits list, "optionstable": one dict per entry with "entry", "opCode", "fromAddress", "toAddress" and "original" (hex texts of the bytes in stored order)}.
        """

    def idle(self, n: int, fromAddress: int = ..., toAddress: int = ...) -> bytes:
        """idle(n[, fromAddress[, toAddress]]) -> bytes

        An idle entry of count n (opcode 0, n in bits 4 to 23 of the opcode word).

        The simulator plays the idle's address once as its walk passes it and 8 x n times more (4 + 32 x n ns); how long the board waits per count is its firmware's.

        Args:
            n: the idle count, exactly an int from 1 to 1048574.
            fromAddress, toAddress: SRAM addresses, by position only after n (0 when not given; 0 to 4294967295, the low 24 bits stored).
        Returns:
            bytes: the nine-byte entry.
        Raises:
            AssertionError: when n is not exactly an int (it carries a TypeError).
            ValueError: when n is out of range.
            struct.error: for an address that is negative, above 4294967295 or no integer.

        等待 n 个周期
        """

    def cycle(self, jumpAddress: int, counterIndex: int, fromAddress: int = ..., toAddress: int = ...) -> bytes:
        """cycle(jumpAddress, counterIndex[, fromAddress[, toAddress]]) -> bytes

        A counted loop entry on the waveform itself (opcode 11): jump back to entry jumpAddress until loop counter counterIndex reaches its limit.

        Args:
            jumpAddress: target entry index (0 to 255 on a 255 table, 0 to 2047 on a 2047 table).
            counterIndex: loop counter, 0 to 3 (must fit 4 bits).
            fromAddress, toAddress: SRAM addresses, by position only (0 when not given).
        Returns:
            bytes: the nine-byte entry.
        Raises:
            OverflowError: when a field does not fit its byte.
            struct.error: for an address outside 0 to 4294967295.

        计数循环（波形自身重复）
        """

    def realcycle(self, jumpAddress: int, counterIndex: int, fromAddress: int = ..., toAddress: int = ...) -> bytes:
        """realcycle(jumpAddress, counterIndex[, fromAddress[, toAddress]]) -> bytes

        A counted loop entry over several segments (opcode 14); arguments as for cycle.

        Returns:
            bytes: the nine-byte entry.
        Raises:
            OverflowError: when a field does not fit its byte.
            struct.error: for an address outside 0 to 4294967295.

        计数循环（多段循环）
        """

    def jump(self, jumpAddress: int, fromAddress: int = ..., toAddress: int = ...) -> bytes:
        """jump(jumpAddress[, fromAddress[, toAddress]]) -> bytes

        A jump entry to entry index jumpAddress (opcode 13).

        Args:
            jumpAddress: target entry index, exactly an int from 0 to max_skerra_index.
            fromAddress, toAddress: SRAM addresses, by position only (0 when not given).
        Returns:
            bytes: the nine-byte entry.
        Raises:
            AssertionError: when jumpAddress is not exactly an int or out of range.
            struct.error: for an address outside 0 to 4294967295.

        跳转到指定条目
        """

    def end(self, fromAddress: int = ..., toAddress: int = ...) -> bytes:
        """end([fromAddress[, toAddress]]) -> bytes

        An end entry (opcode 15).

        Args:
            fromAddress, toAddress: SRAM addresses (0 when not given).
        Returns:
            bytes: the nine-byte entry.
        Raises:
            struct.error: for an address outside 0 to 4294967295.

        结束
        """

    def trig(self, fromAddress: int = ..., toAddress: int = ...) -> bytes:
        """trig([fromAddress[, toAddress]]) -> bytes

        A trigger entry (opcode 2).

        Args:
            fromAddress, toAddress: SRAM addresses (0 when not given).
        Returns:
            bytes: the nine-byte entry.
        Raises:
            struct.error: for an address outside 0 to 4294967295.

        触发
        """

    def fiber(self, channel: int, data: int, fromAddress: int = ..., toAddress: int = ...) -> bytes:
        """fiber(channel, data[, fromAddress[, toAddress]]) -> bytes

        An entry that sends 20 bits on an optical fiber channel (opcode 3 for channel 0, 7 for channel 1).

        Args:
            channel: exactly an int, 0 or 1.
            data: exactly an int from 0 to 1048575.
            fromAddress, toAddress: SRAM addresses, by position only (0 when not given).
        Returns:
            bytes: the nine-byte entry.
        Raises:
            AssertionError: when channel or data is not exactly an int.
            ValueError: when channel or data is out of range.
            struct.error: for an address outside 0 to 4294967295.

        光纤发送20位数据
        """
