"""
PcapHandler: the capture handler of the capture transport, a small layer over libpcap.

Entering its scope opens the device; run(callback) stays in the capture loop on the calling thread;
stop() ends the loop from another thread; send(frame) injects one frame; leaving the scope ends the
loop, waits until it has left the device and closes the device. The device captures the frames
that come in on the interface only (not those this host sends) and hands them over at the latest
1 ms after they came.
"""

from collections.abc import Callable


class PcapHandler:
    """
    A libpcap capture device: capture loop, stop and frame injection.

    A callback of the package's capture transports (one that offers `__frame_sink__`) is run natively:
    each frame goes from the library's buffer to the transport without the interpreter. Any other
    callable is called as callback(handler, None, header, frame), with `header` the tuple
    (seconds, microseconds, bytes captured, length on the wire) and `frame` the whole frame as bytes;
    an exception of one frame is reported on the error output and the loop goes on.
    """

    def __init__(self, device_name: str, host_mac: str | None = None) -> None:
        """
        Keeps the device's name; opens nothing.

        Args:
            device_name: the capture device (the interface name on Linux), text.
            host_mac: kept as `host_mac`; not used.
        """

    def __enter__(self) -> PcapHandler:
        """
        Opens the device for capture and sending (nothing when it is open already).

        Returns:
            The handler itself.
        Raises:
            OSError: when the device name is not text or the device cannot be opened (the library's text).
        """

    def __exit__(self, *args) -> bool:
        """
        Ends a running loop, waits until it has left the device and closes the device.

        An exception raised inside the scope goes on.

        Returns:
            False.
        """

    def run(self, callback: Callable[[PcapHandler, None, tuple[int, int, int, int], bytes], object]) -> None:
        """
        Runs the capture loop on this thread until stop() or the end of the scope.

        Once the interpreter has begun to exit (every capture loop is ended then), it returns at once.

        Args:
            callback: called once per captured frame (see the class); a callback of the package's capture
                transports runs without the interpreter.
        Raises:
            RuntimeError: "the capture device is not open".
            OSError: when the library's loop fails.
            KeyboardInterrupt: Ctrl-C (or another error that is no Exception) ends the loop with it.
        """

    def stop(self) -> None:
        """
        Ends a running capture loop (safe from any thread); run() then returns.
        """

    def send(self, frame: bytes) -> None:
        """
        Injects one whole frame, unchanged.

        Args:
            frame: the frame from its destination MAC on, bytes.
        Raises:
            TypeError: when `frame` is not bytes.
            RuntimeError: "the capture device is not open".
            OSError: when the library refuses the frame.
        """

    @property
    def device_name(self, /) -> str:
        """The capture device's name, as given."""

    @property
    def host_mac(self, /) -> str | None:
        """The `host_mac` given; not used."""

    @property
    def is_open(self) -> bool:
        """True while the device is open."""

    @property
    def is_running(self) -> bool:
        """True while a capture loop runs."""

    def stats(self) -> tuple[int, int, int]:
        """
        The library's counts for the open device (all 0 when it is closed).

        Returns:
            (frames received, frames dropped for want of buffer room, frames the interface dropped).
        """
