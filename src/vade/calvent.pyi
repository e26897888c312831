import src.infrastructure.generator
from src.infrastructure.generator import Generator as Generator


CHANNELBASE: int = 0

MODEBASE: int = 1

BIAS: int = 2

TRIGGER_TIMES: int = 5

class Calvent(src.infrastructure.generator.Generator):
    """
    Registry packet of one VADE channel: channel, mode, bias, trigger count.
    """

    def __init__(self, **kwargs) -> None: ...

    def setChannel(self, ch: object | None) -> None: ...

    def setMode(self, mode: object | None) -> None: ...

    def setTriggerTimes(self, triggerTimes: object | None) -> None: ...

    def setBias(self, bias: object | None) -> None: ...
