"""
Sevrin, the array waveform, and SevrinFormular, a recorded sum of array waveforms.

A Sevrin turns an array of values (nominally -1 to 1) into the board's 16-bit DAC codes:
value * amplitude + offset, saturated to -32768..32767 and truncated toward zero; on RFSoC
boards (rfsoc_flag) shifted right by 2 (-8192..8191); bit 0 optionally replaced by a marker.
"""

import numpy
import numpy.typing

import src.wave.waver


class Sevrin(src.wave.waver.Waver):
    """
    Array waveform: samples from an array held in memory.

    Attributes:
        wave: one period of values, nominally -1 to 1 (held, not copied).
        amplitude: multiplier of every value, in DAC codes for a value of 1 (32767 is full scale).
        offset: added to every scaled value, in DAC codes.
        phase: the start phase; recorded in the SRAM description, the samples do not use it.
        len: samples per period (the length of `wave` at the last constructor or setWave).
        rfsoc_flag: non-zero for RFSoC boards: the codes are shifted right by 2 bits.
        cnt: a repeat count kept with the waveform (setCount); the samples do not use it.
        marker: None, or one int/bool per sample whose value replaces bit 0 of the sample.

    数组波形
    """

    def __init__(self, wave: numpy.typing.ArrayLike, name: str = 'array_waver', amplitude: float = 32767, offset: float = 0, phase: float = 0, marker: numpy.typing.ArrayLike | None = None, rfsoc_flag: int = 0) -> None:
        """
        Makes an array waveform; nothing is computed from the samples yet.

        Args:
            wave: one period of values, nominally -1 to 1: a 1-D numpy array or a sequence of numbers.
            name: the waveform's name; the waveforms of one SRAM image need names of their own.
            amplitude: DAC codes for a value of 1, kept as given (32767 is full scale).
            offset: DAC codes added to every scaled value, kept as given.
            phase: start phase, kept as given and recorded in the SRAM description only.
            marker: None, or a 1-D array of ints or bools, one per sample, merged into bit 0 by
                getContent (aligned with the first sample; cut or padded with zeros to the length).
            rfsoc_flag: 0 for full 16-bit codes; any other value shifts the codes right by 2 bits
                (RFSoC boards).
        Raises:
            TypeError: a wave without a length.
        """

    def __repr__(self) -> str:
        """"Sevrin" followed by the object's identity number."""

    def getName(self) -> str:
        """The waveform's name."""

    def setWave(self, wave: numpy.typing.ArrayLike) -> None:
        """
        Replaces the values and sets `len` to their length.

        Args:
            wave: one period of values, nominally -1 to 1 (held, not copied).
        Raises:
            TypeError: a value without a length (then `wave` holds it and `len` the old length).
        """

    def getWave(self) -> numpy.typing.ArrayLike:
        """The values held, the object itself (not a copy)."""

    def setAmplitude(self, amplitude: float) -> None:
        """
        Stores the amplitude as a float.

        Args:
            amplitude: DAC codes for a value of 1 (32767 is full scale).
        Raises:
            TypeError: a value that is no real number; the old value stays.
        """

    def setOffset(self, offset: float) -> None:
        """
        Stores the offset as a float.

        Args:
            offset: DAC codes added to every scaled value.
        Raises:
            TypeError: a value that is no real number; the old value stays.
        """

    def setPhase(self, phase: float) -> None:
        """
        Stores the start phase as a float (recorded in the SRAM description only).

        Args:
            phase: the start phase.
        Raises:
            TypeError: a value that is no real number; the old value stays.
        """

    def getTicks(self, cycle: float) -> int:
        """
        The number of samples in `cycle` periods: int(cycle * len), truncated toward zero.

        Args:
            cycle: number of periods, an int or a float (2.3 periods of 100 samples give 229).
        Returns:
            int: the sample count.
        """

    def getArray(self, cycle: float = 1) -> numpy.ndarray:
        """
        The DAC codes of `cycle` periods.

        The values repeated and cut to getTicks(cycle) samples, times amplitude plus offset,
        saturated to -32768..32767 and truncated toward zero; with rfsoc_flag shifted right by 2
        (arithmetic, so -8192..8191). The marker is not merged here.

        Args:
            cycle: number of periods, an int or a float (a fraction cuts the last period short).
        Returns:
            numpy.ndarray: int16 array of getTicks(cycle) DAC codes.
        Raises:
            ValueError: a cycle of -1 or below; a wave that is not one-dimensional.
            TypeError: values, amplitude or offset that are no numbers; a getTicks override that gives
                no int (the message names the waveform).
        """

    def getContent(self, cycle: float = 1) -> bytes:
        """
        The SRAM bytes of `cycle` periods: getArray's codes with the marker in bit 0.

        Args:
            cycle: number of periods, an int or a float.
        Returns:
            bytes: 16-bit little-endian two's-complement codes, 2 * getTicks(cycle) bytes.
        Raises:
            TypeError: a marker without a length or of values that are not ints or bools.
            ValueError: as getArray.
        """

    def setCount(self, cnt: int) -> None:
        """
        Multiplies the repeat count `cnt` by `cnt` (the samples do not change).

        Args:
            cnt: exactly an int (bool and numpy integers are refused).
        Raises:
            TypeError: any other value ("setCount的参数cnt必须是int"); the count stays.
        """

    def __add__(self, other: Sevrin | SevrinFormular) -> SevrinFormular | None:
        """
        self + other, recorded: no samples are added.

        Args:
            other: a Sevrin or a SevrinFormular.
        Returns:
            SevrinFormular | None: for a Sevrin, the formula [self, "+", other]; for a formula, the
            formula's items, "+", self; None for anything else.
        """

    @property
    def wave(self) -> object:
        """One period of values, nominally -1 to 1 (held, not copied)."""

    @wave.setter
    def wave(self, value: object | None) -> None: ...

    @property
    def amplitude(self) -> object:
        """DAC codes for a value of 1 (32767 is full scale)."""

    @amplitude.setter
    def amplitude(self, value: object | None) -> None: ...

    @property
    def offset(self) -> object:
        """DAC codes added to every scaled value."""

    @offset.setter
    def offset(self, value: object | None) -> None: ...

    @property
    def phase(self) -> object:
        """The start phase (recorded in the SRAM description only)."""

    @phase.setter
    def phase(self, value: object | None) -> None: ...

    @property
    def len(self, /) -> int:
        """
        Samples per period: the length of `wave` at the last constructor or setWave.
        """

    @len.setter
    def len(self, value: object | None) -> None: ...

    @property
    def rfsoc_flag(self) -> object:
        """
        0 for full 16-bit codes; any other value shifts them right by 2 bits (RFSoC boards).
        """

    @rfsoc_flag.setter
    def rfsoc_flag(self, value: object | None) -> None: ...

    @property
    def cnt(self, /) -> int:
        """A repeat count kept with the waveform (the samples do not use it)."""

    @cnt.setter
    def cnt(self, value: object | None) -> None: ...

    @property
    def marker(self) -> object:
        """
        None, or one int/bool per sample whose value replaces bit 0 of the sample.
        """

    @marker.setter
    def marker(self, value: object | None) -> None: ...

class SevrinFormular:
    """
    A sum of array waveforms, recorded as a list of items and a repeat count.

    Nothing evaluates a formula; it is a record. Built by adding Sevrin instances.

    Attributes:
        cnt: the repeat count of the whole formula (int).

    波形公式
    """

    def __init__(self, formular: list) -> None:
        """
        Makes a formula of the given items with the count 1.

        Args:
            formular: the items, exactly a list (held, not copied): waveforms and "+" between them.
        Raises:
            TypeError: anything but a list.
        """

    def __repr__(self) -> str:
        """The items' texts joined with one blank."""

    def __add__(self, other: Sevrin | SevrinFormular) -> SevrinFormular:
        """
        A new formula: these items, "+", then the other's items (count 1; operands unchanged).

        Args:
            other: a Sevrin or a SevrinFormular.
        Returns:
            SevrinFormular: the new formula.
        Raises:
            TypeError: any other operand ("类型错误").
        """

    def __mul__(self, other: int) -> SevrinFormular | None:
        """
        Multiplies the count by an integer, in place.

        Args:
            other: an int (True and False count as 1 and 0).
        Returns:
            SevrinFormular | None: the formula itself; None (and no change) for anything but an int.
        """

    def __rmul__(self, other: int) -> SevrinFormular | None:
        """
        Multiplies the count by an integer, in place.

        Args:
            other: an int (True and False count as 1 and 0).
        Returns:
            SevrinFormular | None: the formula itself; None (and no change) for anything but an int.
        """

    @property
    def _formular(self) -> object:
        """The items: waveforms and "+" between them."""

    @_formular.setter
    def _formular(self, value: object | None) -> None: ...

    @property
    def cnt(self, /) -> int:
        """The repeat count of the whole formula."""

    @cnt.setter
    def cnt(self, value: object | None) -> None: ...
