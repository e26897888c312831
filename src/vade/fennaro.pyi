"""
Editor of a DC-bias (VADE) board of hardware 1.0.

Fennaro keeps the state of the eight channels (run mode, output switch, static bias, timed bias sequence) and builds the board's packets: the one 86-byte registry packet of all channels (Yarrel), which also carries the delay, the readback request and the reset flag, and the 769-byte memory packets of the operation table (Brassok). The setters only record; the records survive every compile until reset(). Levels are in volts and become signed 20-bit DAC codes (biasEncode); step lengths are in ns and become 40-ns cycles of the 25 MHz sequencing clock. The board class Grenlow owns one editor and sends what it builds.
"""

from collections.abc import Callable, Iterator, Sequence
import logging
from typing import Any

from src.infrastructure.ZelkLogHandlers import getLogger as getLogger
import src.infrastructure.generator
import src.vade.brassok
from src.vade.brassok import Brassok as Brassok
from src.vade.fennix import (
    _ChannelChecked as _ChannelChecked,
    _MemoryPackets as _MemoryPackets
)
from src.vade.yarrel import Yarrel as Yarrel


NOP: int = 0

OUTPUT: int = 12

DELAY: int = 10

FINAL: int = 15

ADRMEM: int = 9

READBACK: int = 8

CYCLES: int = 35

RESET: int = 37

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

class Fennaro:
    """
    Editor of a VADE board of hardware 1.0: channel records, one registry packet for all channels, operation table.

    Channels are numbered 1 to 8. The four setters are guarded by channelCheck: another channel is logged at info level and the call does nothing. The setters record only; reg() writes the registry packet of every channel, and every compile() compiles all sequences recorded since construction or reset().
    """

    def __init__(self, **kwargs: Any) -> None:
        """
        Creates the editor: every channel mode 0, output on, bias code 0, no timed sequence.

        Args:
            **kwargs: options. logger: the editor's logger (absent or None: the factory's logger "Fennix"); log_level: level set on that logger, default "INFO". All options, these two included, also go to the Yarrel builder.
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

    def setMode(self, ch: int, mode: int) -> None:
        """Records the run mode of a channel; nothing is checked until reg() writes it.

        Args:
            ch: channel 1 to 8, by position.
            mode: 0 disabled, 1 trigger mode, 2 continuous mode."""

    def setBias(self, ch: int, bias: float) -> None:
        """Records a static level and continuous mode (2) for a channel.

        Args:
            ch: channel 1 to 8, by position.
            bias: level in V, -5 to 5 (signed 20-bit DAC code, see biasEncode).
        Raises:
            ValueError: the level is outside about -5 V to 5 V. Nothing is recorded.
            TypeError: bias is not a number. Nothing is recorded."""

    def setDynamicBias(self, ch: int, biases: list[float] | tuple[float, ...], time_lens: list[float] | tuple[float, ...]) -> None:
        """Records a timed sequence and trigger mode (1) for a channel.

        The channel takes biases[k] at the start of step k and holds it for time_lens[k] ns; each delay is rounded to the nearest 40-ns cycle when compiled. A refused sequence records nothing.

        Args:
            ch: channel 1 to 8, by position.
            biases: levels in V, -5 to 5 each (any iterable); surplus levels are ignored.
            time_lens: step lengths in ns, one per step (at most 2^48 ns in all); the list or tuple is kept, not copied, so later changes to it reach the next compile.
        Raises:
            ValueError: a level outside about -5 V to 5 V; a step length that is not finite or too long.
            IndexError: more step lengths than levels ("timed sequence has 1 levels for 2 step lengths").
            TypeError: a level or step length that is not a number."""

    def setOutput(self, ch: int, output: bool) -> None:
        """Records the output switch of a channel; the recorded mode stays.

        reg() writes mode 0 for a channel whose switch is off, and its recorded mode again once it is on.

        Args:
            ch: channel 1 to 8, by position.
            output: the switch, taken by its truth value."""

    def reset(self) -> None:
        """
        Returns the five channel records to their initial values (mode 0, output on, bias code 0, no sequence); builder, operation table and logger stay.
        """

    def makeTimeTable(self) -> dict[float, dict[int, int]]:
        """
        The time table of all recorded timed sequences; the records stay.

        Returns:
            A dict in insertion order: start time in ns (int when the step lengths are ints) -> {channel: bias code} of the channels that change then; the end time of the longest sequence maps to {}. Empty when no channel has a step.
        Raises:
            IndexError: a recorded sequence has fewer levels than step lengths.
        """

    def compile(self) -> bool:
        """
        Rebuilds opt_table from every recorded timed sequence; the records stay.

        The program: NOP; for each time in ascending order its DELAY instructions (40-ns cycles, at most 0xFFFFF each), the codes of the channels that change and one OUTPUT mask; FINAL.

        Returns:
            True when the table holds instructions, False when no channel has a step (opt_table empty).
        Raises:
            IndexError: a recorded sequence has fewer levels than step lengths. Then opt_table is empty.
        """

    def reg_without_compile(self, readback_mode: int = 0, readback_cycles: int = 0, reset: int = 0) -> None:
        """
        Writes only the readback mode, readback cycles and reset fields of the registry packet.

        A refused value leaves the packet as it was.

        Args:
            readback_mode: 0 no reply, 1 reply at once, 2 reply after readback_cycles triggers (0 to 255).
            readback_cycles: triggers counted in readback mode 2, 0 to 65535.
            reset: 1 resets the board, 0 does not (0 to 255).
        Raises:
            AssertionError: readback_mode or reset outside 0 to 255 ("值超出范围(0~255)").
            ValueError: readback_cycles outside -32768 to 65535 ("值超出范围(0~65535)").
            TypeError: a value that is not a plain int, bytes or hex text (a bool or float).
        """

    def reg(self, delay: int = 0, readback_mode: int = 0, readback_cycles: int = 0, reset: int = 0) -> None:
        """
        Writes the whole registry packet: every channel's mode (0 when its output is off) and bias code, memory address 0, the delay and the status fields.

        Timed sequences play no part here: a channel in trigger mode carries its last static bias code. A refused value leaves the packet as it was.

        Args:
            delay: clock cycles the board waits after each trigger before it releases the level, 0 to 255.
            readback_mode: 0 no reply, 1 reply at once, 2 reply after readback_cycles triggers (0 to 255).
            readback_cycles: triggers counted in readback mode 2, 0 to 65535.
            reset: 1 resets the board, 0 does not (0 to 255).
        Raises:
            AssertionError: a mode, delay, readback_mode or reset outside 0 to 255 ("值超出范围(0~255)").
            ValueError: readback_cycles outside -32768 to 65535 ("值超出范围(0~65535)"); a recorded mode text that is not one hex byte; a recorded bias code beyond the 24-bit field ("值超出范围").
            TypeError: a value that is not a plain int, bytes or hex text (a bool or float).
        """

    def getMemroyContent(self) -> bytes:
        """
        The instruction bytes of the last compile (3 bytes per instruction, little-endian).
        """

    def memroyContentIter(self) -> Iterator[bytes]:
        """
        Lazy iterator of the 769-byte memory packets of the last compile.

        Each packet is the start byte 0 and 256 instructions (768 bytes), the last one filled with zeros; an empty table gives none.

        Returns:
            An iterator of bytes objects of 769 bytes.
        """

    def getRegistryContent(self) -> bytes:
        """
        The 86-byte registry packet as reg() and reg_without_compile() wrote it; the builder is all zero afterwards.
        """
