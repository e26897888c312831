"""
Offline replay of a compiled AWG sequence: reads an SRAM file pair and a jump-table file, walks the table against the samples and plots the output.

DELAY, IDLE, FIBER, END, JUMP and TRIG are the kinds of the replay's events; REPLAY_LIMIT bounds a replay (samples, events and entries walked) and may be raised by a script.
"""

import src.skerra.skerra
from src.skerra.skerra import Skerra as Skerra
import src.sram.sram
from src.sram.sram import Sram as Sram


DELAY: int = 0

IDLE: int = 1

FIBER: int = 2

END: int = 3

JUMP: int = 4

TRIG: int = 5

REPLAY_LIMIT: int = 10000000

class simulator:
    """
    Offline replay of an AWG sequence from its SRAM file pair and its jump-table file.

    The replay clock counts nanoseconds: one SRAM address lasts 4.0 ns and holds 8 samples 0.5 ns apart (the SRAM image's default layout).
    """

    def __init__(self, sramFile: str, skerraFile: str) -> None:
        """
        Read both files and build the sample table.

        Args:
            sramFile: path of the SRAM description (.json), exactly a str.
            skerraFile: path of the jump-table file, exactly a str.
        Raises:
            TypeError: when a path is not exactly a str (nothing is read).
            ValueError: for a description without the .json suffix or lacking a key, or a configured largest entry index other than 255 and 2047.
            FileNotFoundError: for a missing file or a data file whose digest does not match.
            IndexError: when the jump-table file ends before an END entry.
        """

    def run(self) -> tuple[list[tuple[float, int]], list[tuple[float, str, int]]]:
        """
        Replay the table numCycle times and return what the sequence puts out.

        The timer and the loop counters go on from where the previous replay left them. At each entry the walk plays the addresses from where it stands up to the entry's from-address, then goes on from its to-address; one SRAM address plays 8 samples in 4 ns. A backward jump is taken 49 times, then passed with a JUMP event, so its target plays once more after the last jump (51 times in a table of one wave and the jump). An idle entry of count n plays its address once as the walk passes it and 8 x n times more (4 + 32 x n ns), and its IDLE event shows 8 x n. A trigger or fiber entry records its event and, like any entry, plays the addresses up to its own and goes on after it; one the compiler put before any wave sits at address 0, so the walk goes back and plays addresses 1 to 63 (zeros) before the first waveform. A NOP entry moves the walk to its own address first. A check entry is never taken as a branch: the walk goes on at its to-address, as after any entry (a wave, a check back to it and a second wave play the first wave twice).

        Returns:
            tuple: (samples, events); samples are (time in ns, 16-bit sample value) pairs in replay order, events (time in ns, text, kind) triples, kind one of DELAY, IDLE, FIBER, END, JUMP, TRIG.
        Raises:
            ValueError: when mode is neither 1 nor 3 ("暂不支持的模式").
            TypeError: when numCycle or startDelay is no number.
            IndexError: when the walk reaches an entry or loop counter that does not exist (the replay state reached is kept).
            RuntimeError: when the walk never ends, or goes past the module's REPLAY_LIMIT samples, events or entries walked.
            KeyboardInterrupt: on Ctrl-C; the object is left as it was.
        """

    def _getTicks(self, startAddress: object | None, endAddress: object | None) -> list: ...

    @staticmethod
    def decode(opt: bytes | bytearray) -> tuple[str, int, int, list[int]]:
        """
        Decode one nine-byte jump-table entry.

        Args:
            opt: the entry, bytes-like.
        Returns:
            tuple: (label as Skerra.decode gives it, from-address, to-address, parameters): [data] for a fiber entry, [8 x idle periods] for an idle, [target entry mod 256] for a jump, [target entry mod 256, counter] for a loop, [] for the others.
        Raises:
            TypeError: when `opt` is not bytes-like.
            IndexError: when it is shorter than 7 bytes.
        """

    def reg(self, mode: int = 1, numCycle: int = 1, numDelay: int = 0, jIndex: int = 0, sramAdrTrig: int = -1, startDelay: float = 0) -> None:
        """
        Set the run parameters (stored unchecked; a mode below 1 is stored as 1).

        Args:
            mode: replay mode; run() accepts 1 and 3, which replay alike.
            numCycle: number of passes through the table (none when 0 or less).
            numDelay: stored only.
            jIndex: stored only.
            sramAdrTrig: stored only.
            startDelay: delay in ns added to the timer before each pass (with a DELAY event).
        Raises:
            TypeError: when `mode` does not compare with 1.
        """

    def _loadSramTable(self, sramDataFile: object | None) -> None: ...

    def preview(self, annotate: bool = False) -> None:
        """
        Replay once (as run() does) and show the samples against time in a 12 x 6 inch figure.

        Args:
            annotate: when true, label every event with an arrow at height 31500.
        Raises:
            IndexError: when the replay gives no samples (the figure is closed).
            ValueError, RuntimeError: as run() raises them, before any figure exists.
        """

    @property
    def sramTable(self, /) -> list[list[int]]:
        """
        The sample table: one row of 8 signed 16-bit samples per SRAM address; rows 0 to 63 are zeros, row 64 + k the k-th 16 bytes of the data file.
        """

    @property
    def sram(self, /) -> src.sram.sram.Sram:
        """The SRAM image rebuilt from the description."""

    @sram.setter
    def sram(self, value: object | None) -> None: ...

    @property
    def skerra(self, /) -> src.skerra.skerra.Skerra:
        """The jump table read from the file, up to its first END entry."""

    @skerra.setter
    def skerra(self, value: object | None) -> None: ...

    @property
    def counters_max(self, /) -> list[int]:
        """
        The four loop-counter limits of the jump-table file (the table's own list).
        """

    @counters_max.setter
    def counters_max(self, value: object | None) -> None: ...

    @property
    def counters(self, /) -> list[int]:
        """The four loop counters of the replay."""

    @counters.setter
    def counters(self, value: object | None) -> None: ...

    @property
    def sramPointer(self, /) -> int:
        """The replay's current SRAM address."""

    @sramPointer.setter
    def sramPointer(self, value: object | None) -> None: ...

    @property
    def jumpEntry(self, /) -> int:
        """Index of the next entry the replay fetches."""

    @jumpEntry.setter
    def jumpEntry(self, value: object | None) -> None: ...

    @property
    def timer(self, /) -> float:
        """The replay clock in ns; never reset by run()."""

    @timer.setter
    def timer(self, value: object | None) -> None: ...

    @property
    def mode(self, /) -> int:
        """Replay mode set by reg()."""

    @mode.setter
    def mode(self, value: object | None) -> None: ...

    @property
    def numCycle(self, /) -> int:
        """Number of passes set by reg()."""

    @numCycle.setter
    def numCycle(self, value: object | None) -> None: ...

    @property
    def numDelay(self, /) -> int:
        """Set by reg(); not used by the replay."""

    @numDelay.setter
    def numDelay(self, value: object | None) -> None: ...

    @property
    def jIndex(self, /) -> int:
        """Set by reg(); not used by the replay."""

    @jIndex.setter
    def jIndex(self, value: object | None) -> None: ...

    @property
    def sramAdrTrig(self, /) -> int:
        """Set by reg(); not used by the replay."""

    @sramAdrTrig.setter
    def sramAdrTrig(self, value: object | None) -> None: ...

    @property
    def startDelay(self, /) -> float:
        """Delay in ns before each pass, set by reg()."""

    @startDelay.setter
    def startDelay(self, value: object | None) -> None: ...
