"""
Byte transfers over AXI DMA through the user-space DMA library.

Importing this module loads the library once for the process. The library is never looked for in the
working directory, where a planted file would run: it is loaded from the absolute path in the
environment variable SRC_AXIDMA_LIBRARY when that is set (a relative path there is refused), and
otherwise by the name "libaxidma.so" through the system's library search path (LD_LIBRARY_PATH, the
loader's cache and the system library folders). A library that cannot be opened makes the import
fail with OSError carrying the loader's message; a library that lacks one of the eight functions
makes it fail with AttributeError.

Every call checks the device and the buffers it names against those the library handed out, so a
stale handle or a stray address raises instead of reaching the library.
"""



IMAGE_SIZE: int = 16777210

DEFAULT_TRANSFER_SIZE: int = 67108840

READ: int = 0

WRITE: int = 1

class SharedLibrary:
    """
    The loaded DMA library.

    Its `name` is what was opened: the absolute path from SRC_AXIDMA_LIBRARY, or the bare name
    "libaxidma.so" found through the system's library search path.
    """

    @property
    def name(self) -> str:
        """The absolute path or the bare name the library was opened by."""

    def __repr__(self) -> str: ...

libaxidma: SharedLibrary = ...

class c_array:
    """
    A channel list of the library: length and data pointer.

    Fields are plain C values: `len` a 32-bit int, `data` an address (int) or None for null.
    """

    def __init__(self) -> None:
        """An all-zero record."""

    @property
    def len(self) -> int:
        """The number of entries, a 32-bit int."""

    @len.setter
    def len(self, arg: int, /) -> None: ...

    @property
    def data(self, /) -> int | None:
        """The entries' address (int), or None for null."""

    @data.setter
    def data(self, value: int | None) -> None: ...

class c_dma_channel:
    """
    One DMA channel of the device.

    Fields are plain C values: `dir`, `type` and `channel_id` 32-bit ints, `callback` and `user_data`
    addresses (int) or None for null.
    """

    def __init__(self) -> None:
        """An all-zero record."""

    @property
    def dir(self) -> int:
        """The channel's direction, a 32-bit int."""

    @dir.setter
    def dir(self, arg: int, /) -> None: ...

    @property
    def type(self) -> int:
        """The channel's type, a 32-bit int."""

    @type.setter
    def type(self, arg: int, /) -> None: ...

    @property
    def channel_id(self) -> int:
        """The channel's id, a 32-bit int."""

    @channel_id.setter
    def channel_id(self, arg: int, /) -> None: ...

    @property
    def callback(self, /) -> int | None:
        """The callback's address (int), or None for null."""

    @callback.setter
    def callback(self, value: int | None) -> None: ...

    @property
    def user_data(self, /) -> int | None:
        """The user data's address (int), or None for null."""

    @user_data.setter
    def user_data(self, value: int | None) -> None: ...

class c_axidma_video_frame:
    """
    The geometry of a video frame transfer.

    Fields: `height`, `width` and `depth`, 32-bit ints; axidma_twoway_transfer takes one per side.
    """

    def __init__(self) -> None:
        """An all-zero record."""

    @property
    def height(self) -> int:
        """The frame's height, a 32-bit int."""

    @height.setter
    def height(self, arg: int, /) -> None: ...

    @property
    def width(self) -> int:
        """The frame's width, a 32-bit int."""

    @width.setter
    def width(self, arg: int, /) -> None: ...

    @property
    def depth(self) -> int:
        """The frame's depth, a 32-bit int."""

    @depth.setter
    def depth(self, arg: int, /) -> None: ...

class c_axidma_dev:
    """
    The library's device record, laid out by the platform's C rules.

    The module never reads or writes its fields: a device is reached through the DeviceHandle that
    axidma_init returns. The nested records are held by value, inside this record.
    """

    def __init__(self) -> None:
        """An all-zero record."""

    @property
    def initialized(self) -> bool:
        """Whether the device is initialised, a bool."""

    @initialized.setter
    def initialized(self, arg: bool, /) -> None: ...

    @property
    def fd(self) -> int:
        """The device's file descriptor, a 32-bit int."""

    @fd.setter
    def fd(self, arg: int, /) -> None: ...

    @property
    def dma_tx_chans(self) -> c_array:
        """The transmit channels, a c_array held inside this record."""

    @dma_tx_chans.setter
    def dma_tx_chans(self, arg: c_array, /) -> None: ...

    @property
    def vdma_rx_chans(self) -> c_array:
        """The video receive channels, a c_array held inside this record."""

    @vdma_rx_chans.setter
    def vdma_rx_chans(self, arg: c_array, /) -> None: ...

    @property
    def num_channels(self) -> int:
        """The number of channels, a 32-bit int."""

    @num_channels.setter
    def num_channels(self, arg: int, /) -> None: ...

    @property
    def channels(self) -> c_dma_channel:
        """The channel record, a c_dma_channel held inside this record."""

    @channels.setter
    def channels(self, arg: c_dma_channel, /) -> None: ...

class DeviceHandle:
    """
    The device pointer that axidma_init returned, as scripts hold it.

    False when the library returned null; `address` is the pointer as an int.
    """

    def __bool__(self) -> bool: ...

    @property
    def address(self) -> int:
        """The device pointer as an int (0 for null)."""

    def __repr__(self) -> str: ...

def axidma_init() -> DeviceHandle:
    """
    The library's axidma_init().

    Returns:
        The device handle (false when the library returned null).
    """

def axidma_destroy(dev: DeviceHandle) -> int | None:
    """
    The library's axidma_destroy(dev): gives the device back.

    Args:
        dev: a device handle from axidma_init.
    Returns:
        The library's result pointer as an int, or None for null.
    Raises:
        OSError: when `dev` is no live device of the library or a transfer still uses it.
    """

def axidma_get_dma_tx(dev: DeviceHandle) -> c_array | None:
    """
    The library's axidma_get_dma_tx(dev): the transmit channels.

    Args:
        dev: a device handle from axidma_init.
    Returns:
        A copy of the library's c_array, or None when it returned null.
    Raises:
        OSError: when `dev` is no live device of the library.
    """

def axidma_get_dma_rx(dev: DeviceHandle) -> c_array | None:
    """
    The library's axidma_get_dma_rx(dev): the receive channels.

    Args:
        dev: a device handle from axidma_init.
    Returns:
        A copy of the library's c_array, or None when it returned null.
    Raises:
        OSError: when `dev` is no live device of the library.
    """

def axidma_malloc(dev: DeviceHandle, size: int) -> int | None:
    """
    The library's axidma_malloc(dev, size): takes a DMA buffer.

    Args:
        dev: a device handle from axidma_init.
        size: the buffer's size in bytes (64-bit unsigned).
    Returns:
        The buffer's address (int), or None when the library had none.
    Raises:
        OSError: when `dev` is no live device of the library.
    """

def axidma_free(dev: DeviceHandle, buffer: int, size: int) -> int | None:
    """
    The library's axidma_free(dev, buffer, size): gives a buffer back.

    Args:
        dev: a device handle from axidma_init.
        buffer: the address malloc returned.
        size: the buffer's size in bytes, at most what was taken.
    Returns:
        The library's result pointer as an int, or None for null.
    Raises:
        OSError: when `dev` is no live device or a transfer still uses the buffer.
        ValueError: when `buffer` and `size` name no live buffer of the device.
    """

def axidma_oneway_transfer(dev: DeviceHandle, direction: int, buffer: int, length: int, wait: object) -> int:
    """
    The library's axidma_oneway_transfer: one transfer in one direction.

    Runs with the interpreter released.

    Args:
        dev: a device handle from axidma_init.
        direction: READ (0, device to host) or WRITE (1, host to device).
        buffer: an address inside a live buffer of the device.
        length: the bytes to transfer; the range must lie inside that buffer.
        wait: true: return once the transfer has ended.
    Returns:
        The library's result, negative on failure.
    Raises:
        OSError: when `dev` is no live device of the library.
        ValueError: when the range lies in no live buffer of the device.
    """

def axidma_twoway_transfer(dev: DeviceHandle, tx_channel: int, tx_buffer: int, tx_length: int, tx_frame: c_axidma_video_frame | None, rx_channel: int, rx_buffer: int, rx_length: int, rx_frame: c_axidma_video_frame | None, wait: object) -> int:
    """
    The library's axidma_twoway_transfer: a transmit and a receive transfer at once.

    Runs with the interpreter released.

    Args:
        dev: a device handle from axidma_init.
        tx_channel: the transmit channel id.
        tx_buffer: an address inside a live buffer of the device.
        tx_length: the bytes to send; the range must lie inside that buffer.
        tx_frame: the transmit frame geometry, or None.
        rx_channel: the receive channel id.
        rx_buffer: an address inside a live buffer of the device.
        rx_length: the bytes to receive; the range must lie inside that buffer.
        rx_frame: the receive frame geometry, or None.
        wait: true: return once both transfers have ended.
    Returns:
        The library's result, negative on failure.
    Raises:
        OSError: when `dev` is no live device of the library.
        ValueError: when a range lies in no live buffer of the device.
    """

class Axidma:
    """
    A byte transport over AXI DMA: one device, one DMA buffer of DEFAULT_TRANSFER_SIZE bytes per operation.

    send and recv give their buffer back when they end; _oneway_transfer leaves it to the caller.
    """

    def __init__(self) -> None:
        """
        Opens one device with the library's axidma_init().

        Raises:
            OSError: when the library returns no device.
        """

    @property
    def _axidma_dev(self, /) -> DeviceHandle:
        """
        The device handle (a DeviceHandle) that axidma_init returned for this transport.
        """

    def _oneway_transfer(self, channel: int, datalen: int = 67108840, wait: object = True) -> tuple[int, int | None]:
        """
        One transfer through a fresh DMA buffer that the caller keeps.

        A WRITE sends whatever the fresh buffer holds; after a READ the data is at the returned address.
        A negative result prints "axidma: Failed to perform the AXI DMA transfer".

        Args:
            channel: the direction, READ (0) or WRITE (1), exactly an int.
            datalen: the bytes to transfer, exactly an int from 0 to DEFAULT_TRANSFER_SIZE.
            wait: its truth is the library's wait flag.
        Returns:
            (the library's result, the buffer's address as an int).
        Raises:
            TypeError: when `channel` or `datalen` is not exactly an int (a bool is refused).
            ValueError: "channel控制读写方向，0读1写" for another direction; when `datalen` is out of range.
            OSError: when the library returns no buffer.
        """

    def send(self, payload: bytes) -> int:
        """
        Writes `payload` to the device in one waiting transfer.

        A negative result prints "axidma: Failed to perform the AXI DMA transfer" and is returned.

        Args:
            payload: the bytes to send, at most DEFAULT_TRANSFER_SIZE.
        Returns:
            The library's result, negative on failure.
        Raises:
            TypeError: when `payload` is not bytes.
            ValueError: when `payload` does not fit the DMA buffer.
            OSError: when the library returns no buffer.
        """

    def recv(self, type_len: int, timeout_s: int = 3) -> bytes:
        """
        Reads `type_len` bytes from the device in one waiting transfer.

        A negative result prints "axidma: Failed to perform the AXI DMA transfer"; the bytes are returned
        all the same.

        Args:
            type_len: the bytes to read, exactly an int from 0 to DEFAULT_TRANSFER_SIZE.
            timeout_s: exactly an int; not used: the read waits until the transfer ends.
        Returns:
            `type_len` bytes.
        Raises:
            TypeError: when an argument is not exactly an int (a bool is refused).
            ValueError: when `type_len` is out of range.
            OSError: when the library returns no buffer.
        """
