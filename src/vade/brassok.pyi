"""
Operation table of a DC-bias (VADE) board and its op codes.

The program a board runs from its memory to step its channel levels in time: 24-bit instructions, a 4-bit op code above a 20-bit value, stored as three bytes least significant first. Op codes: NOP (0), channel n (1 to 8, the channel's signed 20-bit bias code), OUTPUT (12, output mask, bit n - 1 for channel n), DELAY (13, wait in sequencing-clock cycles, 0 to 0xFFFFF) and FINAL (15). The editors Fennix and Fennaro fill one table on every compile.
"""

from typing import Any


NOP: int = 0

OUTPUT: int = 12

DELAY: int = 13

FINAL: int = 15

class Brassok:
    """
    VADE operation table of 24-bit instructions.

    opt_table lists the (op code, value) pairs as passed; opt_table_bytes holds the encoded stream, 3 bytes per entry.
    """

    def __init__(self, clock_frequency: float = 25000000.0) -> None:
        """
        Creates an empty table.

        Args:
            clock_frequency: frequency of the sequencing clock in Hz; clock becomes int(1e9 / clock_frequency) ns (40 ns at the default 25 MHz).
        Raises:
            ZeroDivisionError: clock_frequency is 0.
            TypeError: clock_frequency is not a number.
        """

    @property
    def opt_table(self, /) -> list[tuple[int, int]]:
        """
        The instructions as (op code, value) pairs in program order, each exactly as passed to insertOpt (the value neither masked nor shortened).
        """

    @opt_table.setter
    def opt_table(self, value: list[tuple[int, int]], /) -> None: ...

    @property
    def clock(self, /) -> int:
        """
        Period of the sequencing clock in whole ns (40 at 25 MHz); insertDelay counts in it.
        """

    @clock.setter
    def clock(self, value: int, /) -> None: ...

    @property
    def opt_table_bytes(self, /) -> bytes:
        """
        The encoded instructions, 3 bytes each, least significant first; bytes 3k to 3k + 2 encode entry k of opt_table.
        """

    @opt_table_bytes.setter
    def opt_table_bytes(self, value: bytes, /) -> None: ...

    def insertOpt(self, op_code: int, op_value: int) -> None:
        """
        Appends one instruction: (op_code << 20) | (op_value & 0xFFFFF).

        A negative value contributes the low 20 bits of its two's complement; only the low 4 bits of the op code reach the bytes. A refused instruction appends nothing.

        Args:
            op_code: op code, 0 to 15 (NOP, 1 to 8 for a channel, OUTPUT, DELAY, FINAL).
            op_value: the 20-bit value: a bias code, an output mask or a cycle count.
        Raises:
            TypeError: an op code or value that is not an integer.
            struct.error: an op code outside -2048 to 2047.
        """

    def insertBias(self, ch: int, bias: int) -> None:
        """
        Appends a channel level: insertOpt(ch, bias).

        Args:
            ch: channel 1 to 8, taken as the op code.
            bias: the channel's bias code, a signed 20-bit DAC code (see biasEncode).
        Raises:
            TypeError: ch or bias is not an integer.
            struct.error: ch outside -2048 to 2047.
        """

    def insertEnable(self, enable: int) -> None:
        """
        Appends an OUTPUT instruction.

        Args:
            enable: output mask, bit n - 1 for channel n.
        Raises:
            TypeError: enable is not an integer.
        """

    def insertDelay(self, delay: float) -> None:
        """
        Appends the DELAY instructions of a wait.

        The wait is rounded to the nearest clock cycle (ties to even: 100 ns gives 2 cycles of 40 ns, 20 ns gives 0); one DELAY waits at most 0xFFFFF cycles (41,943,000 ns at 25 MHz), so a longer wait is split (100 ms gives DELAY 1048575, DELAY 1048575, DELAY 402850). Every call appends at least one instruction.

        Args:
            delay: wait in ns, not negative.
        Raises:
            ValueError: a negative or NaN delay, or one too long to split.
            OverflowError: an infinite delay.
            ZeroDivisionError: clock is 0.
            TypeError: delay is not a number.
        """

    def insertFinal(self) -> None:
        """Appends the FINAL instruction that ends the program."""

    def reset(self) -> None:
        """Empties opt_table and opt_table_bytes; clock stays."""

    def getOptTableBytes(self) -> bytes:
        """The encoded instructions (opt_table_bytes), 3 bytes each."""

    def getOptTableDict(self) -> list[dict[str, Any]]:
        """
        The table as one dict per entry, in program order.

        Returns:
            A list of dicts with "index" (int), "opt_key" (the op code's name, see decode), "opt_value" (the value as passed) and "opt_code" (text "0x " and the six hex digits of the stored word, e.g. "0x f00000" for FINAL).
        Raises:
            IndexError: opt_table_bytes is shorter than opt_table (after a script set one of them).
        """

    def printOptTable(self) -> None:
        """
        Prints the table on standard output, one row per entry (entry, name, value, code).
        """

    def decode(self, opt_key: int) -> str:
        """
        The name of an op code.

        Args:
            opt_key: an op code.
        Returns:
            "NOP", "OUTPUT", "DELAY" or "FINAL" (opt_key_dict), otherwise "通道" and the op code ("通道3" for channel 3).
        """

    opt_key_dict: dict = ...
