"""
The RPC transport of boards whose socket type is "merrow".

Merrow moves no frame itself: frames go to the send queue of the local queue-manager service
(127.0.0.1:17689), and each receive asks the local zerorpc service (tcp://127.0.0.1:18888) to
capture, then takes the list of payloads the queue-manager service delivers on the board's queue.

The queue-manager service's key comes from the environment variable SRC_MERROW_AUTHKEY, or, when
that is unset or empty, from ``merrow_authkey`` of the configuration table; it must equal the
service's key and is never logged or shown. A list that has not come 10 s after its request's own
time-out counts as lost; SRC_MERROW_LOST_AFTER (seconds, 0 to 10**6) sets another span.

Module attributes: ``QueueManager`` (the queue-manager client class), ``zerorpc`` and
``wait_read`` (of gevent.socket), as the transport uses them.
"""

import multiprocessing.managers
import typing

import src.infrastructure.lunder


wait_read: typing.Callable[..., typing.Any]

class QueueManager(multiprocessing.managers.BaseManager):
    """
    Client of the local queue-manager service (a multiprocessing BaseManager); Merrow registers the
    type ids "login" and "get_send_queue" on it.
    """

class Merrow(src.infrastructure.lunder.Lunder):
    """
    RPC transport: frames through the local queue-manager service, receives through the local RPC service.

    A frame is the board's MAC, the own MAC, the payload length (2 bytes, big-endian) and the payload.
    Lists answer requests by order alone, so the list of a request given up is dropped by the next
    receive of that board (``abandoned`` counts them); receives of one board run one at a time.
    """

    def __init__(self, dst: bytes, netif: str, **kwargs) -> None:
        """
        Connect to both local services.

        Args:
            dst: the board's MAC address, 6 bytes.
            netif: the local interface's name (its MAC address is the frames' source).
            **kwargs: ``timeout``, ``logger`` and ``log_level``, as for Lunder.
        Raises:
            RuntimeError: no key is set (neither SRC_MERROW_AUTHKEY nor the configuration's
                ``merrow_authkey``); nothing connects.
            TypeError: the configuration's ``merrow_authkey`` is neither text nor bytes.
            ValueError: "网络设备状态异常" when the interface has no MAC address.
            ConnectionRefusedError: the queue-manager service does not listen.
            multiprocessing.AuthenticationError: the service refuses the key.
        """

    def __exit__(self, exc_type: object | None, exc_val: object | None, exc_tb: object | None) -> bool:
        """
        Leave a scope: close the RPC client (the queue handles stay), and let an exception raised inside the scope go on (returns False). close() comes here too.
        """

    def send(self, payload: bytes, total: int = 1, *args, **kwargs) -> None:
        """
        Frame a payload for the board and hand it to the send queue.

        An empty payload sends nothing. Frames gathered by send_base with flush_tag false travel first,
        in the same list.

        Args:
            payload: the frame's data field (any bytes-like object), at most 65535 bytes.
            total: 1 (the default) sends the frame; any other value neither sends nor keeps it.
            *args: ignored.
            **kwargs: ignored.
        Raises:
            TypeError: payload is not bytes-like, or dst or src is not bytes.
            struct.error: payload is longer than 65535 bytes; nothing is kept or sent.
        """

    def send_base(self, payload: bytes, flush_tag: bool = False) -> None:
        """
        Add a whole frame to the send cache, and hand the cache to the send queue when flush_tag is true.

        Args:
            payload: a complete frame (header and data), bytes.
            flush_tag: true puts every cached frame on the send queue as one list, in the order added.
        Raises:
            TypeError: payload is not bytes; the cache is unchanged.
        """

    def recv_by_type(self, type_len: int, timeout: float | None = None) -> bytes | None:
        """
        Receive one payload of a packet type through the local services.

        Args:
            type_len: the frames' 16-bit type/length field (the payload length), passed to the service.
            timeout: the service's capture time-out in seconds (None: the service's own 3 s); the wait for
                its list is that time-out (or 3 s) plus 2 s.
        Returns:
            The first payload as bytes, or None when the list is empty or did not come.
        Raises:
            TypeError: the list's first item is not bytes.
            zerorpc.TimeoutExpired, zerorpc.LostRemote: the RPC service did not answer the request (it
                is then counted as abandoned); other failures of the RPC call come as raised.
            OSError: the transport is closed (EBADF).
        """

    def recv_batch_by_type(self, type_len: int, batch_size: int, timeout: float | None = None) -> tuple[list[bytes], int]:
        """
        Receive up to batch_size payloads of a packet type through the local services.

        The lists still owed to this board's abandoned requests are dropped first; then the RPC service
        is asked to capture and the board's queue is read. A list that does not come within the wait is
        logged at error level ("Recv packet timeout in {}s, because of {}") and its request abandoned.

        Args:
            type_len: the frames' 16-bit type/length field (the payload length).
            batch_size: the number of frames wanted.
            timeout: the service's capture time-out in seconds (None: the service's own 3 s); the wait for
                the list is that time-out (or 3 s) plus 2 s.
        Returns:
            (payloads, count): the service's list of payloads (bytes) and its length; ([], 0) when the list
            did not come or was no list of byte strings.
        Raises:
            zerorpc.TimeoutExpired, zerorpc.LostRemote: the RPC service did not answer the request (it
                is then counted as abandoned); other failures of the RPC call come as raised.
            OSError: the transport is closed (EBADF).
            ValueError: timeout is negative or NaN.
            TypeError: timeout is no number.
        """

    def recv_send(self, payload: bytes, type_len: int, batch_size: int, timeout: float | None = None, total: int = 1) -> tuple[list[bytes], int]:
        """
        Ask the service to capture, then send a payload, then take the reply (the readback of the DC-bias boards).

        Args:
            payload: the request's data field, sent as send(payload, total) does.
            type_len: the reply frames' 16-bit type/length field (the payload length).
            batch_size: the number of reply frames wanted.
            timeout: the service's capture time-out in seconds (None: the service's own 3 s).
            total: as for send (1 sends).
        Returns:
            (payloads, count): the list of payloads (bytes) and its length; ([], 0) when it did not come
            within 3 s (logged as "Recv packet timeout in 3s, because of {}").
        Raises:
            TypeError, struct.error: as for send.
            zerorpc.TimeoutExpired, zerorpc.LostRemote: the RPC service did not answer the request.
            OSError: the transport is closed (EBADF).
        """

    @property
    def dst_b(self, /) -> bytes:
        """
        The board's MAC address as handed to both services (6 bytes, the value of dst).
        """

    @dst_b.setter
    def dst_b(self, value: object | None) -> None: ...

    @property
    def _msg_queue(self) -> object: ...

    @_msg_queue.setter
    def _msg_queue(self, value: object | None) -> None: ...

    @property
    def _send_queue(self) -> object: ...

    @_send_queue.setter
    def _send_queue(self, value: object | None) -> None: ...

    @property
    def client(self) -> object:
        """The zerorpc client of the RPC service (closed by close())."""

    @property
    def _send_cache(self) -> object: ...

    @_send_cache.setter
    def _send_cache(self, value: object | None) -> None: ...

    @property
    def abandoned(self) -> int:
        """
        Requests of this board given up whose lists are still to come; the next receive drops them.
        """
