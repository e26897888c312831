"""
Haldrun: the receive-only capture transport of the second capture path.

The board's UDP datagrams are captured on the local interface with libpcap (the capture handler
PcapHandlerMyri of src.infrastructure.tolvar) instead of being read from a socket, and handed to
the receives that ask for them by UDP payload length. A capture thread runs the handler's loop and
sorts every frame into the transport's table of capture tasks in C++, without the interpreter.
Windows only.
"""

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

    A captured frame is taken as Ethernet, a 20-byte IPv4 header and a UDP header; a frame matches a
    receive by its source MAC (the board's, `dst`) and UDP length field (payload length + 8), and the
    receive gets the UDP payload, the frame from byte 42 on.
    """

    def __init__(self, dst: bytes, netif: str, **kwargs) -> None:
        """
        Finds the capture device of the interface and makes the capture handler; opens nothing.

        Args:
            dst: the board's MAC address, 6 bytes.
            netif: the local interface name, as the system's interface list names it.
            **kwargs: the transport's options: `host_mac` (the board's MAC text, handed to the capture
                handler), `timeout`, `logger`, `log_level`; others are accepted and ignored.
        Raises:
            ValueError: "网络设备状态异常" when the interface has no MAC address or no capture device
                has the interface's MAC address.
            SystemError: ("未适配的操作系统:", system name) on any system but Windows.
        """

    def __exit__(self, exc_type: object | None, exc_val: object | None, exc_tb: object | None) -> bool:
        """
        Ends a running capture loop, waits for its thread and closes the capture device.

        An exception raised inside the scope goes on.

        Returns:
            False.
        """

    def run(self) -> None:
        """
        Opens the capture device and starts the capture thread.

        Raises:
            AssertionError: when the receiver has been started before (a capture handler opens once).
            OSError: when the capture device cannot be opened.
        """

    def stop(self) -> None:
        """
        Ends the capture loop and waits (at most 5 s) for the capture thread; the device stays open.
        """

    def capture_callback(self) -> CaptureCallback:
        """
        The per-frame callback the capture loop runs, bound to this receiver's task table.

        Returns:
            A CaptureCallback: callable as callback(handler, param, header, frame), and run natively
            (without the interpreter) by the package's capture handlers.
        """

    def recv_batch_by_type(self, pkt_type: int, batch_size: int = 1, timeout: float | None = 3) -> tuple[list[bytes], int]:
        """
        Waits for `batch_size` UDP payloads of `pkt_type` bytes from the board.

        The receive registers a capture task before it waits: datagrams that came earlier are not
        returned, unless expect_by_type announced them. While another receive waits for the same length,
        this one is refused and gets nothing.

        Args:
            pkt_type: the UDP payload length wanted, in bytes, an int from 0 to 65527.
            batch_size: the number of datagrams wanted, an int; 0 or less returns ([], 0) at once.
            timeout: seconds to wait for each datagram (it starts again after every one); None waits as
                long as the capture thread runs; a negative value or one that is no number ends the
                wait at once.
        Returns:
            (payloads as a list of bytes in order of arrival, their count). A payload holds the frame's
            padding, if any. A short batch logs the warning "{} pkts should be captured, but only {} captured".
        Raises:
            TypeError: when `pkt_type` or `batch_size` is not an int (a bool is refused).
            OverflowError: when `pkt_type` + 8 does not fit 16 bits.
        """

    def recv_by_type(self, type: int, timeout: float | None = None) -> bytes | None:
        """
        Waits for one UDP payload of `type` bytes from the board.

        Args:
            type: the UDP payload length wanted, in bytes, an int from 0 to 65527.
            timeout: seconds to wait; None waits as long as the capture thread runs.
        Returns:
            The payload (bytes), or None after the time-out, which is logged as the warnings of
            recv_batch_by_type and "recvByType timeout: {}s".
        Raises:
            TypeError: when `type` is not an int.
            OverflowError: when `type` + 8 does not fit 16 bits.
        """

    def expect_by_type(self, type_len: int, batch_size: int = 1) -> int:
        """
        Announces a reply before the request that asks for it.

        The datagrams of `type_len` bytes of payload that come from now on, up to `batch_size`, are kept
        for the next receive of that length (the board may answer before that receive has registered),
        unless a pending receive waits for that length already. What an earlier such call kept without
        being received is dropped, since it came before this request.

        Args:
            type_len: the UDP payload length of the reply, in bytes, an int from 0 to 65527.
            batch_size: the number of datagrams the reply has, an int, at least 0; 0 only drops.
        Returns:
            The number of stale datagrams dropped.
        Raises:
            TypeError: when an argument is not an int.
            ValueError: when `batch_size` is negative.
            OverflowError: when `type_len` + 8 does not fit 16 bits.
        """

    def send(self, payload: bytes, *args, **kwargs) -> None:
        """
        Frames one payload for the board and injects it through the capture device.

        The frame is the board's MAC, the own MAC, the payload length (2 bytes, big-endian) and the payload.

        Args:
            payload: the payload, bytes (or any bytes-like object), 0 to 65535 bytes; an empty payload
                sends nothing.
            *args: accepted and ignored.
            **kwargs: accepted and ignored.
        Raises:
            TypeError: when the payload is not bytes-like.
            OverflowError: when the payload is longer than 65535 bytes.
            PcapHandlerMyri.DeviceIsNotOpen: when the capture device is not open (before run()).
        """

    @property
    def host_mac(self, /) -> str | None:
        """
        The option `host_mac`: the board's MAC text, or None; the capture handler's `src_mac`.
        """

    @host_mac.setter
    def host_mac(self, value: object | None) -> None: ...

    @property
    def run_flag(self, /) -> bool:
        """True after run(), False after construction and after stop()."""

    @run_flag.setter
    def run_flag(self, value: object | None) -> None: ...

    @property
    def task_scheduler(self, /) -> TaskSchedulerMyri:
        """
        The table of capture tasks (a TaskSchedulerMyri) the capture thread feeds.
        """

    @task_scheduler.setter
    def task_scheduler(self, value: object | None) -> None: ...

    @property
    def _Haldrun__capture(self) -> object:
        """The capture handler (a PcapHandlerMyri)."""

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
