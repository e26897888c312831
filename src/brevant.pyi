import logging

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
    """A method that runs only for valid channel numbers."""

    def __call__(self, *args, **kwargs) -> None: ...

    def __get__(self, instance: object | None, owner: object | None = None) -> object: ...

def channel_check(func_name: object | None, total_count: object | None, ch: object | None) -> tuple:
    """
    (valid, invalid_msg): whether ch, one channel number or a list or array of them, lies in 1..total_count
    """

def channel_check_wrapper(arg_index: object | None = 1) -> object:
    """
    A decorator: the method runs only when its positional argument at arg_index holds valid channels
    """

class Brevant:
    """四通道AWG板卡的操作表驱动, 通道号1-4"""

    def __init__(self, amp_trans_factor: object | None = 2.355072463768116e-05, *args, **kwargs) -> None: ...

    def connect(self, host: object | None, try_readback: object | None = True, retry: object | None = 3, *args) -> None: ...

    def disconnect(self, *args) -> None: ...

    def initDAC(self) -> None: ...

    def setRunMode(self, mode: object | None = 3, channel: object | None = 0) -> None:
        """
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

    def setCount(self, n: object | None, channel: object | None = 0) -> None: ...

    start: ChannelChecked = ...

    stop: ChannelChecked = ...

    def _Brevant__trans_waver(self, wave: object | None) -> object: ...

    def _Brevant__compile(self, ch: object | None) -> object: ...

    def _Brevant__flushSram(self, ch: object | None) -> None: ...

    def _Brevant__flushOptTable(self, ch: object | None, optTable: object | None) -> None: ...

    def _Brevant__reg(self, ch: object | None) -> None: ...

    @property
    def amp_trans_factor(self) -> object: ...

    @amp_trans_factor.setter
    def amp_trans_factor(self, value: object | None) -> None: ...

    @property
    def waves(self) -> object: ...

    @waves.setter
    def waves(self, value: object | None) -> None: ...

    @property
    def srmaers(self) -> object: ...

    @srmaers.setter
    def srmaers(self, value: object | None) -> None: ...

    @property
    def delays(self) -> object: ...

    @delays.setter
    def delays(self, value: object | None) -> None: ...

    @property
    def run_counts(self) -> object: ...

    @run_counts.setter
    def run_counts(self, value: object | None) -> None: ...

    @property
    def run_modes(self) -> object: ...

    @run_modes.setter
    def run_modes(self, value: object | None) -> None: ...

    @property
    def kwargs(self) -> object: ...

    @kwargs.setter
    def kwargs(self, value: object | None) -> None: ...

    @property
    def log_level(self) -> object: ...

    @log_level.setter
    def log_level(self, value: object | None) -> None: ...

    @property
    def logger(self) -> object: ...

    @logger.setter
    def logger(self, value: object | None) -> None: ...

    @property
    def host(self) -> object: ...

    @host.setter
    def host(self, value: object | None) -> None: ...

    @property
    def handle(self) -> object: ...

    @handle.setter
    def handle(self, value: object | None) -> None: ...

    TOTAL_CHANNEL: int = 4

    MAX_AMP: int = 690

    SRATE: float = 2000000000.0
