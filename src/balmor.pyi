"""
The facade of one AWG board: Balmor.

Sample arrays (nominally -1 to 1) or waveforms and a segment description become an SRAM image and a
jump table, downloaded channel by channel with amplitude, offset, DDS table and run command. Also:
zero-run compression, single-waveform download and playback, per-channel amplitude, offset, output
and keep mode, IIR and FIR filters, access by property name and generated waveforms.
"""

from collections.abc import Iterable, Sequence
from typing import Any

import numpy

from src.awg import parameter as parameter
from src.awg.tessik import Tessik as Tessik
from src.infrastructure.ZelkLogHandlers import getLogger as getLogger
from src.infrastructure.config import (
    QueryHostDelay as QueryHostDelay
)
from src.skerra import common as OptCommon
from src.skerra.compiler import Compiler as Compiler
from src.skerra.zandor import Zandor as Zandor
from src.sram.sram import Sram as Sram
import src.wave.sevrin
from src.wave.sevrin import Sevrin as Sevrin


INFO: int = 20

WARNING: int = 30

ERROR: int = 40

class Balmor:
    """
    The script-facing facade of one AWG board (its Tessik board object is `handle`).

    Channels are 0-based (`c_index`, `channel`) unless a method says they are channel numbers from 1
    (`ch`, `flash_wave`). The per-channel lists remember what the script set through the facade.

    一块AWG板卡的驱动
    """

    def __init__(self, host: str, **kwargs) -> None:
        """
        Builds the facade and its board object for the board named `host`.

        Args:
            host: the board's name in the configuration.
            **kwargs: board options: `log_level` (numeric logging level of the facade's logger, default 40,
                ERROR; below 30 a run prints its SRAM and jump tables), `netif`, `netif_ip` and whatever the
                board class Tessik takes. A `logger` among them is replaced by the facade's logger, named
                after the board.

        Raises:
            ValueError: when the logger factory makes no logger for `host` and that logger has no handlers;
                when `host` is not a board of the configuration; for a configuration value that cannot be
                right, named with its key (see Orrund).
        """

    def open(self, try_readback: bool = True, retry: int = 3) -> None:
        """
        Opens the board and, when asked, checks that it answers a readback.

        Args:
            try_readback: whether to perform the readback handshake.
            retry: readback attempts (each waits up to 1 s); with 0 or less none is made and the handshake
                fails.

        Raises:
            ConnectionError: "无法连接至设备, 驱动程序关闭" when no attempt got a reply. The facade is closed
                first.
        """

    def close(self) -> None:
        """
        Resets every channel (0 to n_channels - 1) and closes the board's transport.

        Raises:
            OSError: EBADF when the board is closed already: after a close, and after an open that failed
                its handshake, since that open closes the board. Nothing is sent.
        """

    def readback(self) -> dict[str, Any] | None:
        """
        Asks the board for its readback (channel 0, waiting up to 1 s).

        Returns:
            the dictionary of named readback fields, or None when the board did not answer.
        """

    def help(self) -> str:
        """
        The help text of the board's run command parameters (mode, loop count, trigger address, delays,
        keep mode, marker, ping-pong), in Chinese.

        Returns:
            the same 32-line text on every call.
        """

    def write(self, name: str, value: Any, **kw) -> None:
        """
        Sets a property of one channel by name.

        Args:
            name: "Waveform" (a sample array, -1 to 1: stored, downloaded and played at once), "Amplitude"
                (fraction of full scale, 0 to 1), "Offset" (fraction of full scale, -1 to 1), "Output"
                (True switches the channel on, False off) or "IIR" (IIR sections as set_iir takes them).
                Another name logs a warning and writes nothing.
            value: the property's value.
            **kw: `ch`, the channel number from 1 (default 1); other keywords are ignored.

        Raises:
            IndexError: when `ch` names no channel of the board.
            ValueError: when `ch` is below 1.
        """

    def read(self, name: str, **kw) -> Any:
        """
        The stored value of a property of one channel.

        Args:
            name: "Waveform" (the float samples last set, or None), "Amplitude", "Offset" or "Output".
                Another name logs a warning and answers None.
            **kw: `ch`, the channel number from 1 (default 1); other keywords are ignored.

        Returns:
            the value the script last set through the facade (never read from the board).

        Raises:
            IndexError: when `ch` names no channel of the board.
            ValueError: when `ch` is below 1.
        """

    def set_iir(self, value: Iterable[Sequence[Sequence[float]]], c_index: int) -> None:
        """
        Loads IIR sections on one channel, as filters 1, 2, ... in order.

        Every section is read before the first one is sent, so a malformed list loads nothing.

        Args:
            value: up to 10 sections, each a pair (b, a) of numerator and denominator: the board gets
                b0 = b[0], b1 = b[1] and a1 = -a[1] (a[0], normally 1, is not read).
            c_index: the 0-based channel (0 to 3: the IIR command has no room for more).

        Raises:
            ValueError: for more than 10 sections; for a channel or coefficient the board refuses.
            TypeError, IndexError: for a section that is not a pair of two-element sequences of numbers.
        """

    def set_fir(self, value: numpy.ndarray, c_index: int) -> None:
        """
        Loads the FIR taps of one channel.

        Args:
            value: up to 65 taps, passed on to the board unchanged (it pads and scales them).
            c_index: the 0-based channel, exactly an int.

        Raises:
            ValueError, TypeError: as the board refuses the taps or the channel.
        """

    def set_envelope(self, envelope: float | numpy.ndarray, duration: float, phase: float = 0, freq: float = 1e9, *args, **kwargs) -> None:
        """
        Plays a sine carrier under an envelope, through `run`.

        The samples are envelope * sin(2 pi freq t + phase) on n = int(srate * duration) times
        t = k * duration / n (k = 0 ... n - 1).

        Args:
            envelope: a number, or an array of n samples.
            duration: the waveform's length in s.
            phase: the carrier's phase in rad.
            freq: the carrier's frequency in Hz.
            *args, **kwargs: passed on to `run` (the generated array goes as `wave`).

        Raises:
            ValueError: when n would be negative.
            TypeError: when `wave` is among the keywords.
        """

    def split(self, wave: numpy.ndarray) -> list[tuple[int, tuple[int, int]]]:
        """
        Cuts a waveform at its long zero runs.

        A zero run counts when it is at least `continuous_zeros_pts` samples long. Sends nothing.

        Args:
            wave: a one-dimensional array of samples.

        Returns:
            the segments in order, each (flag, (start, end)) in samples, end exclusive: flag 1 for a part to
            store and play, 0 for a zero run (the last one may end past the wave).

        Raises:
            ValueError: when `continuous_zeros_pts` is not a whole number of at least 1.
            TypeError: for a value without length.
        """

    def set_waver_compressed(self, wave: numpy.ndarray, channel: int = 0, run_mode: int = 3, startdelay: int = 0, jt_cycles: int = 0) -> None:
        """
        Downloads a waveform with its long zero runs turned into idle entries, and starts it.

        The parts that hold samples go into a new SRAM image; every zero run except a trailing one becomes
        an idle entry of the jump table of count (run length - 1) // 32, on every generation. A waveform of zeros only is
        played as 320 zeros through `set_waver`.

        Args:
            wave: a one-dimensional array of samples, -1 to 1.
            channel: the 0-based channel, exactly an int.
            run_mode: the run command's mode: 0 pass the daisy-chain signal on without running, 1 run as
                master, 2 test mode, 3 run as slave.
            startdelay: the run command's start delay after the trigger, 0 or more.
            jt_cycles: passes through the jump table (0: without end), 0 or more.

        Raises:
            TypeError: when an int argument is not exactly an int.
            ValueError: for a negative `jt_cycles`, `startdelay` or channel; a channel the board refuses.
            RuntimeError: when a download failed (nothing further is sent).
        """

    def waveform(self, waveform: str, key: str = 'wave', *args, **kwargs) -> None:
        """
        Runs a script text in this module's namespace and plays what it leaves under `key`, through `run`.

        The text is executed as it stands (the caller's own code); every name it assigns stays in the
        module's namespace.

        Args:
            waveform: the script text.
            key: the name under which the script leaves the samples.
            *args, **kwargs: passed on to `run` (the samples go as `wave`).

        Raises:
            TypeError: when `waveform` or `key` is not exactly a str; `wave` is among the keywords.
        """

    def run(self, wave: numpy.ndarray | src.wave.sevrin.Sevrin | list | None = None, execute: bool = True, jt_settings: dict[str, dict[str, Any]] | None = None, channel: int | Iterable[int] | None = None, amplitude: float | None = None, offset: float | None = None, rfsoc_flag: int | None = None, jt_cycles: int = 0, run_mode: int = 3, wave_cycles: int = 1, ping_pong: int | None = None, keep_mode: int = 0, transparent: bool = False, startdelay: int = 0, readback: bool = False, *args, **kwargs) -> dict[str, Any] | None:
        """
        Lays waveforms out in a new SRAM image, compiles a segment description into a jump table and
        plays both on the channels.

        Each served channel gets, in order: the amplitude and the offset command, and with `execute` the
        SRAM image, the jump table (in the half `ping_pong` selects), the DDS table and the run command.
        The run's compiler stays as `compiler` (see `set_skerra`).

        Args:
            wave: a list of sample arrays and waveforms (Sevrin), one array or waveform, or None for 32
                zero samples. Samples are nominally -1 to 1. Arrays become waveforms named "wave" + their
                1-based list position; an unsupported list item is reported on standard output and skipped.
            execute: whether to download and start; when false only amplitude and offset are sent.
            jt_settings: the segment description (segment key -> record, see docs/segments.md), copied
                at the top level; None plays "wave1" `wave_cycles` times.
            channel: 0-based channel, or an iterable of channels served in its order; None serves all.
            amplitude: fraction of full scale, 0 to 1, for every channel; None means 1.
            offset: fraction of full scale, -1 to 1, for every channel; None means 0.
            rfsoc_flag: the RFSoC flag of the waveforms the run makes; None means 1 on "v5" boards.
            jt_cycles: passes through the jump table (0: without end), 0 or more.
            run_mode: 0 pass the daisy-chain signal on without running, 1 run as master, 2 test mode,
                3 run as slave.
            wave_cycles: the count of the default description's one segment.
            ping_pong: the memory half the downloads write, 0 (ping) or 1 (pong); None means 0.
            keep_mode: the output after the jump table ends: 0 the last sample, 1 the first, 2 zero.
            transparent: whether to switch relay mode on for the run.
            startdelay: the run command's start delay after the trigger, 0 or more.
            readback: perform only a readback and return it.
            *args, **kwargs: accepted and ignored.

        Returns:
            None; with `readback`, the readback dictionary or None when the board did not answer.

        Raises:
            TypeError: when `jt_cycles`, `run_mode`, `wave_cycles`, `keep_mode` or `startdelay` is not
                exactly an int; `ping_pong` neither an int nor None.
            AssertionError: for `run_mode` outside 0-3; `keep_mode` outside 0-2.
            ValueError: for a negative `jt_cycles` or `startdelay`; a negative channel.
            IndexError: for a channel the board does not have (before anything is sent).
            RuntimeError: when a download failed. The channel gets no run command and later channels
                nothing. Relay mode the run switched on is switched off again on any failure.
        """

    def set_skerra(self, jt_settings: dict[str, dict[str, Any]], channel: int | Iterable[int] | None = None, ping_pong: int | None = None) -> None:
        """
        Compiles a new segment description over the last run's SRAM layout and downloads only the jump
        table.

        Args:
            jt_settings: the segment description (segment key -> record), exactly a dict; the compiler
                writes its bookkeeping into the records.
            channel: 0-based channel, or an iterable of channels; None serves all.
            ping_pong: the memory half to write, 0 (ping) or 1 (pong); None means 0.

        Raises:
            TypeError: when `jt_settings` is not exactly a dict.
            AttributeError: when no run has made a compiler yet.
            RuntimeError: when a download failed.
        """

    def set_waver(self, wave: numpy.ndarray, c_index: int) -> None:
        """
        Gives a channel its waveform, downloads it with a one-segment jump table and plays it without
        end.

        Args:
            wave: a one-dimensional sample array, -1 to 1; the channel's waveform is made on first use
                and its samples replaced afterwards.
            c_index: the 0-based channel, exactly an int.

        Raises:
            TypeError: when `c_index` is not exactly an int.
            ValueError: for a negative channel.
            IndexError: for a channel the board does not have.
            RuntimeError: when a download failed.
        """

    def flash_all(self, mode: int = 2) -> None:
        """
        Downloads and starts every channel's stored waveform (flash_wave for channels 1 to n_channels).

        Args:
            mode: 1 plays once, 2 without end; another value downloads and logs a warning.
        """

    def flash_wave(self, channel: int, mode: int = 2) -> None:
        """
        Downloads a channel's stored waveform with a one-segment jump table and starts it.

        A channel without a waveform logs a warning and gets nothing.

        Args:
            channel: the channel number, from 1.
            mode: 1 plays once, 2 without end; another value downloads and logs a warning instead of starting.

        Raises:
            ValueError: for a channel number below 1.
            IndexError: for a channel the board does not have.
            RuntimeError: when a download failed.
        """

    def set_amplitude(self, value: float, c_index: int) -> None:
        """
        Sends a channel's amplitude and stores it in `amplitudes`.

        Args:
            value: fraction of full scale, 0 to 1 (clamped; sent as int(value * 32768)).
            c_index: the 0-based channel.

        Raises:
            TypeError: when `value` is no real number.
            ValueError: for a channel the board does not have.
        """

    def set_offset(self, value: float, c_index: int) -> None:
        """
        Sends a channel's offset and stores it in `offsets`.

        Args:
            value: fraction of full scale, -1 to 1 (clamped; sent as int(value * 32768)).
            c_index: the 0-based channel.

        Raises:
            TypeError: when `value` is no real number.
            ValueError: for a channel the board does not have.
        """

    def set_output(self, value: bool, c_index: int) -> None:
        """
        Switches a channel's output on (plays it without end) or off, when the switch changes.

        Args:
            value: True for on, False for off (taken by its truth).
            c_index: the 0-based channel.

        Raises:
            ValueError: for a negative channel.
            IndexError: for a channel the board does not have.
        """

    def set_keep_mode(self, keep_mode: int, c_index: int) -> None:
        """
        Stores a channel's keep mode for its later run commands; nothing is sent.

        Args:
            keep_mode: the output after the jump table ends: 0 the last sample, 1 the first, 2 zero.
            c_index: the 0-based channel.

        Raises:
            ValueError: for a negative channel.
            IndexError: for a channel the board does not have.
        """

    def amplitudePercent2DoubleBytes(self, value: float) -> int:
        """
        An amplitude as the board's code.

        Args:
            value: fraction of full scale, nominally 0 to 1.

        Returns:
            int(value * 32768), clamped to 0 ... 32768.

        Raises:
            TypeError: when `value` is no real number.
            ValueError: for NaN.
            OverflowError: for an infinite value.
        """

    def offsetPercent2DoubleBytes(self, value: float) -> int:
        """
        An offset as the board's code.

        Args:
            value: fraction of full scale, nominally -1 to 1.

        Returns:
            int(value * 32768), clamped to -32768 ... 32767.

        Raises:
            TypeError: when `value` is no real number.
            ValueError: for NaN.
            OverflowError: for an infinite value.
        """

    def amplitudeVppToInt(self, value: float) -> int:
        """
        deprecated in 1.8.7
        A peak-to-peak voltage as the board's amplitude code: 2 * max_v V (0.816 V) is full scale, 32768.

        Args:
            value: peak-to-peak amplitude in V, clamped to 0 ... 2 * max_v.

        Returns:
            the code, 0 to 32768.

        峰峰值电压(V)转换为幅度值, 0.816V对应满幅32768
        """

    def offsetVToInt(self, value: float) -> int:
        """
        deprecated in 1.8.7
        An offset voltage as the board's offset code: +-max_v V give 32767 and -32768.

        Args:
            value: offset in V, clamped to -max_v ... max_v.

        Returns:
            the code, -32768 to 32767.

        偏置电压(V)转换为偏置值, ±max_v对应32767与-32768
        """

    def trig(self, ch: int = 1, trig_adr: str | int | bytes | None = None, start_delay: int = 0, cycles: int = 1, cycle_delay: int = 0, keep_mode: int = 0) -> None:
        """
        Sends a channel's run command as master (mode 1): it runs the SRAM and emits the daisy-chain
        signal.

        Args:
            ch: the channel number, from 1.
            trig_adr: the trigger address: hex text ("000000" to "ffffff"), an int or 3 bytes; None for
                the board's default.
            start_delay: periods to wait after the trigger before the waveform starts, 0 or more.
            cycles: passes through the waveform: 0 without end, else that many.
            cycle_delay: periods to wait between two passes, 0 or more.
            keep_mode: the output after the end: 0 the last sample, 1 the first, 2 zero.

        Raises:
            ValueError: a channel the board does not have; a value out of its range (Tessik.reg).
            AssertionError: start_delay, cycles or cycle_delay not exactly an int.
            TypeError: a trigger address of another kind.
        """

    def play(self, ch: int, trig_adr: str | int | bytes | None = None, start_delay: int = 0, cycles: int = 1, cycle_delay: int = 0, keep_mode: int = 0) -> None:
        """
        Sends a channel's run command as slave (mode 3): it runs the SRAM when the daisy-chain signal
        arrives.

        Args:
            ch: the channel number, from 1.
            trig_adr: the trigger address: hex text ("000000" to "ffffff"), an int or 3 bytes; None for
                the board's default.
            start_delay: periods to wait after the trigger before the waveform starts, 0 or more.
            cycles: passes through the waveform: 0 without end, else that many.
            cycle_delay: periods to wait between two passes, 0 or more.
            keep_mode: the output after the end: 0 the last sample, 1 the first, 2 zero.

        Raises:
            ValueError: a channel the board does not have; a value out of its range (Tessik.reg).
            AssertionError: start_delay, cycles or cycle_delay not exactly an int.
            TypeError: a trigger address of another kind.
        """

    @property
    def host(self) -> object:
        """The board's name in the configuration (str)."""

    @host.setter
    def host(self, value: object | None) -> None: ...

    @property
    def log_level(self) -> object:
        """The facade's numeric logging level; below 30 runs print their tables."""

    @log_level.setter
    def log_level(self, value: object | None) -> None: ...

    @property
    def logger(self) -> object:
        """The facade's logger, shared with the board."""

    @logger.setter
    def logger(self, value: object | None) -> None: ...

    @property
    def handle(self) -> object:
        """The board object (Tessik) the facade drives."""

    @handle.setter
    def handle(self, value: object | None) -> None: ...

    @property
    def version(self) -> object:
        """The board's firmware generation (str, "v5" for RFSoC boards)."""

    @version.setter
    def version(self, value: object | None) -> None: ...

    @property
    def srate(self) -> object:
        """The board's sample rate in samples per second."""

    @srate.setter
    def srate(self, value: object | None) -> None: ...

    @property
    def clock(self) -> object:
        """The fabric clock period in s (one SRAM address)."""

    @clock.setter
    def clock(self, value: object | None) -> None: ...

    @property
    def n_channels(self) -> object:
        """The number of DAC channels (int)."""

    @n_channels.setter
    def n_channels(self, value: object | None) -> None: ...

    @property
    def max_v(self) -> object:
        """
        The largest offset voltage in V, half the full peak-to-peak amplitude (0.408).
        """

    @max_v.setter
    def max_v(self, value: object | None) -> None: ...

    @property
    def waves(self) -> object:
        """Per channel: the waveform (Sevrin) set_waver gave it, or None."""

    @waves.setter
    def waves(self, value: object | None) -> None: ...

    @property
    def amplitudes(self) -> object:
        """
        Per channel: the amplitude last set (set_amplitude, run, write), as given: a fraction of full
        scale, 0 to 1. Until one is set it holds 0.816, the full-scale peak-to-peak voltage in V
        (2 * max_v), which is no fraction.
        """

    @amplitudes.setter
    def amplitudes(self, value: object | None) -> None: ...

    @property
    def offsets(self) -> object:
        """Per channel: the offset last set, fraction of full scale."""

    @offsets.setter
    def offsets(self, value: object | None) -> None: ...

    @property
    def outputs(self) -> object:
        """Per channel: the output switch last set."""

    @outputs.setter
    def outputs(self, value: object | None) -> None: ...

    @property
    def keep_mode(self) -> object:
        """Per channel: the keep mode (0 last sample, 1 first sample, 2 zero)."""

    @keep_mode.setter
    def keep_mode(self, value: object | None) -> None: ...

    @property
    def compiler(self) -> object:
        """The Compiler of the last run (None before it), used by set_skerra."""

    @compiler.setter
    def compiler(self, value: object | None) -> None: ...

    @property
    def TOTAL_CHANNEL(self) -> object:
        """The number of DAC channels, as n_channels."""

    @TOTAL_CHANNEL.setter
    def TOTAL_CHANNEL(self, value: object | None) -> None: ...

    @property
    def continuous_zeros_thrd(self) -> object:
        """The shortest zero run worth compressing, in s."""

    @continuous_zeros_thrd.setter
    def continuous_zeros_thrd(self, value: object | None) -> None: ...

    @property
    def continuous_zeros_pts(self) -> object:
        """The shortest zero run worth compressing, in samples (split reads it)."""

    @continuous_zeros_pts.setter
    def continuous_zeros_pts(self, value: object | None) -> None: ...

    @property
    def bitwidths(self) -> object:
        """32; read by no operation."""

    @bitwidths.setter
    def bitwidths(self, value: object | None) -> None: ...

    @property
    def bitsteps(self) -> object:
        """16000; read by no operation."""

    @bitsteps.setter
    def bitsteps(self, value: object | None) -> None: ...

    MAX_AMP: int = 690

    SRATE: float = 2000000000.0
