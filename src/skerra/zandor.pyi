from src.infrastructure.ZelkLogHandlers import getLogger as getLogger
from src.skerra.skerra import Skerra as Skerra
from src.sram.sram import Sram as Sram


OP_IDLE: int = 0

OP_END: int = 15

OP_FIBER: int = 3

OP_NOP: int = 5

OP_TRIG: int = 2

OP_JUMP: int = 13

class Zandor:
    def __init__(self, sram: object | None, **kwargs) -> None: ...

    def init(self) -> None: ...

    def addOpt(self, opCode: object | None, *args) -> None: ...

    def addWave(self, wave_name: object | None) -> None: ...

    def compile(self) -> object: ...

    @property
    def _sram(self) -> object: ...

    @_sram.setter
    def _sram(self, value: object | None) -> None: ...

    @property
    def _sramAddressList(self) -> object: ...

    @_sramAddressList.setter
    def _sramAddressList(self, value: object | None) -> None: ...

    @property
    def logger(self) -> object: ...

    @logger.setter
    def logger(self, value: object | None) -> None: ...

    @property
    def _optTable(self) -> object: ...

    @_optTable.setter
    def _optTable(self, value: object | None) -> None: ...

    @property
    def _optAddress(self) -> object: ...

    @_optAddress.setter
    def _optAddress(self, value: object | None) -> None: ...
