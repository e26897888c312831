"""
The operation-table facade of one four-channel AWG board: Brevant.

Each channel (1 to 4) keeps its own waveform segments, SRAM image, trigger delays, run mode and play
count; a channel's program (idle entries of 4 ns ticks before each segment) is downloaded once its
image and its delays are both there. channel_check and channel_check_wrapper guard the channel
arguments of the facade's methods.
"""

from collections.abc import Callable
import logging

import numpy

from src.awg import parameter as parameter
from src.awg.tessik import Tessik as Tessik
from src.infrastructure.ZelkLogHandlers import getLogger as getLogger
from src.infrastructure.config import (
    QueryHostDelay as QueryHostDelay
)
from src.skerra import common as OptCommon
from src.skerra.zandor import Zandor as Zandor
from src.sram.sram import Sram as Sram
from src.wave.sevrin import Sevrin as Sevrin


LOGGER: logging.Logger = ...

class ChannelChecked:
    """
    A method that runs only for valid channel numbers (see channel_check_wrapper); it binds to an
    instance like a function.
    """

    def __call__(self, *args, **kwargs) -> None: ...

    def __get__(self, instance: object | None, owner: object | None = None) -> object: ...

def channel_check(func_name: str, total_count: int, ch: int | list[int] | numpy.ndarray) -> tuple[bool, str]:
    """
    Judges a channel argument against the channels 1 to total_count.

    Args:
        func_name: the method's name, put first in the message.
        total_count: the highest valid channel number.
        ch: one channel number (int, bool, numpy int32 or uint32), or a list or numpy array of them.

    Returns:
        (valid, invalid_msg): whether every channel lies in 1 to total_count, and the message that
        refuses the argument (for an out-of-range value, or for an argument of another type).

    Raises:
        TypeError: for list elements that do not compare with numbers.
    """

def channel_check_wrapper(arg_index: int = 1) -> Callable[[Callable], ChannelChecked]:
    """
    A decorator: the method runs only when its channel argument holds valid channels.

    The channel is the positional argument at `arg_index` (the instance counts as 0); a refused
    channel is logged at info level on the instance's logger and the method is not called. The
    replacement returns None and carries the method's name and documentation.

    Args:
        arg_index: the position of the channel argument.

    Returns:
        the decorator, which turns a method into its checked replacement (a ChannelChecked).

    Raises:
        IndexError: (from the replacement) when the channel is not given by position.
    """

class Brevant:
    """
    The operation-table facade of a four-channel AWG board; channels are numbered 1 to 4.

    Methods that take a channel log a channel outside 1 to TOTAL_CHANNEL, or one that is neither an int
    (a numpy int32 or uint32 too) nor, where several are taken, a list or numpy array, at info level and do
    nothing.

    四通道AWG板卡的操作表驱动, 通道号1-4
    """

    def __init__(self, amp_trans_factor: float = 2.355072463768116e-05, *args, **kwargs) -> None:
        """
        Makes the facade, not yet connected to a board.

        Args:
            amp_trans_factor: the factor that turns the script's amplitudes (samples and offsets) into the
                normalised range -1 to 1; converted to float.
            *args: accepted and ignored.
            **kwargs: options kept as `kwargs` and given to the board, the SRAM images and the programs
                (for example `log_level`, default "INFO", `netif`, `netif_ip`, `samplerate`, `clock`).

        Raises:
            TypeError: when `amp_trans_factor` has no float value.
        """

    def connect(self, host: str, try_readback: bool = True, retry: int = 3, *args) -> None:
        """
        Builds the board object for `host`, opens it and, when asked, checks that it answers a readback.

        A board the facade held before is closed first.

        Args:
            host: the board's name in the configuration.
            try_readback: whether to perform the readback handshake.
            retry: readback attempts (each waits up to 1 s).
            *args: accepted and ignored.

        Raises:
            TypeError: when `host` is not a str.
            ValueError: when the logger factory makes no logger for `host` and that logger has no handlers.
            ConnectionError: "无法连接至设备, 驱动程序关闭" when no attempt got a reply. The board is closed.
        """

    def disconnect(self, *args) -> None:
        """
        Stops channels 1 to TOTAL_CHANNEL and closes the board.

        Args:
            *args: accepted and ignored.

        Raises:
            AttributeError: when the facade was never connected.
        """

    def initDAC(self) -> None:
        """
        Puts every channel back to its starting state: the stored waveforms, images and delays cleared,
        play count 1, run mode 2; then resets each board channel and sets its offset to 0.

        At the first channel that fails the remaining channels are left as they are; a connected facade
        logs the failure as a warning, one not yet connected stays silent.
        """

    def setRunMode(self, mode: int = 3, channel: int = 0) -> None:
        """
        Records the run mode of one channel, or of every channel for channel 0; start sends it.

        Args:
            mode: 0 no output, 1 continuous (plays the play count without trigger), 2 triggered (the
                default: plays the play count per trigger), 3 endless loop, 4 endless triggered, 5 endless
                waveform loop for tests. Another mode is logged and recorded.
            channel: the channel number 1 to 4, or 0 for every channel.

        Raises:
            TypeError: when `mode` is not exactly an int.

        设置通道的运行模式(channel为0时设置全部通道)
        :param mode: int
            0: 不输出
            1: 连续模式
            2: 触发模式(默认模式)
            3: 无限循环模式
            4: 无限触发模式
            5: 波形无限循环测试模式
        :param channel: int, 1-4, 0为全部通道
        """

    write_offset: ChannelChecked = ...

    write_wave: ChannelChecked = ...

    setTriggerDelays: ChannelChecked = ...

    def setCount(self, n: int, channel: int = 0) -> None:
        """
        Records the play count of one channel, or of every channel for channel 0.

        Args:
            n: the play count of run modes 1 and 2, 1 to 65535 (another count is logged and recorded).
            channel: the channel number 1 to 4, or 0 for every channel.

        Raises:
            TypeError: when `n` is not exactly an int.
        """

    start: ChannelChecked = ...

    stop: ChannelChecked = ...

    def _Brevant__trans_waver(self, wave: object | None) -> object: ...

    def _Brevant__compile(self, ch: object | None) -> object: ...

    def _Brevant__flushSram(self, ch: object | None) -> None: ...

    def _Brevant__flushOptTable(self, ch: object | None, optTable: object | None) -> None: ...

    def _Brevant__reg(self, ch: object | None) -> None: ...

    @property
    def amp_trans_factor(self) -> object:
        """
        The factor from the script's amplitudes to the normalised range -1 to 1 (float).
        """

    @amp_trans_factor.setter
    def amp_trans_factor(self, value: object | None) -> None: ...

    @property
    def waves(self) -> object:
        """
        Per channel (index = channel - 1): the waveform segments last written, or None.
        """

    @waves.setter
    def waves(self, value: object | None) -> None: ...

    @property
    def srmaers(self) -> object:
        """Per channel: the SRAM image (Sram) last built, or None."""

    @srmaers.setter
    def srmaers(self, value: object | None) -> None: ...

    @property
    def delays(self) -> object:
        """Per channel: the trigger delays in ns (int64 array), or None."""

    @delays.setter
    def delays(self, value: object | None) -> None: ...

    @property
    def run_counts(self) -> object:
        """Per channel: the play count (int, 1 to start with)."""

    @run_counts.setter
    def run_counts(self, value: object | None) -> None: ...

    @property
    def run_modes(self) -> object:
        """Per channel: the run mode 0-5 (2, triggered, to start with)."""

    @run_modes.setter
    def run_modes(self, value: object | None) -> None: ...

    @property
    def kwargs(self) -> object:
        """
        The options given to the board, the SRAM images and the programs (dict).
        """

    @kwargs.setter
    def kwargs(self, value: object | None) -> None: ...

    @property
    def log_level(self) -> object:
        """The level of the facade's logger (option log_level, default "INFO")."""

    @log_level.setter
    def log_level(self, value: object | None) -> None: ...

    @property
    def logger(self) -> object:
        """The facade's logger: "temp" until connect, then named after the board."""

    @logger.setter
    def logger(self, value: object | None) -> None: ...

    @property
    def host(self) -> object:
        """The board's name in the configuration (str); set by connect."""

    @host.setter
    def host(self, value: object | None) -> None: ...

    @property
    def handle(self) -> object:
        """The board object (Tessik); set by connect."""

    @handle.setter
    def handle(self, value: object | None) -> None: ...

    TOTAL_CHANNEL: int = 4

    MAX_AMP: int = 690

    SRATE: float = 2000000000.0
