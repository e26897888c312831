from typing_extensions import CapsuleType

from src.infrastructure.config import (
    QueryTransparent as QueryTransparent
)
import src.infrastructure.lunder
from src.infrastructure.netif import (
    QueryMAC as QueryMAC,
    get_device_name as get_device_name
)
from src.infrastructure.pcap import PcapHandler as PcapHandler
from src.infrastructure.task import TaskScheduler as TaskScheduler
from src.infrastructure.transparent import (
    MacFromBytes as MacFromBytes,
    MacToBytes as MacToBytes,
    Transparent as Transparent
)


class CaptureCallback:
    """A capture transport's per-frame callback."""

    def __call__(self, win_pcap: object | None, param: object | None, header: object | None, pkt_data: object | None) -> None: ...

    def __frame_sink__(self) -> CapsuleType: ...

class Pendrel(src.infrastructure.lunder.Lunder):
    """
    Raw frames to a board through a capture handler, with a capture thread.
    """

    def __init__(self, dst: object | None, netif: object | None, **kwargs) -> None: ...

    def __enter__(self) -> object: ...

    def __exit__(self, exc_type: object | None, exc_val: object | None, exc_tb: object | None) -> bool: ...

    def run(self) -> None: ...

    def stop(self) -> None: ...

    def capture_callback(self) -> object: ...

    def recv_batch_by_type(self, pkt_type: object | None, batch_size: object | None = 1, timeout: object | None = 3) -> object: ...

    def close(self) -> None: ...

    def send(self, payload: object | None, *args, **kwargs) -> None: ...

    def recv_any(self, pkt_len: object | None, timeout: object | None = 3) -> object: ...

    def recv_by_type(self, type: object | None, timeout: object | None = None) -> object: ...

    def expect_by_type(self, type_len: object | None, batch_size: object | None = 1) -> int: ...

    @property
    def host_mac(self) -> object: ...

    @host_mac.setter
    def host_mac(self, value: object | None) -> None: ...

    @property
    def _Pendrel__capture(self) -> object: ...

    @_Pendrel__capture.setter
    def _Pendrel__capture(self, value: object | None) -> None: ...

    @property
    def run_flag(self) -> bool: ...

    @run_flag.setter
    def run_flag(self, arg: bool, /) -> None: ...

    @property
    def task_scheduler(self) -> object: ...
