import logging

from src.sram.cindral import cindral as cindral
from src.wave.fandrow import Fandrow as Fandrow
from src.wave.lorrim import Lorrim as Lorrim
from src.wave.plimsk import Plimsk as Plimsk
from src.wave.sevrin import Sevrin as Sevrin
from src.wave.waver import Waver as Waver


LOGGER: logging.Logger = ...

BITWIDTH: int = 32

class Sram:
    """AWG波形存储(sram)镜像"""

    def __init__(self, samplerate: object | None = 2000000000.0, clock: object | None = 4e-09, **kwargs) -> None: ...

    def reset(self) -> None:
        """清空当前sram设置"""

    def addWave(self, waver: object | None, cycle: object | None, appendBlank: object | None = True, **kwargs) -> None:
        """添加一个波形片段"""

    def appendBlank(self, waver: object | None, blank_length: object | None = 2, value: object | None = None) -> None:
        """在波形片段之后添加空白片段"""

    def set_marker_setttings(self, marker_settings: object | None) -> None:
        """
        更新makrer设置

        marker_settings: {跳转表条目: {"sram_address": sram地址, "marker": 0或1}}
        """

    def getSramContent(self, pkt_size: object | None = 1024) -> bytes: ...

    def writeSram(self, filename: object | None) -> None: ...

    def parseSram(self, filename: object | None) -> object: ...

    def getSramTable(self) -> list: ...

    def getSramAddressList(self) -> dict: ...

    def printSramTable(self, f: object | None = ...) -> None: ...

    def _sram_content_combine_with_marker(self, content: bytes) -> bytes: ...

    @property
    def currentAddress(self) -> object: ...

    @currentAddress.setter
    def currentAddress(self, value: object | None) -> None: ...

    @property
    def wavelist(self) -> object: ...

    @wavelist.setter
    def wavelist(self, value: object | None) -> None: ...

    @property
    def samplerate(self) -> object: ...

    @samplerate.setter
    def samplerate(self, value: object | None) -> None: ...

    @property
    def clock(self) -> object: ...

    @clock.setter
    def clock(self, value: object | None) -> None: ...

    @property
    def logger(self) -> object: ...

    @logger.setter
    def logger(self, value: object | None) -> None: ...

    @property
    def _marker_settings(self) -> object: ...

    @_marker_settings.setter
    def _marker_settings(self, value: object | None) -> None: ...

    BaseAddress: int = 64
