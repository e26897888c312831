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
    """The loaded DMA library."""

    @property
    def name(self) -> str: ...

    def __repr__(self) -> str: ...

libaxidma: SharedLibrary = ...

class c_array:
    """Length and data pointer of a channel list."""

    def __init__(self) -> None: ...

    @property
    def len(self) -> int: ...

    @len.setter
    def len(self, arg: int, /) -> None: ...

    @property
    def data(self) -> object: ...

    @data.setter
    def data(self, value: int | None) -> None: ...

class c_dma_channel:
    """One DMA channel of the device."""

    def __init__(self) -> None: ...

    @property
    def dir(self) -> int: ...

    @dir.setter
    def dir(self, arg: int, /) -> None: ...

    @property
    def type(self) -> int: ...

    @type.setter
    def type(self, arg: int, /) -> None: ...

    @property
    def channel_id(self) -> int: ...

    @channel_id.setter
    def channel_id(self, arg: int, /) -> None: ...

    @property
    def callback(self) -> object: ...

    @callback.setter
    def callback(self, value: int | None) -> None: ...

    @property
    def user_data(self) -> object: ...

    @user_data.setter
    def user_data(self, value: int | None) -> None: ...

class c_axidma_video_frame:
    """Geometry of a video frame transfer."""

    def __init__(self) -> None: ...

    @property
    def height(self) -> int: ...

    @height.setter
    def height(self, arg: int, /) -> None: ...

    @property
    def width(self) -> int: ...

    @width.setter
    def width(self, arg: int, /) -> None: ...

    @property
    def depth(self) -> int: ...

    @depth.setter
    def depth(self, arg: int, /) -> None: ...

class c_axidma_dev:
    """The library's device record."""

    def __init__(self) -> None: ...

    @property
    def initialized(self) -> bool: ...

    @initialized.setter
    def initialized(self, arg: bool, /) -> None: ...

    @property
    def fd(self) -> int: ...

    @fd.setter
    def fd(self, arg: int, /) -> None: ...

    @property
    def dma_tx_chans(self) -> c_array: ...

    @dma_tx_chans.setter
    def dma_tx_chans(self, arg: c_array, /) -> None: ...

    @property
    def vdma_rx_chans(self) -> c_array: ...

    @vdma_rx_chans.setter
    def vdma_rx_chans(self, arg: c_array, /) -> None: ...

    @property
    def num_channels(self) -> int: ...

    @num_channels.setter
    def num_channels(self, arg: int, /) -> None: ...

    @property
    def channels(self) -> c_dma_channel: ...

    @channels.setter
    def channels(self, arg: c_dma_channel, /) -> None: ...

class DeviceHandle:
    """The device pointer that axidma_init returned."""

    def __bool__(self) -> bool: ...

    @property
    def address(self) -> int: ...

    def __repr__(self) -> str: ...

def axidma_init() -> DeviceHandle: ...

def axidma_destroy(dev: DeviceHandle) -> object: ...

def axidma_get_dma_tx(dev: DeviceHandle) -> c_array | None: ...

def axidma_get_dma_rx(dev: DeviceHandle) -> c_array | None: ...

def axidma_malloc(dev: DeviceHandle, size: int) -> object: ...

def axidma_free(dev: DeviceHandle, buffer: int, size: int) -> object: ...

def axidma_oneway_transfer(dev: DeviceHandle, direction: int, buffer: int, length: int, wait: object) -> int: ...

def axidma_twoway_transfer(dev: DeviceHandle, tx_channel: int, tx_buffer: int, tx_length: int, tx_frame: c_axidma_video_frame | None, rx_channel: int, rx_buffer: int, rx_length: int, rx_frame: c_axidma_video_frame | None, wait: object) -> int: ...

class Axidma:
    """
    A byte transport over AXI DMA: one device, one DMA buffer per operation.
    """

    def __init__(self) -> None: ...

    @property
    def _axidma_dev(self) -> object: ...

    def _oneway_transfer(self, channel: object, datalen: object = 67108840, wait: object = True) -> tuple:
        """
        One transfer in direction `channel` (READ or WRITE) through a fresh DMA buffer that the caller keeps; returns (result, buffer address).
        """

    def send(self, payload: object) -> int:
        """Writes `payload` to the device; returns the library's result."""

    def recv(self, type_len: object, timeout_s: object = 3) -> bytes:
        """
        Reads `type_len` bytes from the device; `timeout_s` is not used, the read waits until it ends.
        """
