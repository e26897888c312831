"""
The base of every board class.

Orrund reads a board's settings from src.infrastructure.config by board name, picks and builds
its one transport (UDP, RPC or capture, by generation and socket type) and sends commands and
receives replies through it. The module also binds the configuration queries it calls, the
logger factory (``getLogger``), ``Mac2Byte``, ``logging``, ``platform`` and the samples per
fabric clock period ``LEGECY_BASE`` (8) and ``RFSOC_BASE`` (32, "v5" boards).
"""

import logging

from src.infrastructure.ZelkLogHandlers import getLogger as getLogger
from src.infrastructure.config import (
    GetNetif as GetNetif,
    GetNetifIP as GetNetifIP,
    QueryHostChannels as QueryHostChannels,
    QueryHostDelay as QueryHostDelay,
    QueryHostIp as QueryHostIp,
    QueryHostMac as QueryHostMac,
    QueryHostNetIface as QueryHostNetIface,
    QueryHostNetIfaceIP as QueryHostNetIfaceIP,
    QueryHostPeriod as QueryHostPeriod,
    QueryHostPort as QueryHostPort,
    QueryHostSamplerate as QueryHostSamplerate,
    QueryHostSocketType as QueryHostSocketType,
    QueryOrvaneVersion as QueryOrvaneVersion
)
from src.infrastructure.netif import Mac2Byte as Mac2Byte


LEGECY_BASE: int = 8

RFSOC_BASE: int = 32

class Orrund:
    """
    One board: its settings from the configuration, its transport, its commands and replies.

    The transport is live from construction (on the capture path its capture thread runs) and stays a
    plain attribute, ``_sock``, that a script may replace. A field the board's path does not set
    (``host_mac``, ``src_mac_v9``, ``netif``, ``netif_ip``, ``dst``, ``port``) raises AttributeError.
    """

    def __init__(self, host: str, **kwargs) -> None:
        """
        Read the board's settings and build its transport.

        Generation "v9" and socket type "kavrel" take the UDP transport (Kavrel), "merrow" the RPC
        transport (Merrow), any other socket type the capture transport (Pendrel).

        Args:
            host: the board's name, the key of every per-board configuration query.
            **kwargs: ``logger`` (the board's logger; absent: the logger factory's, named after the
                board), ``log_level`` (that logger's level, default "ERROR"), ``netif`` and ``netif_ip``
                (the local interface's name and IPv4 address where the configuration names none). The
                RPC and capture transports get the options, with the board's logger.
        Each configuration value is checked as it is read, before any transport is built: a value that
        cannot be right raises ValueError naming the key, the value and the unit the key takes.

        Raises:
            ValueError: "无法识别的设备名：" and the name, from the configuration, for a board it does not
                know; a configuration value that cannot be right: ``version`` other than "v3" to "v9",
                ``boards.<host>.samplerate`` other than absent, 0 or a number of at least 1e6 (S/s),
                ``boards.<host>.mac`` missing where the board is reached by its MAC (socket type "merrow",
                any socket type but "kavrel", every "v9" board); "需要配置网络接口mac地址" or
                "需要配置本地网络接口ip地址" and the configuration key when no interface or local address is
                known; "Problem creating logger for " and the name when the factory fails.
            OSError: the transport cannot be opened (its failures come as raised).
        """

    @property
    def host(self, /) -> str:
        """The board's name."""

    @host.setter
    def host(self, value: object | None) -> None: ...

    @property
    def version(self, /) -> str:
        """
        The firmware generation from the configuration ("v5", "v7", "v8", "v9", ...).
        """

    @version.setter
    def version(self, value: object | None) -> None: ...

    @property
    def n_channels(self, /) -> int:
        """The channel count (configured, else 8 on "v5" and 4 on the others)."""

    @n_channels.setter
    def n_channels(self, value: object | None) -> None: ...

    @property
    def srate(self, /) -> float:
        """
        The sample rate in samples per second (configured, else 6.08e9 on "v5" and 2e9 on the others).
        """

    @srate.setter
    def srate(self, value: object | None) -> None: ...

    @property
    def clock(self, /) -> float:
        """
        The fabric clock period in seconds: samples per period (32 on "v5", else 8) over srate.
        """

    @clock.setter
    def clock(self, value: object | None) -> None: ...

    @property
    def logger(self, /) -> logging.Logger:
        """The board's logger."""

    @logger.setter
    def logger(self, value: object | None) -> None: ...

    @property
    def delay(self) -> object:
        """The board delay from the configuration (0 when none)."""

    @delay.setter
    def delay(self, value: object | None) -> None: ...

    @property
    def socket_type(self, /) -> str | None:
        """
        The configured socket type: "kavrel" (UDP), "merrow" (RPC) or another value (capture).
        """

    @socket_type.setter
    def socket_type(self, value: object | None) -> None: ...

    @property
    def _sock(self) -> object: ...

    @_sock.setter
    def _sock(self, value: object | None) -> None: ...

    @property
    def host_mac(self, /) -> str:
        """The board's MAC address as configured ("v9" and capture paths)."""

    @host_mac.setter
    def host_mac(self, value: object | None) -> None: ...

    @property
    def src_mac_v9(self, /) -> bytes:
        """The board's MAC address, 6 bytes ("v9" path)."""

    @src_mac_v9.setter
    def src_mac_v9(self, value: object | None) -> None: ...

    @property
    def netif(self, /) -> str | None:
        """The local interface facing the board ("v9", RPC and capture paths)."""

    @netif.setter
    def netif(self, value: object | None) -> None: ...

    @property
    def netif_ip(self, /) -> str:
        """The local IPv4 address the UDP transport binds ("v9" and UDP paths)."""

    @netif_ip.setter
    def netif_ip(self, value: object | None) -> None: ...

    @property
    def dst(self, /) -> str | bytes:
        """
        The transport's destination: the board's IPv4 address ("v9" and UDP paths) or its MAC address, 6 bytes (RPC and capture paths).
        """

    @dst.setter
    def dst(self, value: object | None) -> None: ...

    @property
    def port(self, /) -> int | str:
        """
        The local UDP port of the board's replies, as configured ("v9" and UDP paths).
        """

    @port.setter
    def port(self, value: object | None) -> None: ...

    def __enter__(self) -> Orrund:
        """Enter the board's scope: returns the board itself."""

    def __exit__(self, exc_type: object | None, exc_val: object | None, exc_tb: object | None) -> bool:
        """
        Leave the board's scope through the transport's own __exit__ (the RPC and capture transports close there, the UDP transport does not); an exception raised inside the scope goes on (returns False).
        """

    def get_sock(self) -> object:
        """The board's transport (``_sock``)."""

    def open(self) -> None:
        """
        Enter the board's scope through its own __enter__; the transport is live already. Returns None.
        """

    def close(self) -> None:
        """
        Close the transport.

        Commands and receives through this board afterwards raise OSError (EBADF) saying the board is
        closed, until a script puts another transport in ``_sock``.
        """

    def test(self) -> None:
        """Send the 13 bytes "hello, world!" through send (a failure is logged)."""

    def send(self, payload: bytes, *args, **kwargs) -> None:
        """
        Send a payload through the transport; a failure of the transport is logged, not raised.

        The failure is logged at error level as "Send packet to board-<host> failed, because of <reason>".

        Args:
            payload: the data field of one packet, exactly bytes.
            *args: handed to the transport's send.
            **kwargs: handed to the transport's send (the capture transport reads ``timeout``).
        Raises:
            AssertionError: payload is not exactly bytes (carrying TypeError "payload需要为bytes类型").
            OSError: the board is closed (EBADF).
        """

    def blindsend(self, payload: bytes) -> None:
        """
        Send a payload through the transport; its failures reach the caller.

        Args:
            payload: the data field of one packet, exactly bytes.
        Raises:
            AssertionError: payload is not exactly bytes (carrying TypeError "payload需要为bytes类型").
            OSError: the board is closed (EBADF), or the transport's own failure.
        """

    def recv(self, type_len: int, timeout: float | None = 3) -> bytes | None:
        """
        Receive one reply of a packet type: the transport's recv_by_type(type_len, timeout).

        Args:
            type_len: the packet type: the datagram length on the UDP transport, the frame's 16-bit
                type/length field (the payload length) on the others.
            timeout: seconds to wait (default 3).
        Returns:
            The payload as bytes, or None when nothing came in time.
        Raises:
            OSError: the board is closed (EBADF).
        """

    def recv_batch(self, type_len: int, batch_size: int, timeout: float | None = 3) -> tuple[list[bytes], int]:
        """
        Receive up to batch_size replies of a packet type: the transport's recv_batch_by_type.

        Args:
            type_len: the packet type, as for recv.
            batch_size: the number of packets wanted.
            timeout: seconds to wait (default 3).
        Returns:
            (payloads, count): a new pair of the list of payloads (bytes) and the count received.
        Raises:
            OSError: the board is closed (EBADF).
            ValueError, TypeError: the transport's answer is no pair.
        """

    def recv_send_up(self, payload: bytes, type_len: int, batch_size: int, timeout: float | None = 3, total: int = 1) -> tuple[list[bytes], int]:
        """
        Register a receive, send a payload and take the reply: the RPC transport's recv_send.

        Args:
            payload: the request's data field, bytes.
            type_len: the reply's packet type.
            batch_size: the number of reply packets wanted.
            timeout: the capture time-out in seconds (default 3).
            total: handed to the transport's send (1 sends).
        Returns:
            (payloads, count): a new pair of the list of payloads (bytes) and the count received.
        Raises:
            AttributeError: the transport has no recv_send (the UDP and capture transports).
            OSError: the board is closed (EBADF).
        """

    def setLogLevel(self, log_level: str = 'DEBUG') -> bool:
        """
        Set the board logger's level by name and log the change at info level.

        Args:
            log_level: a level name in any case: "CRITICAL", "ERROR", "WARNING", "INFO", "DEBUG"
                or "NOTSET" (default "DEBUG").
        Returns:
            True.
        Raises:
            ValueError: "Invalid Log Level: " and the name, when it names no level.
            AttributeError: log_level is not text.
        """
