from typing_extensions import CapsuleType

import src.infrastructure.lunder
from src.infrastructure.netif import (
    Mac2Byte as Mac2Byte,
    QueryMAC as QueryMAC,
    get_device_name as get_device_name
)
from src.infrastructure.tolvar import (
    PcapHandlerMyri as PcapHandlerMyri
)
from src.infrastructure.transcoding import uto2bBE as uto2bBE
from src.infrastructure.vorsa import (
    CaptureTaskMyri as CaptureTaskMyri,
    TaskSchedulerMyri as TaskSchedulerMyri
)


class Haldrun(src.infrastructure.lunder.Lunder):
    """
    Receive-only transport: the board's UDP datagrams, captured on the interface.
    """

    def __init__(self, dst: object | None, netif: object | None, **kwargs) -> None: ...

    def __exit__(self, exc_type: object | None, exc_val: object | None, exc_tb: object | None) -> bool:
        """
        Closes the capture device (a running loop is ended first); the exception of the scope goes on.
        """

    def run(self) -> None:
        """Opens the capture device and starts the capture thread."""

    def stop(self) -> None:
        """Ends the capture loop."""

    def capture_callback(self) -> object:
        """The per-frame function the capture loop calls."""

    def recv_batch_by_type(self, pkt_type: object | None, batch_size: object | None = 1, timeout: object | None = 3) -> tuple:
        """
        Waits for `batch_size` UDP payloads of `pkt_type` bytes from the board; returns (payloads, count).
        """

    def recv_by_type(self, type: object | None, timeout: object | None = None) -> object:
        """
        One UDP payload of `type` bytes from the board, or None after the time-out.
        """

    def expect_by_type(self, type_len: object | None, batch_size: object | None = 1) -> int:
        """
        Before a request: the datagrams of `type_len` bytes that come from now on, up to `batch_size`, are kept for the next receive of that length; returns how many an earlier such call kept unreceived.
        """

    def send(self, payload: object | None, *args, **kwargs) -> None:
        """
        Frames the payload for the board and injects it through the capture device.
        """

    @property
    def host_mac(self) -> object: ...

    @host_mac.setter
    def host_mac(self, value: object | None) -> None: ...

    @property
    def run_flag(self) -> object: ...

    @run_flag.setter
    def run_flag(self, value: object | None) -> None: ...

    @property
    def task_scheduler(self) -> object: ...

    @task_scheduler.setter
    def task_scheduler(self, value: object | None) -> None: ...

    @property
    def _Haldrun__capture(self) -> object: ...

class CaptureCallback:
    """A capture transport's per-frame callback."""

    def __call__(self, win_pcap: object | None, param: object | None, header: object | None, pkt_data: object | None) -> None: ...

    def __frame_sink__(self) -> CapsuleType: ...
