"""
Waver, the abstract base of every waveform, and the lookup of waveform classes by name.

A waveform gives its samples for a number of periods in three forms: the SRAM bytes
(getContent), the array of 16-bit DAC codes (getArray) and the sample count (getTicks).
"""

import numpy


class Waver:
    """
    Abstract base of every waveform.

    A concrete waveform class provides getContent, getArray and getTicks; a class that leaves one
    out cannot be instantiated (TypeError), nor can Waver itself.

    Attributes:
        name: the waveform's name; the waveforms of one SRAM image need names of their own.
        cls: the name of the instance's own (most derived) class, set by the constructor.

    波形基类
    """

    def __init__(self, name: str) -> None:
        """
        Sets `cls` to the instance's class name, then `name`.

        Args:
            name: the waveform's name (text).
        Raises:
            TypeError: for Waver itself or a class that lacks one of the three sample operations; for
                a Sevrin (or subclass), which only Sevrin's own constructor sets up.
        """

    @property
    def name(self, /) -> str:
        """The waveform's name (text)."""

    @name.setter
    def name(self, value: object | None) -> None: ...

    @property
    def cls(self, /) -> str:
        """The name of the instance's own class (text)."""

    @cls.setter
    def cls(self, value: object | None) -> None: ...

    def getContent(self, cycle: float = 1) -> bytes:
        """
        The samples of `cycle` periods as SRAM bytes (abstract; the base returns None).

        Args:
            cycle: number of periods, an int or a float (a fraction cuts the last period short).
        Returns:
            bytes: 16-bit little-endian two's-complement DAC codes, two bytes a sample.
        """

    def getArray(self, cycle: float = 1) -> numpy.ndarray:
        """
        The samples of `cycle` periods (abstract; the base returns None).

        Args:
            cycle: number of periods, an int or a float.
        Returns:
            numpy.ndarray: int16 DAC codes, one per sample.
        """

    def getTicks(self, cycle: float) -> int:
        """
        The number of samples that `cycle` periods hold (abstract; the base returns None).

        Args:
            cycle: number of periods, an int or a float.
        Returns:
            int: the sample count.
        """

    @classmethod
    def getWaverClassbyName(cls, name: str) -> type | None:
        """
        The first class below this class whose name contains `name`, or None.

        Walks the subclasses depth first, in the order they were defined, each class before its own
        subclasses; the class it is called on is not tested itself. A class method.

        Args:
            name: part of a class name (a containment test: "" gives the first subclass).
        Returns:
            type | None: the waveform class found.
        Raises:
            TypeError: a name that is not text (at the first class tested).
        """
