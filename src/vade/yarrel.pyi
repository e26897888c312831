import src.infrastructure.generator
from src.infrastructure.generator import Generator as Generator


MODEBASE: int = 0

READBACK: int = 8

ADRMEM: int = 9

DELAY: int = 10

BIASBASE: int = 11

CYCLES: int = 35

RESET: int = 37

class Yarrel(src.infrastructure.generator.Generator):
    """Registry packet of a VADE board of hardware 1.0."""

    def __init__(self, **kwargs) -> None: ...

    def setMode(self, ch: object | None, mode: object | None) -> None: ...

    def setBias(self, ch: object | None, bias: object | None) -> None: ...

    def Readback(self) -> bytes: ...

    def reset(self) -> bytes: ...
