"""
The facade of one DC-bias (VADE) board: Ostrand.

It picks the board class by the configured generation ("v6", hardware 1.0: Grenlow, which records
settings until play; otherwise Dunbrel, which plays each setting at once), adds the readback handshake
and forwards the bias, output, run mode, play and reset operations. Channels are 1 to 8.
"""

from collections.abc import Sequence
from typing import Any

from src.infrastructure.ZelkLogHandlers import getLogger as getLogger
from src.vade.dunbrel import Dunbrel as Dunbrel
from src.vade.grenlow import Grenlow as Grenlow


class Ostrand:
    """
    A VADE board of either hardware: handshake, bias, output, run mode, play, reset, readback.
    """

    def __init__(self, host: str, **kwargs) -> None:
        """
        Builds the facade and its board object for the board named `host`.

        Args:
            host: the board's name in the configuration.
            **kwargs: board options: `log_level` (default "INFO"), `netif`, `netif_ip` and whatever the board
                classes take. A `logger` among them is replaced by the facade's logger, named after the board.

        Raises:
            ValueError: when the logger factory makes no logger for `host` and that logger has no handlers,
                or when `host` is not a board of the configuration.
        """

    @property
    def host(self) -> object:
        """The board's name in the configuration (str)."""

    @host.setter
    def host(self, value: object | None) -> None: ...

    @property
    def logger(self) -> object:
        """The facade's logger, shared with the board."""

    @logger.setter
    def logger(self, value: object | None) -> None: ...

    @property
    def handle(self) -> object:
        """The board object (Dunbrel, or Grenlow on "v6")."""

    @handle.setter
    def handle(self, value: object | None) -> None: ...

    def readback(self) -> dict[str, Any] | None:
        """
        Asks the board for its readback.

        Returns:
            the readback dictionary, or None when no reply came.
        """

    def open(self, try_readback: bool = True, retry: int = 3) -> None:
        """
        Opens the board and, when asked, checks that it answers a readback.

        Args:
            try_readback: whether to perform the readback handshake.
            retry: readback attempts in all.

        Raises:
            ConnectionError: "无法连接至设备, 驱动程序关闭" when no attempt got a reply; the board is closed
                first.
        """

    def close(self) -> None:
        """Closes the board and logs "设备[<host>]关闭" at info level."""

    def setOutput(self, channel: int, output: bool = True) -> None:
        """
        Switches a channel's output.

        Args:
            channel: the channel 1 to 8.
            output: True for on, False for off.
        """

    def setBias(self, channel: int, bias: float = 0.0) -> None:
        """
        Sets a channel's static bias (the channel goes to continuous mode).

        Args:
            channel: the channel 1 to 8.
            bias: the level in V.
        """

    def setDynamicBias(self, channel: int, biases: Sequence[float] = (), timeLens: Sequence[float] = (), *args, **kwargs) -> None:
        """
        Sets a channel's bias sequence, played on triggers (the channel goes to trigger mode).

        Args:
            channel: the channel 1 to 8.
            biases: the levels in V.
            timeLens: each level's duration in ns.
            *args, **kwargs: passed on; on a Dunbrel `trigger_times`, how many triggers the sequence plays
                for (0: without limit). A Grenlow takes none (TypeError).
        """

    def setRunMode(self, channel: int, mode: int) -> None:
        """
        Sets a channel's run mode.

        Args:
            channel: the channel 1 to 8.
            mode: 0 disabled, 1 trigger mode, 2 continuous mode.
        """

    def play(self) -> None:
        """Makes the board play its settings (a Grenlow sends what it recorded)."""

    def reset(self) -> None:
        """Sends the board's reset."""
