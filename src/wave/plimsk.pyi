"""
Plimsk, a waveform placed at an inclusive range of SRAM addresses.

One SRAM address holds ticksPerClock samples: the sample rate times the fabric clock period,
rounded (8 at 2e9 samples/s and 4 ns; 32 on RFSoC boards).
"""

import src.wave.waver


class Plimsk:
    """
    A waveform placed in the AWG's waveform memory (SRAM).

    Attributes:
        addressStart: first SRAM address, in address units.
        waver: the placed waveform (shared with the caller).
        cycle: number of periods stored (int or float).
        name: the waveform's name, copied at construction.
        cls: the waveform's class name, copied at construction.
        ticksPerClock: samples per SRAM address.
        addressEnd: last SRAM address covered, inclusive, fixed at construction.

    放置在sram地址区间上的波形
    """

    def __init__(self, addressStart: int, waver: src.wave.waver.Waver, cycle: float = 1, samplerate: float = 2000000000.0, clock: float = 4e-09) -> None:
        """
        Places `cycle` periods of `waver` from SRAM address `addressStart` on.

        Args:
            addressStart: first SRAM address, in address units (of ticksPerClock samples).
            waver: the waveform (a Waver).
            cycle: number of periods, an int or a float.
            samplerate: samples per second.
            clock: the fabric clock period in seconds.
        Raises:
            ZeroDivisionError: samplerate * clock of 0.5 or less (no sample per address).
            AttributeError: a waveform whose class never ran the Waver constructor.
            TypeError: a waveform whose getTicks gives no number (the message names the waveform).
        """

    def getEndAddress(self) -> int:
        """
        The last SRAM address covered, from the waveform's sample count now.

        addressStart + ceil(getTicks() / ticksPerClock) - 1: an empty waveform ends one address
        before it starts.

        Returns:
            int: the address, in address units.
        Raises:
            TypeError: the waveform's getTicks gives no number (the message names the waveform).
        """

    def getContent(self) -> tuple[bytes, int]:
        """
        The SRAM bytes of the placed periods and their length.

        Returns:
            tuple[bytes, int]: waver.getContent(cycle) (16-bit little-endian DAC codes) and its length
            in bytes.
        Raises:
            TypeError: the waveform gives its samples as anything but contiguous bytes (bytes,
                bytearray, memoryview); the message names the waveform.
        """

    def getTicks(self) -> int:
        """
        The number of samples stored: waver.getTicks(cycle).

        Returns:
            int: the sample count.
        """

    def getInfo(self) -> dict:
        """
        The description record of the placement, as the SRAM description file stores it.

        Keys "class", "name", "addressStart", "addressEnd", "cycle", then by kind: a Lorrim adds
        "datafile"; a Fandrow "freq", "samplerate", "amplitude", "phase", "bias"; a Sevrin
        "amplitude", "phase", "offset" and "data" (its values as a list).

        Returns:
            dict: the record, a new dict.
        Raises:
            NotImplementedError: a waveform of another kind ("无法解析的实例类型,<cls>").
        """

    @property
    def addressStart(self) -> object:
        """First SRAM address, in address units."""

    @addressStart.setter
    def addressStart(self, value: object | None) -> None: ...

    @property
    def waver(self) -> object:
        """The placed waveform (shared, not copied)."""

    @waver.setter
    def waver(self, value: object | None) -> None: ...

    @property
    def cycle(self) -> object:
        """Number of periods stored (int or float)."""

    @cycle.setter
    def cycle(self, value: object | None) -> None: ...

    @property
    def name(self) -> object:
        """The waveform's name, copied at construction."""

    @name.setter
    def name(self, value: object | None) -> None: ...

    @property
    def cls(self) -> object:
        """The waveform's class name, copied at construction."""

    @cls.setter
    def cls(self, value: object | None) -> None: ...

    @property
    def ticksPerClock(self) -> object:
        """Samples per SRAM address."""

    @ticksPerClock.setter
    def ticksPerClock(self, value: object | None) -> None: ...

    @property
    def addressEnd(self) -> object:
        """Last SRAM address covered, inclusive, computed at construction."""

    @addressEnd.setter
    def addressEnd(self, value: object | None) -> None: ...
