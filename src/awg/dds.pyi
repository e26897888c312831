"""
The AWG's DDS table command: the frequency and start phase of a channel's DDS for each of up
to 120 jump-table entries.

The byte offsets of the command's fields are module constants: CHANNEL, PHASE, DDS and ENTRY
(table record i at the offset plus 8 * i).
"""

from collections.abc import Sequence

import src.infrastructure.generator


CHANNEL: int = 0

PHASE: int = 2

DDS: int = 5

ENTRY: int = 9

class Dds(src.infrastructure.generator.Generator):
    """
    DDS table command builder (962 bytes).

    Layout, little-endian: bytes 0-1 the channel; then 120 records of 8 bytes: a 3-byte phase word
    (fraction of a turn in units of 2**-24), a 4-byte frequency word, a 1-byte jump-table entry
    index. Records not filled stay zero. Fill with set_channel and set_params, then take the
    command with getPayload (which clears the builder). The board holds one as `Tessik.dds`.
    """

    def __init__(self, srate: float, **kwargs) -> None:
        """
        Makes an empty DDS table.

        Args:
            srate: the board's sample rate in samples per second (e.g. 6.08e9), kept as given; only
                the RFSoC frequency words use it.
            **kwargs: the builder's options: `logger` to use the board's logger, else the options of
                the logger factory.
        """

    @property
    def srate(self) -> object:
        """The sample rate in samples per second, as the constructor got it."""

    @srate.setter
    def srate(self, value: object | None) -> None: ...

    def set_channel(self, channel: int | bytes | str) -> None:
        """
        Writes the channel field (bytes 0-1, little-endian).

        Args:
            channel: DAC channel number from 0 (the field holds 0-65535; -32768 to -1 are written as
                two's complement), or 2 bytes, or hex text of 2 bytes.
        Raises:
            ValueError: the value does not fit 2 bytes.
            TypeError: a value of another kind.
        """

    def set_params(self, entry_list: Sequence[int], dds_list: Sequence[float], dds_phases: Sequence[int], rfsoc: bool) -> None:
        """
        Fills table records 0 to len(dds_list) - 1, one per DDS setting.

        Record i takes entry_list[i], dds_list[i] and dds_phases[i]; surplus items of entry_list and
        dds_phases are ignored. A record that is refused leaves the table as it was before the call.

        Args:
            entry_list: jump-table entry indexes, exact ints 0-255.
            dds_list: DDS frequencies in Hz. With rfsoc true the word is int(f / srate * 2**24) (the
                frequency as a fraction of the sample rate in units of 2**-24); otherwise int(f).
                The word must fit 32 bits (negative words as two's complement).
            dds_phases: start phases in whole degrees, exact ints 0-360 (written as
                int(phase / 360 * 2**24) in 24 bits: 360, a full turn, is written as 0).
            rfsoc: true for RFSoC ("v5") boards, taken by truth value.
        Raises:
            AssertionError: an entry index or phase that is not an exact int (carrying a TypeError
                "entry序号仅限使用整型" / "phase仅限使用整型"); an entry index outside 0-255; a 121st
                record ("字段超出范围").
            ValueError: a phase outside 0-360 ("相位设置错误，值需为0-360的整型"), a word that does not
                fit its field, a frequency that is no number.
            IndexError: entry_list or dds_phases shorter than dds_list.
            ZeroDivisionError: srate 0 with rfsoc true.
        """
