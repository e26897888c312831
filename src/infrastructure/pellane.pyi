"""
A small UDP transport for scripts.

Pellane sends datagrams to UDP port 5081 of one address and reads that address's answers one
datagram at a time, of a size the caller chooses. No board class uses it.
"""



class Pellane:
    """
    UDP datagrams to port 5081 of one address, and single reads of its answers.

    Reads keep only the datagrams of that address (others are dropped and logged at debug level)
    and wait at most their time-out with the interpreter unlocked. The socket is released with the
    object; there is no close.
    """

    def __init__(self, ip: str, send_port: int, local_ip: str, **kwargs) -> None:
        """
        Bind the local address and port the answers come to.

        Args:
            ip: the peer's IPv4 address as text (a broadcast address is allowed).
            send_port: local UDP port to bind, 0 to 65535 (an int or numeric text).
            local_ip: local IPv4 address to bind.
            **kwargs: accepted and ignored.
        Raises:
            TypeError: ip or local_ip is not text.
            OverflowError: send_port is outside 0 to 65535.
            OSError: the address cannot be bound.
        """

    @property
    def ip(self, /) -> str:
        """The peer's IPv4 address as text, read at every operation."""

    @ip.setter
    def ip(self, value: object | None) -> None: ...

    @property
    def port(self, /) -> int:
        """The peer's UDP port (5081), read at every operation."""

    @port.setter
    def port(self, value: object | None) -> None: ...

    def send(self, payload: bytes, *args, **kwargs) -> None:
        """
        Send a payload as one datagram to (ip, 5081).

        Args:
            payload: the bytes to send (any bytes-like object), unchanged.
            *args: ignored.
            **kwargs: ignored.
        Raises:
            TypeError: payload is not bytes-like.
            OSError: the socket layer refuses the datagram.
        """

    def recv(self, size: int, timeout: float = 3) -> tuple[bytes, int]:
        """
        Read the next datagram from the peer.

        Args:
            size: the most bytes to read; the rest of a longer datagram is discarded.
            timeout: the longest wait in seconds (default 3).
        Returns:
            (data, length): the bytes read and their count.
        Raises:
            TimeoutError: no datagram came within the time-out (socket.timeout).
            ValueError: size or timeout is negative (or timeout is NaN).
            TypeError: size is no integer, or timeout no number.
        """

    def __enter__(self) -> Pellane:
        """Enter a scope: returns the transport itself."""

    def __exit__(self, exc_type: object | None, exc_val: object | None, exc_tb: object | None) -> bool:
        """
        Leave a scope: nothing is closed, and an exception raised inside the scope goes on (returns False).
        """
