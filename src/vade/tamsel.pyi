import src.infrastructure.generator
from src.infrastructure.generator import Generator as Generator


RESET: int = 0

NUMOFCYCLES: int = 1

READBACK: int = 3

class Tamsel(src.infrastructure.generator.Generator):
    """Reset and readback request of a VADE board."""

    def __init__(self, **kwargs) -> None: ...

    def setReset(self) -> None: ...

    def setReadback(self, readback_mode: object | None) -> None: ...

    def setNumofcycles(self, numofcycles: object | None) -> None: ...
