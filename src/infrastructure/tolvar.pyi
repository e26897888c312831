"""
The capture handler of the second capture path: one live libpcap device.

Entering the handler's scope opens the device (a device that cannot be opened raises OSError with the
library's text); `run` runs the capture loop on the calling thread and hands every frame to a
callback; `stop` ends the loop from another thread; `send` injects one frame; leaving the scope
stops a running loop, waits for it and closes the device.

The loop reads frames without the interpreter and takes it once per read of the library to call the
callback for each frame of that read. A callback of the package's capture transports (one that
offers `__frame_sink__`) is run natively instead: each frame goes from the library's buffer to its
sink without the interpreter. A frame longer than the snapshot length is handed on as the bytes
captured.

A script may also drive the library itself through the capture-library binding
(src.infrastructure.hollune): `_handle` is the open device's handle (POINTER(pcap_t), None while the
device is not open) and `_callback_wrapper` the handler's per-frame trampoline (a HANDLER_SIGNATURE,
hollune.pcap_handler), which `pcap_loop(handler._handle, limit, handler._callback_wrapper, None)`
calls for every frame: `packet_handler` then hands the frame to the stored callback in the same way.
"""

from src.infrastructure.tolvar.PcapHandlerMyri import (
    CallbackIsNotCallable as CallbackIsNotCallable,
    DeviceIsNotOpen as DeviceIsNotOpen,
    PcapHandlerException as PcapHandlerException
)


PCAP_ERRBUF_SIZE: int = 256

KERNEL_BUFFER_SIZE: int = 805306368

USER_BUFFER_SIZE: int = 2147483647

class pcap_pkthdr:
    """The library's header of one captured frame."""

    @property
    def ts_sec(self) -> int: ...

    @property
    def ts_usec(self) -> int: ...

    @property
    def caplen(self) -> int:
        """bytes captured"""

    @property
    def len(self) -> int:
        """length on the wire"""

class PcapHandlerMyri:
    """One live capture device of libpcap."""

    def __init__(self, device_name: object | None, src_mac: object | None, snap_length: object = 65535, promiscuous: object = 0, timeout: object = 100) -> None: ...

    def __enter__(self) -> object:
        """Opens the device (once in the handler's life) and returns the handler."""

    def __exit__(self, exc_type: object | None, exc_val: object | None, exc_tb: object | None) -> None:
        """Ends a running loop, waits for it and closes the device."""

    def run(self, callback: object | None = None, limit: object = 0) -> None:
        """
        Runs the capture loop on this thread: callback(handler, param, header, frame) per frame, until `limit` frames (0 or -1: no limit) or stop().
        """

    def stop(self) -> None:
        """Ends a running loop (from another thread)."""

    def send(self, packet_buffer: object) -> None:
        """Injects one whole frame, unchanged."""

    def packet_handler(self, param: object | None, header: object | None, pkt_data: object | None) -> None:
        """
        The per-frame step that `_callback_wrapper` calls for pcap_loop: callback(handler, param, header, frame) with the frame's captured bytes; `header` points into the library's buffer and is valid during the call only.
        """

    @property
    def _handle(self) -> object: ...

    @property
    def _callback_wrapper(self) -> object: ...

    @property
    def _name(self) -> bytes: ...

    @property
    def _src_mac(self) -> object: ...

    @property
    def _snap_length(self) -> int: ...

    @property
    def _promiscuous(self) -> int: ...

    @property
    def _timeout(self) -> int: ...

    @property
    def _err_buffer(self) -> bytes: ...

    @property
    def _callback(self) -> object: ...

    @property
    def _runflag(self) -> bool: ...

def _shutdown_loops() -> None: ...
