"""
Editor of a current DC-bias (VADE) board.

Fennix keeps the state of the eight channels of one board (run mode, output switch, static bias, timed bias sequence) and builds the board's packets: the 17-byte registry packet of one channel (Calvent), the 7-byte reset/readback packet (Tamsel), and the 769-byte memory packets of the operation table (Brassok) that compile() fills. Levels are in volts and become signed 20-bit DAC codes (biasEncode); step lengths are in ns and become 40-ns cycles of the 25 MHz sequencing clock. The board class Dunbrel owns one editor and sends what it builds; the editor sends nothing.
"""

from collections.abc import Callable, Iterator, Sequence
import logging
from typing import Any

from src.infrastructure.ZelkLogHandlers import getLogger as getLogger
import src.infrastructure.generator
import src.vade.brassok
from src.vade.brassok import Brassok as Brassok
from src.vade.calvent import Calvent as Calvent
import src.vade.tamsel
from src.vade.tamsel import Tamsel as Tamsel


NOP: int = 0

OUTPUT: int = 12

DELAY: int = 13

FINAL: int = 15

CHANNELBASE: int = 0

MODEBASE: int = 1

BIAS: int = 2

TRIGGER_TIMES: int = 5

RESET: int = 0

NUMOFCYCLES: int = 1

READBACK: int = 3

class _ChannelChecked:
    """A function whose channel argument is checked before it runs."""

    def __call__(self, *args, **kwargs) -> object:
        """
        Calls the guarded function when the channel (the second positional argument) lies in 1 to the editor's channels_count; otherwise logs the skip and returns None.
        """

    def __get__(self, instance: object | None, owner: object | None = None) -> object:
        """The guard bound to an editor, as a method."""

    @property
    def func(self) -> object:
        """The guarded function."""

class _MemoryPackets:
    """Lazy iterator of 769-byte VADE memory packets."""

    def __iter__(self) -> object:
        """The iterator itself."""

    def __next__(self) -> bytes:
        """The next 769-byte packet; StopIteration after the last."""

def channelCheck(func: Callable[..., Any]) -> Callable[..., Any]:
    """
    Guards a method whose first argument after the editor is a channel number.

    The wrapper carries func's name and documentation (functools.wraps) and binds as a method. It reads the channel from the positional arguments only: when 1 <= ch <= editor.channels_count it calls func with all arguments unchanged and returns its result; otherwise it logs "[{}]: 通道值参数值[{}]超出范围[1,{}]，跳过过本次设置" (func's name, ch, channels_count) at info level on editor.logger and returns None without calling func.

    Args:
        func: the method to guard, called as func(editor, ch, ...).
    Returns:
        The guarding wrapper.
    Raises:
        IndexError: (when the wrapper is called) the channel is not given by position.
    """

def biasEncode(bias: float) -> int:
    """
    Signed 20-bit DAC code of a bias level in volts.

    round(bias * 104857.5 - 1e-6), ties to even: 5 V gives 524287, -5 V gives -524288, 1 V gives 104857, -1 V gives -104858. The code is neither checked nor clamped (10 V gives 1048575); the setters refuse levels outside -5 V to 5 V.

    Args:
        bias: level in V, -5 to 5 for a code the board plays.
    Returns:
        The code, an int (-524288 to 524287 for -5 V to 5 V).
    Raises:
        TypeError: bias is not a number.
        ValueError: bias is NaN.
        OverflowError: bias is infinite.
    """

class Fennix:
    """
    Editor of a current VADE board: channel records, registry and reset packets, operation table.

    Channels are numbered 1 to 8. The four setters are guarded by channelCheck: another channel is logged at info level and the call does nothing. A compile consumes the records: each compile() turns the timed sequences set since the last one into the operation table and resets the channel records.
    """

    def __init__(self, **kwargs: Any) -> None:
        """
        Creates the editor: every channel mode 0, output on, bias code 0, no timed sequence.

        Args:
            **kwargs: options. logger: the editor's logger (absent or None: the factory's logger "Fennix"); log_level: level set on that logger, default "INFO". All options, these two included, also go to the Calvent and Tamsel builders.
        """

    @property
    def channels_count(self, /) -> int:
        """
        Number of channels (8): channels 1 to channels_count are valid, and every record has one entry per channel.
        """

    @channels_count.setter
    def channels_count(self, value: int, /) -> None: ...

    @property
    def modes(self, /) -> list[int]:
        """
        Run mode recorded per channel (entry ch - 1): 0 disabled, 1 trigger mode, 2 continuous.
        """

    @modes.setter
    def modes(self, value: list[int], /) -> None: ...

    @property
    def outputs(self, /) -> list[bool]:
        """
        Output switch recorded per channel (entry ch - 1), the value passed, unconverted.
        """

    @outputs.setter
    def outputs(self, value: list[bool], /) -> None: ...

    @property
    def biases(self, /) -> list[int]:
        """
        Static bias code recorded per channel (entry ch - 1): signed 20-bit DAC code of biasEncode.
        """

    @biases.setter
    def biases(self, value: list[int], /) -> None: ...

    @property
    def dynamic_biases(self, /) -> list[list[int] | None]:
        """
        Per channel None, or the bias codes (signed 20-bit DAC codes) of its timed sequence.
        """

    @dynamic_biases.setter
    def dynamic_biases(self, value: list[list[int] | None], /) -> None: ...

    @property
    def dynamic_time_lens(self, /) -> list[Sequence[float] | None]:
        """
        Per channel None, or the step lengths in ns of its timed sequence: the very list or tuple the caller passed. A channel takes part in a compile exactly when its entry is not None.
        """

    @dynamic_time_lens.setter
    def dynamic_time_lens(self, value: list[Sequence[float] | None], /) -> None: ...

    @property
    def calvent(self, /) -> src.infrastructure.generator.Generator:
        """Builder of the registry packet the setters write."""

    @calvent.setter
    def calvent(self, value: src.infrastructure.generator.Generator, /) -> None: ...

    @property
    def opt_table(self, /) -> src.vade.brassok.Brassok:
        """Operation table that compile() fills (25 MHz clock, 40-ns cycles)."""

    @opt_table.setter
    def opt_table(self, value: src.vade.brassok.Brassok, /) -> None: ...

    @property
    def logger(self, /) -> logging.Logger:
        """
        Logger of the editor; the channel check logs refused channels on it at info level.
        """

    @logger.setter
    def logger(self, value: logging.Logger, /) -> None: ...

    @property
    def single_channel(self, /) -> int:
        """
        Start byte of the memory packets (0 to 255): the channel of the latest setDynamicBias, 1 at first.
        """

    @single_channel.setter
    def single_channel(self, value: int, /) -> None: ...

    @property
    def tamsel(self, /) -> src.vade.tamsel.Tamsel:
        """
        Builder of the 7-byte reset/readback packet; the board writes its fields.
        """

    @tamsel.setter
    def tamsel(self, value: src.vade.tamsel.Tamsel, /) -> None: ...

    def setMode(self, ch: int, mode: int) -> None:
        """Sets the run mode of a channel: writes channel and mode into the registry packet and records it.

        A refused mode leaves the packet and the records as they were.

        Args:
            ch: channel 1 to 8, by position.
            mode: 0 disabled, 1 trigger mode, 2 continuous mode (any byte 0 to 255 is written).
        Raises:
            AssertionError: mode outside 0 to 255 ("值超出范围(0~255)").
            TypeError: mode is not a plain int, bytes or hex text (a bool or float).
            ValueError: mode is text that is not one hex byte."""

    def setBias(self, ch: int, bias: float) -> None:
        """Sets a static level: continuous mode (2) with the level's bias code, written into the registry packet and recorded.

        Args:
            ch: channel 1 to 8, by position.
            bias: level in V, -5 to 5 (signed 20-bit DAC code, see biasEncode).
        Raises:
            ValueError: the level is outside about -5 V to 5 V. Nothing is recorded or written.
            TypeError: bias is not a number."""

    def setDynamicBias(self, ch: int, biases: list[float] | tuple[float, ...], time_lens: list[float] | tuple[float, ...], trigger_times: int = 0) -> None:
        """Sets a timed sequence: trigger mode (1), the trigger count and the channel are written into the registry packet, the levels and step lengths recorded for the next compile().

        The channel takes biases[k] at the start of step k and holds it for time_lens[k] ns; each delay is rounded to the nearest 40-ns cycle when compiled. The channel becomes single_channel, the start byte of the memory packets. A refused sequence records and writes nothing.

        Args:
            ch: channel 1 to 8, by position.
            biases: levels in V, -5 to 5 each (any iterable); surplus levels are ignored.
            time_lens: step lengths in ns, one per step (at most 2^48 ns in all); the list or tuple is kept, not copied.
            trigger_times: triggers to play the sequence for, 0 for no limit (24-bit field, up to 16777215).
        Raises:
            ValueError: a level outside about -5 V to 5 V; a step length that is not finite or too long; a trigger count the 24-bit field refuses.
            IndexError: more step lengths than levels ("timed sequence has 1 levels for 2 step lengths").
            TypeError: a level or step length that is not a number; a trigger count that is not a plain int."""

    def setOutput(self, ch: int, output: bool) -> None:
        """Records the output switch of a channel; switching it off also sets mode 0 (disabled).

        Switching it on again writes nothing: the mode is not restored.

        Args:
            ch: channel 1 to 8, by position.
            output: the switch, taken by its truth value and recorded unconverted."""

    def reset(self) -> None:
        """
        Returns the five channel records to their initial values (mode 0, output on, bias code 0, no sequence); builders, operation table and single_channel stay.
        """

    def makeTimeTable(self) -> dict[float, dict[int, int]]:
        """
        The time table of all timed sequences, then reset().

        Returns:
            A dict in insertion order: start time in ns (int when the step lengths are ints) -> {channel: bias code} of the channels that change then; the end time of the longest sequence maps to {}. Empty when no channel has a step.
        Raises:
            IndexError: a recorded sequence has fewer levels than step lengths (the records stay).
        """

    def compile(self) -> bool:
        """
        Rebuilds opt_table from the timed sequences and consumes the records.

        The program: NOP; for each time in ascending order its DELAY instructions (40-ns cycles, at most 0xFFFFF each), the codes of the channels that change and one OUTPUT mask; FINAL.

        Returns:
            True when the table holds instructions, False when no channel had a step (opt_table empty).
        Raises:
            IndexError: a recorded sequence has fewer levels than step lengths. Then opt_table is empty and the records stay until that channel gets a new sequence or reset().
        """

    def getMemroyContent(self) -> bytes:
        """
        The instruction bytes of the last compile (3 bytes per instruction, little-endian).
        """

    def memroyContentIter(self) -> Iterator[bytes]:
        """
        Lazy iterator of the 769-byte memory packets of the last compile.

        Each packet is the start byte (single_channel when the first packet is requested) and 256 instructions (768 bytes), the last one filled with zeros; an empty table gives none.

        Returns:
            An iterator of bytes objects of 769 bytes.
        Raises:
            OverflowError: (at the first packet) single_channel is outside 0 to 255.
        """

    def getRegistryContent(self) -> bytes:
        """
        The 17-byte registry packet (channel, mode, bias code, trigger count); the builder is all zero afterwards.
        """

    def getResetContent(self) -> bytes:
        """
        The 7-byte reset/readback packet (reset flag, readback cycles, readback mode); the builder is all zero afterwards.
        """
