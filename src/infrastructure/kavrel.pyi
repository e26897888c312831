"""
A board's UDP transport.

Kavrel sends each command payload as one datagram to the board's UDP port 10000 and receives the
board's replies on a local port of its own, telling them apart by their length (the packet type).
Only the board's own datagrams are kept; receives wait with the interpreter unlocked and answer
Ctrl-C.
"""

import logging

from src.infrastructure.ZelkLogHandlers import getLogger as getLogger


class Kavrel:
    """
    UDP transport of one board: datagrams to its port 10000, replies by length.

    A received datagram is one payload, whole; its length in bytes is its packet type. Datagrams from
    any other sender are dropped (logged at debug level). Receives running at the same time on several
    threads each get the datagrams of their own length.
    """

    def __init__(self, ip: str, send_port: int, local_ip: str, **kwargs) -> None:
        """
        Bind the local address and port the board answers to.

        Args:
            ip: the board's IPv4 address as text (a broadcast address is allowed).
            send_port: local UDP port to bind, 0 to 65535 (an int or numeric text): the source port of
                every datagram and the port the board's replies come to.
            local_ip: local IPv4 address to bind, the address of the interface facing the board.
            **kwargs: ``logger`` (a logger to use; absent or None: the logger factory's "Kavrel"
                logger) and ``log_level`` (that logger's level, default "INFO"). Other options, a
                ``timeout`` among them, are ignored: the default time-out is always 3 s.
        Raises:
            TypeError: ip or local_ip is not text.
            OverflowError: send_port is outside 0 to 65535.
            OSError: the address cannot be bound.
        """

    def __enter__(self) -> Kavrel:
        """Enter a scope: returns the transport itself."""

    def __exit__(self, exc_type: object | None, exc_val: object | None, exc_tb: object | None) -> bool:
        """
        Leave a scope: nothing is closed, and an exception raised inside the scope goes on (returns False).
        """

    @property
    def logger(self, /) -> logging.Logger:
        """The logger of the receive warnings and debug lines."""

    @logger.setter
    def logger(self, value: object | None) -> None: ...

    @property
    def timeout(self, /) -> float:
        """Seconds a receive given no time-out waits (3)."""

    @timeout.setter
    def timeout(self, value: object | None) -> None: ...

    @property
    def ip(self, /) -> str:
        """The board's IPv4 address as text, read at every operation."""

    @ip.setter
    def ip(self, value: object | None) -> None: ...

    @property
    def port(self, /) -> int:
        """The board's UDP port (10000), read at every operation."""

    @port.setter
    def port(self, value: object | None) -> None: ...

    def send(self, payload: bytes, *args, **kwargs) -> None:
        """
        Send a payload as one datagram to (ip, port).

        Args:
            payload: the bytes to send (any bytes-like object), unchanged and without a header.
            *args: ignored.
            **kwargs: ignored.
        Raises:
            TypeError: payload is not bytes-like.
            OSError: the socket layer refuses the datagram, or the transport is closed (EBADF).
        """

    def recv(self) -> tuple[bytes, int]:
        """
        Receive the next datagram from the board, whatever its length.

        Waits at most ``timeout`` seconds.

        Returns:
            (payload, length): the whole datagram as bytes and its length in bytes.
        Raises:
            TimeoutError: no datagram came within ``timeout`` seconds (socket.timeout).
            OSError: the transport is closed (EBADF).
        """

    def recv_by_type(self, type_len: int, timeout: float | None = None) -> bytes | None:
        """
        Receive one datagram of the given length from the board.

        Datagrams of other lengths are dropped (one debug line each).

        Args:
            type_len: the wanted datagram length in bytes.
            timeout: seconds to wait; None uses the attribute ``timeout`` (3 s).
        Returns:
            The payload as bytes, or None when the time-out ran out (logged as the warning
            "recvByType timeout: {}s").
        Raises:
            ValueError: type_len or timeout is negative (or timeout is NaN).
            TypeError: type_len is no integer, or timeout no number.
            OSError: the transport is closed (EBADF).
        """

    def recv_batch_by_type(self, type_len: int, batch_size: int, timeout: float | None = None) -> tuple[list[bytes], int]:
        """
        Receive up to batch_size datagrams of the given length from the board.

        The batch ends when it is full, or when ``timeout`` seconds pass without a datagram of that
        length (the wait restarts after every one kept). A short batch is logged as two warnings.

        Args:
            type_len: the wanted datagram length in bytes.
            batch_size: the number of datagrams wanted, at least 1 (up to 10**6 per call serve well).
            timeout: seconds to wait for each datagram; None uses the attribute ``timeout`` (3 s).
        Returns:
            (payloads, count): the list of payloads (bytes) in arrival order and its length.
        Raises:
            ValueError: batch_size is 0, or a size or the time-out is negative (or the time-out NaN).
            TypeError: a size is no integer, or the time-out no number.
            OSError: the transport is closed (EBADF).
        """

    def expect_by_type(self, type_len: int, batch_size: int = 1) -> int:
        """
        Prepare for a request whose reply is batch_size datagrams of type_len bytes.

        Called before the request is sent: datagrams of that length already queued that no pending
        receive waits for (a late or repeated reply) are dropped, and what arrives from now on is kept
        for the next receive of that length, however soon the board answers.

        Args:
            type_len: the reply's datagram length in bytes.
            batch_size: the number of datagrams of the reply (default 1).
        Returns:
            The number of stale datagrams dropped.
        Raises:
            ValueError: a negative size.
            OSError: the transport is closed (EBADF).
        """

    def close(self) -> None:
        """
        Close the socket.

        Sends and receives afterwards raise OSError (EBADF), and so do receives waiting on other threads.
        """
