from src.skerra.skerra import Skerra as Skerra
from src.sram.sram import Sram as Sram


DELAY: int = 0

IDLE: int = 1

FIBER: int = 2

END: int = 3

JUMP: int = 4

TRIG: int = 5

REPLAY_LIMIT: int = 10000000

class simulator:
    def __init__(self, sramFile: object | None, skerraFile: object | None) -> None: ...

    def run(self) -> tuple: ...

    def _getTicks(self, startAddress: object | None, endAddress: object | None) -> list: ...

    @staticmethod
    def decode(opt: object | None) -> tuple: ...

    def reg(self, mode: object | None = 1, numCycle: object | None = 1, numDelay: object | None = 0, jIndex: object | None = 0, sramAdrTrig: object | None = -1, startDelay: object | None = 0) -> None: ...

    def _loadSramTable(self, sramDataFile: object | None) -> None: ...

    def preview(self, annotate: object | None = False) -> None: ...

    @property
    def sramTable(self) -> object: ...

    @property
    def sram(self) -> object: ...

    @sram.setter
    def sram(self, value: object | None) -> None: ...

    @property
    def skerra(self) -> object: ...

    @skerra.setter
    def skerra(self, value: object | None) -> None: ...

    @property
    def counters_max(self) -> object: ...

    @counters_max.setter
    def counters_max(self, value: object | None) -> None: ...

    @property
    def counters(self) -> object: ...

    @counters.setter
    def counters(self, value: object | None) -> None: ...

    @property
    def sramPointer(self) -> object: ...

    @sramPointer.setter
    def sramPointer(self, value: object | None) -> None: ...

    @property
    def jumpEntry(self) -> object: ...

    @jumpEntry.setter
    def jumpEntry(self, value: object | None) -> None: ...

    @property
    def timer(self) -> object: ...

    @timer.setter
    def timer(self, value: object | None) -> None: ...

    @property
    def mode(self) -> object: ...

    @mode.setter
    def mode(self, value: object | None) -> None: ...

    @property
    def numCycle(self) -> object: ...

    @numCycle.setter
    def numCycle(self, value: object | None) -> None: ...

    @property
    def numDelay(self) -> object: ...

    @numDelay.setter
    def numDelay(self, value: object | None) -> None: ...

    @property
    def jIndex(self) -> object: ...

    @jIndex.setter
    def jIndex(self, value: object | None) -> None: ...

    @property
    def sramAdrTrig(self) -> object: ...

    @sramAdrTrig.setter
    def sramAdrTrig(self, value: object | None) -> None: ...

    @property
    def startDelay(self) -> object: ...

    @startDelay.setter
    def startDelay(self, value: object | None) -> None: ...
