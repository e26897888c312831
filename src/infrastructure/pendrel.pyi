"""
Pendrel: the capture transport, raw Ethernet frames to a board through a capture handler.

Frames to the board are injected through the capture handler (src.infrastructure.pcap); a capture
thread runs the handler's loop and sorts every captured frame into the transport's table of
capture tasks in C++, without the interpreter, from which the receives take the frames they wait
for. A frame that no receive waits for (and that no expect_by_type announced) is dropped. In relay
mode (the transport's `transparency`) frames go out in the relay envelope of
src.infrastructure.transparent and the relay's replies come back unwrapped.
"""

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
import src.infrastructure.task
from src.infrastructure.task import TaskScheduler as TaskScheduler
from src.infrastructure.transparent import (
    MacFromBytes as MacFromBytes,
    MacToBytes as MacToBytes,
    Transparent as Transparent
)


class CaptureCallback:
    """
    A capture transport's per-frame callback, bound to the transport's task table.

    The package's capture handlers run it natively: each frame goes from the capture library's buffer
    to the task table without the interpreter. Called from Python, it does the same for one frame.
    """

    def __call__(self, win_pcap: object, param: object, header: object, pkt_data: bytes) -> None:
        """
        Hands one captured frame to the transport's task table.

        An error is logged at error level through the transport's logger, not raised.

        Args:
            win_pcap: the capture handler (not used).
            param: the library's user data (not used).
            header: the frame's header (not used).
            pkt_data: the whole captured frame, bytes (or any bytes-like object).
        """

    def __frame_sink__(self) -> CapsuleType:
        """
        The native frame sink behind the callback, for the package's capture handlers.

        Returns:
            A capsule that holds a share of the sink: a loop that runs on it keeps it alive. The capture
            handlers take no capsule the package did not make.
        """

class Pendrel(src.infrastructure.lunder.Lunder):
    """
    Raw frames to a board through a capture handler, with a capture thread.

    A plain frame is the board's MAC (`dst`), the own MAC (`src`), the payload length (2 bytes,
    big-endian) and the payload. The packet type a receive asks for is that length field.
    """

    def __init__(self, dst: bytes, netif: str, **kwargs) -> None:
        """
        Makes the capture handler for the interface and an empty task table; opens nothing.

        Args:
            dst: the board's MAC address, 6 bytes.
            netif: the local interface name, as the system's interface list names it.
            **kwargs: the transport's options: `host_mac` (the board's MAC text, handed to the capture
                handler), `timeout`, `logger`, `log_level`; others are accepted and ignored.
        Raises:
            ValueError: "网络设备状态异常" when the interface has no MAC address.
        """

    def __enter__(self) -> Pendrel:
        """
        Returns the transport itself; opens nothing (run() starts the capture).
        """

    def __exit__(self, exc_type: object | None, exc_val: object | None, exc_tb: object | None) -> bool:
        """
        Ends the capture loop, waits (at most 5 s) for the capture thread and closes the device.

        A capture thread that does not stop in time is logged at error level and its device stays open.
        An exception raised inside the scope goes on.

        Returns:
            False.
        """

    def run(self) -> None:
        """
        Opens the capture device and starts the capture thread.

        Does nothing while a capture thread of this transport still runs.

        Raises:
            OSError: when the capture device cannot be opened; no thread is started.
        """

    def stop(self) -> None:
        """Ends the capture loop; the device stays open."""

    def capture_callback(self) -> CaptureCallback:
        """
        The per-frame callback the capture loop runs, bound to this transport's task table.

        Returns:
            A CaptureCallback: callable as callback(handler, param, header, frame), and run natively
            (without the interpreter) by the package's capture handlers.
        """

    def recv_batch_by_type(self, pkt_type: int, batch_size: int = 1, timeout: float | None = 3) -> tuple[list[bytes], int]:
        """
        Waits for `batch_size` frames of the board whose type/length field is `pkt_type`.

        The receive registers a capture task before it waits: frames that came earlier are not returned,
        unless expect_by_type announced them. While another receive waits for the same board and type,
        this one is refused and gets nothing. In relay mode the task waits for the relay's frames of type
        `pkt_type` + 34, and their first 34 bytes are removed.

        Args:
            pkt_type: the type/length field wanted, an int from 0 to 65535 (the payload length on board
                frames).
            batch_size: the number of frames wanted, an int; 0 or less returns ([], 0) at once.
            timeout: seconds to wait for each frame (it starts again after every frame); None waits as
                long as the capture thread runs; a negative value or one that is no number ends the
                wait at once.
        Returns:
            (payloads as a list of bytes in order of arrival, their count). A payload is the frame from
            byte 14 on, padding included. A short batch logs the warning
            "{} pkts should be captured, but only {} captured".
        Raises:
            TypeError: when `pkt_type` or `batch_size` is not an int (a bool is refused); logged at error
                level as well.
            OverflowError: when the type does not fit 16 bits; logged at error level as well.
            TypeError, ValueError: in relay mode, when `Transparent.unpack` gives no list of one payload
                per frame; logged at error level as well.
        """

    def close(self) -> None:
        """
        Ends the capture loop, waits for the capture thread and closes the capture device.
        """

    def send(self, payload: bytes, *args, **kwargs) -> None:
        """
        Sends one payload to the board as one frame, injected through the capture handler.

        Args:
            payload: the frame's data field, bytes (or any bytes-like object), 0 to 65535 bytes; an
                empty payload sends nothing.
            *args: relay mode only: the first one is the relay time-out in seconds, handed to
                `Transparent.pack` behind the frame.
            **kwargs: relay mode only: `timeout`, the same relay time-out; handed to `Transparent.pack`.
        Raises:
            struct.error: when the payload is longer than 65535 bytes; nothing is sent.
            TypeError: when the payload is not bytes-like, or in relay mode when the configuration
                names no relay for the board or `Transparent.pack` gives no bytes.
            OSError: when the capture device refuses the frame or is not open.
        """

    def recv_any(self, pkt_len: int, timeout: float | None = 3) -> bytes:
        """
        Waits for one frame of the board with that type/length field; relay mode is not consulted.

        A receive that times out withdraws its task, so the next such frame is not lost to it.

        Args:
            pkt_len: the type/length field wanted, an int from 0 to 65535.
            timeout: seconds to wait; None waits as long as the capture thread runs.
        Returns:
            The payload (bytes, the frame from byte 14 on).
        Raises:
            queue.Empty: when no frame came in time.
            TypeError: when `pkt_len` is not an int.
            ValueError: when `timeout` is negative.
        """

    def recv_by_type(self, type: int, timeout: float | None = None) -> bytes | None:
        """
        Waits for one frame of the board whose type/length field is `type`.

        Args:
            type: the type/length field wanted, an int from 0 to 65535.
            timeout: seconds to wait; None waits as long as the capture thread runs.
        Returns:
            The payload (bytes), or None after the time-out, which is logged as the warnings of
            recv_batch_by_type and "recvByType timeout: {}s".
        Raises:
            TypeError: when `type` is not an int.
        """

    def expect_by_type(self, type_len: int, batch_size: int = 1) -> int:
        """
        Announces a reply before the request that asks for it.

        The board's frames of that type that come from now on, up to `batch_size`, are kept for the next
        receive of that type (the board may answer before that receive has registered), unless a pending
        receive waits for that type already. What an earlier such call kept without being received is
        dropped, since it came before this request.

        Args:
            type_len: the type/length field of the reply, an int from 0 to 65535.
            batch_size: the number of frames the reply has, an int, at least 0; 0 only drops.
        Returns:
            The number of stale frames dropped.
        Raises:
            TypeError: when an argument is not an int.
            ValueError: when `batch_size` is negative.
            OverflowError: when the type does not fit 16 bits.
        """

    @property
    def host_mac(self, /) -> str | None:
        """
        The option `host_mac`: the board's MAC text as the configuration holds it, or None.
        """

    @host_mac.setter
    def host_mac(self, value: object | None) -> None: ...

    @property
    def _Pendrel__capture(self) -> object:
        """The capture handler (a PcapHandler)."""

    @_Pendrel__capture.setter
    def _Pendrel__capture(self, value: object | None) -> None: ...

    @property
    def run_flag(self) -> bool:
        """
        True once run() has started the capture thread, False after stop() and close().
        """

    @run_flag.setter
    def run_flag(self, arg: bool, /) -> None: ...

    @property
    def task_scheduler(self, /) -> src.infrastructure.task.TaskScheduler:
        """The table of capture tasks (a TaskScheduler) the capture thread feeds."""
