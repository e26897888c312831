from src.infrastructure.config import (
    QueryTransparent as QueryTransparent
)
import src.infrastructure.lunder
from src.infrastructure.transcoding import uto2bBE as uto2bBE
from src.infrastructure.transparent import (
    MacFromBytes as MacFromBytes,
    MacToBytes as MacToBytes,
    Transparent as Transparent
)


class Kelvo(src.infrastructure.lunder.Lunder):
    """
    Raw frames to a board over Linux packet sockets, read on the caller's thread.
    """

    def __init__(self, dst: object | None, netif: object | None, **kwargs) -> None: ...

    def __enter__(self) -> object: ...

    def __exit__(self, exc_type: object | None, exc_val: object | None, exc_tb: object | None) -> bool: ...

    def send(self, payload: object | None, *args, **kwargs) -> None: ...

    def recv(self) -> tuple: ...

    def expect_by_type(self, pkt_type: object | None, batch_size: object | None = 1) -> int: ...

    def recv_by_type(self, pkt_type: object | None, timeout: object | None = None) -> object: ...

    def recv_batch_by_type(self, type_len: object | None, batch_size: object | None, timeout: object | None = None) -> tuple: ...

    def close(self) -> None: ...
