from src.infrastructure.config import (
    QueryTransparent as QueryTransparent
)


ETH_P_ALL: int = 3

class Transparent:
    """Relay mode over boards, and the relay envelope of raw board frames."""

    def __init__(self, device: object | None) -> None: ...

    @property
    def handles(self) -> list: ...

    def enable(self) -> None: ...

    def disable(self) -> None: ...

    def __enter__(self) -> None: ...

    def __exit__(self, exc_type: object | None = None, exc_val: object | None = None, exc_tb: object | None = None) -> None: ...

    def __call__(self, *args, **kwargs) -> None: ...

    @staticmethod
    def pack(dst: object | None, src: object | None, payload: object | None, timeout: object | None = 0, *args, **kwargs) -> bytes:
        """
        The relay envelope around a whole board frame: relay MAC, own MAC, the frame's length, "CDTP", the time-out in whole seconds (rounded up), the frame.
        """

    @staticmethod
    def unpack(payload: object | None) -> list:
        """
        Each item without its first 34 bytes (the relay block and the board's frame header).
        """

    CDTP_FLAG: bytes = ...

def MacFromBytes(bytecodes: object | None) -> str:
    """MAC bytes as lower-case text, ":" between bytes."""

def MacToBytes(mac: object | None) -> bytes:
    """":"-separated hexadecimal fields as bytes."""

class Transit:
    """A bare raw-frame endpoint on one interface (Linux packet sockets)."""

    def __init__(self, net_interface: object | None) -> None: ...

    @property
    def net_interface(self) -> object: ...

    def send(self, dst: object | None, src: object | None, payload: object | None) -> None: ...

    def receive(self) -> tuple: ...
