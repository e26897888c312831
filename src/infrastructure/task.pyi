"""
Capture tasks and their scheduler for raw board frames (the capture transport Pendrel).

A receive registers a CaptureTask (what it waits for: the sender's MAC and the frame's
type/length field, and how many frames) with its transport's TaskScheduler; the capture thread
hands every captured frame to the scheduler, which gives the frame from byte 14 on to the task
waiting under its key, without the interpreter.
"""



class CaptureTask:
    """
    One pending receive of raw board frames: `cnt` frames from one MAC with one type/length field.

    The key is `src_mac` followed by `length` (2 bytes, big-endian), compared with bytes 6 to 13 of
    every captured frame; the payload stored is the frame from byte 14 on. Slots for `cnt` payloads
    are made at construction; each stored payload puts the token 0 on `ctl_q`.
    """

    def __init__(self, src_mac: bytes, length: int, cnt: int, ctl_q: object | None) -> None:
        """
        Makes a task with `cnt` empty slots.

        Args:
            src_mac: the MAC address the wanted frames come from, bytes (6 bytes).
            length: the type/length field of the wanted frames, an int from 0 to 65535 (the payload
                length on board frames).
            cnt: the number of frames wanted, an int; 0 or less gives a task without slots.
            ctl_q: the queue that gets one token per stored payload (a queue.Queue, or anything with a
                put() method), or None.
        Raises:
            TypeError: when `src_mac` is not bytes or `length` or `cnt` is not an int (a bool is refused).
            OverflowError: when `length` does not fit 16 bits.
        """

    @property
    def key(self) -> bytes:
        """
        The task's key: the source MAC followed by the 2-byte length field, bytes.
        """

    @property
    def _cnt(self) -> int: ...

    @property
    def _recv_cnt(self) -> int: ...

    @property
    def _terminated(self) -> bool: ...

    @property
    def _ctl_q(self) -> object: ...

    @property
    def _cache(self) -> list: ...

    def cache(self, payload: bytes) -> bool:
        """
        Stores one payload in the next free slot and puts the token 0 on the task's queue.

        Args:
            payload: the payload, bytes.
        Returns:
            True when the task now holds all the payloads it wants, or was already collected (then the
            payload is not stored); False otherwise.
        Raises:
            TypeError: when `payload` is not bytes.
            IndexError: when the task has no free slot.
        """

    def get_cache(self) -> list[bytes]:
        """
        Ends the task and returns the payloads stored so far.

        Returns:
            The payloads (list of bytes) in order of arrival; the task stores nothing more.
        """

    def get_size(self) -> int:
        """The number of payloads stored so far (int)."""

    def is_terminated(self) -> bool:
        """True once get_cache() has ended the task."""

    def __eq__(self, other: object, /) -> bool: ...

    def __hash__(self) -> int: ...

class TaskScheduler:
    """
    The table of capture tasks that a capture thread hands every raw board frame to.

    A frame's key is its bytes 6 to 13 (source MAC and type/length field); a live task registered
    under that key gets the frame from byte 14 on. A frame that no task wants is dropped.
    """

    def __init__(self) -> None:
        """Makes an empty table."""

    def registry(self, task: object) -> bool:
        """
        Installs `task` under its key unless a live task already holds that key.

        Args:
            task: a capture task of this module, or any object with `key` (bytes), `is_terminated()` and
                `cache(payload)`.
        Returns:
            True when installed; False when refused (the table is then unchanged).
        Raises:
            TypeError: when the task's key is not bytes.
        """

    def process(self, pkt_data: bytes) -> None:
        """
        Hands one captured frame to the task registered under its key.

        Bytes 6 to 13 of the frame (source MAC and type/length field) form the key; the task found gets
        the frame from byte 14 on, and its entry is emptied once the task is full. A frame without a live
        task is dropped. An error of a task is reported on the error output, not raised.

        Args:
            pkt_data: the whole captured frame, bytes (or any bytes-like object), from the destination MAC on.
        Raises:
            TypeError: when `pkt_data` is not bytes-like.
        """

    @property
    def _task_dict(self) -> dict: ...
