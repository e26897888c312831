import src.infrastructure.generator


READBACK_SEND: int = 56

READBACK_RECV: int = 70

READBACK_RECV_UDP: int = 72

RESET: int = 0

READ: int = 1

READBACK: int = 0

READDATA: int = 1

class Nimsow(src.infrastructure.generator.Generator):
    """The ADC readback, readdata and reset commands."""

    def __init__(self, **kwargs) -> None: ...

    def readback(self) -> bytes: ...

    def readdata(self) -> bytes: ...

    def reset(self) -> bytes: ...

    def parse_readback(self, payload: object | None) -> dict: ...
