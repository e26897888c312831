"""
A TCP client for text commands.

Gorvel connects to a local service on 127.0.0.1:5080, sends texts as UTF-8 and reads the raw
reply bytes. No board class uses it.
"""



class Gorvel:
    """
    TCP client of the local service on 127.0.0.1:5080: text commands, raw replies.

    Connect, send and receive each wait at most ``timeout`` seconds with the interpreter unlocked
    (socket.timeout after it). The connection is made when the object is built and ends with close.
    """

    def __init__(self, **kwargs) -> None:
        """
        Connect to 127.0.0.1:5080 within 3 s.

        Args:
            **kwargs: accepted and ignored.
        Raises:
            ConnectionRefusedError: no service listens on the port.
            TimeoutError: the connection was not made within 3 s (socket.timeout).
        """

    def __enter__(self) -> Gorvel:
        """Enter a scope: returns the client itself."""

    def __exit__(self, exc_type: object | None, exc_val: object | None, exc_tb: object | None) -> bool:
        """
        Leave a scope: the connection stays open, and an exception raised inside the scope goes on (returns False).
        """

    @property
    def timeout(self, /) -> float:
        """Seconds each send and receive may wait (3); read at every call."""

    @timeout.setter
    def timeout(self, value: object | None) -> None: ...

    @property
    def ip(self, /) -> str:
        """
        The service's address, "127.0.0.1" (the connection is made at construction).
        """

    @ip.setter
    def ip(self, value: object | None) -> None: ...

    @property
    def port(self, /) -> int:
        """The service's TCP port, 5080 (the connection is made at construction)."""

    @port.setter
    def port(self, value: object | None) -> None: ...

    def send(self, payload: str) -> None:
        """
        Send a text command as its UTF-8 bytes, every byte of it.

        Args:
            payload: the command text.
        Raises:
            TypeError: payload is not text (bytes are refused too); nothing is sent.
            TimeoutError: the service took no byte for ``timeout`` seconds (socket.timeout).
            OSError: the connection failed or is closed (EBADF).
        """

    def recv_resp(self, size: int) -> bytes:
        """
        Read the reply bytes that have come, at most size of them.

        Args:
            size: the most bytes to read.
        Returns:
            The bytes as they arrived, not decoded; empty bytes once the service closed the connection.
        Raises:
            TimeoutError: nothing came within ``timeout`` seconds (socket.timeout).
            ValueError: size is negative.
            TypeError: size is no integer.
            OSError: the connection failed or is closed (EBADF).
        """

    def close(self) -> None:
        """
        Close the connection; sends and receives afterwards raise OSError (EBADF).
        """
