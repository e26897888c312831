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

from collections.abc import Callable


PCAP_ERRBUF_SIZE: int = 256

KERNEL_BUFFER_SIZE: int = 805306368

USER_BUFFER_SIZE: int = 2147483647

class pcap_pkthdr:
    """
    The library's header of one captured frame.

    The capture loop of PcapHandlerMyri.run hands one to its callback with every frame: the capture
    time (`ts_sec`, `ts_usec`), the bytes captured (`caplen`) and the length on the wire (`len`).
    """

    @property
    def ts_sec(self) -> int:
        """The capture time: whole seconds since the epoch."""

    @property
    def ts_usec(self) -> int:
        """The capture time: microseconds within the second."""

    @property
    def caplen(self) -> int:
        """The number of bytes captured (at most the snapshot length)."""

    @property
    def len(self) -> int:
        """The frame's length on the wire, in bytes."""

class PcapHandlerMyri:
    """
    One live capture device of libpcap: open once, capture loop, stop, frame injection.

    The callback of a loop is called as callback(handler, param, header, frame) once per frame, on the
    loop's thread: `param` is None, `header` a pcap_pkthdr, `frame` the captured bytes from the
    destination MAC on. An exception of one frame is reported on the error output and the loop goes
    on; Ctrl-C ends the loop with KeyboardInterrupt. The nested exceptions PcapHandlerException,
    CallbackIsNotCallable and DeviceIsNotOpen are raised without text.
    """

    def __init__(self, device_name: str, src_mac: object, snap_length: int = 65535, promiscuous: int = 0, timeout: int = 100) -> None:
        """
        Keeps the device's settings; opens nothing.

        Args:
            device_name: the library's name of the capture device, text (handed on in UTF-8).
            src_mac: kept as `_src_mac`; not used.
            snap_length: the bytes captured per frame, an int (32 bits).
            promiscuous: 1 for promiscuous mode, 0 for not, an int.
            timeout: the library's read time-out in ms, an int (32 bits).
        Raises:
            TypeError: when `device_name` is not text or a number is not an int.
            ValueError: when a number does not fit 32 bits.
        """

    def __enter__(self) -> PcapHandlerMyri:
        """
        Opens the device; a handler opens once in its life.

        Returns:
            The handler itself.
        Raises:
            AssertionError: when the handler has been opened before (also after it was closed).
            OSError: when the library cannot open the device (its text, also kept in `_err_buffer`).
        """

    def __exit__(self, exc_type: object | None, exc_val: object | None, exc_tb: object | None) -> None:
        """
        Ends a running loop, waits for it and closes the device; an exception of the scope goes on.
        """

    def run(self, callback: Callable[[PcapHandlerMyri, object, object, bytes], object] | None = None, limit: int = 0) -> None:
        """
        Runs the capture loop on this thread and hands every frame to `callback`.

        Returns at once when a loop has been started and not stopped (the stored callback stays). A
        callback of the package's capture transports (one that offers `__frame_sink__`) runs without the
        interpreter.

        Args:
            callback: called as callback(handler, param, header, frame) per frame; with None (or anything
                not callable) every frame raises CallbackIsNotCallable inside the loop, which goes on.
            limit: the number of frames after which the loop ends; 0 or -1: no limit.
        Raises:
            PcapHandlerMyri.DeviceIsNotOpen: when the device is not open.
            TypeError: when `limit` is not an int.
            KeyboardInterrupt: Ctrl-C (or another error that is no Exception) ends the loop with it.
        """

    def stop(self) -> None:
        """
        Ends a running loop (from another thread); does nothing when no loop was started.

        Raises:
            PcapHandlerMyri.DeviceIsNotOpen: when a loop was started but the device is closed.
        """

    def send(self, packet_buffer: bytes) -> None:
        """
        Injects one whole frame, unchanged.

        Args:
            packet_buffer: the frame from its destination MAC on, bytes.
        Raises:
            TypeError: when `packet_buffer` is not bytes.
            PcapHandlerMyri.DeviceIsNotOpen: when the device is not open.
            ValueError: when the frame is longer than 2**31 - 1 bytes.
            OSError: when the library refuses the frame.
        """

    def packet_handler(self, param: object | None, header: object | None, pkt_data: object | None) -> None:
        """
        The per-frame step that `_callback_wrapper` calls for pcap_loop.

        Calls callback(handler, param, header, frame) with the frame's captured bytes (at most `caplen`).
        `header` points into the library's buffer and is valid during the call only.

        Args:
            param: the library's user data, handed on.
            header: POINTER(hollune.pcap_pkthdr) of the frame.
            pkt_data: the frame's bytes, a pointer (POINTER(c_ubyte)).
        Raises:
            PcapHandlerMyri.CallbackIsNotCallable: when the stored callback is not callable.
            ValueError: when `header` is null, `pkt_data` is null while the header gives bytes, or the
                header's `caplen` or `len` lies outside 0 to 2**32 - 1.
            TypeError: when the header's `caplen` or `len` is not an int.
        """

    @property
    def _handle(self) -> object:
        """
        The open device's handle as hollune's functions take it (POINTER(pcap_t)), or None.
        """

    @property
    def _callback_wrapper(self) -> object:
        """
        The per-frame trampoline for pcap_loop (a HANDLER_SIGNATURE), made once per handler.
        """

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

    class PcapHandlerException(Exception):
        """The base of the capture handler's own errors."""

    class CallbackIsNotCallable(PcapHandlerMyri.PcapHandlerException):
        """The stored callback of a capture loop is not callable."""

    class DeviceIsNotOpen(PcapHandlerMyri.PcapHandlerException):
        """The capture device is not open."""

def _shutdown_loops() -> None:
    """
    Ends every capture loop still running and waits for them, for a bounded time (registered with atexit).
    """
