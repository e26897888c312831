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
            ValueError: when the logger factory makes no logger for `host` and that logger has no handlers;
                when `host` is not a board of the configuration; for a configuration value that cannot be
                right, named with its key (see Orrund).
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
            ConnectionError: "无法连接至设备, 驱动程序关闭" when no attempt got a reply. The board is closed
                first.
        """

    def close(self) -> None:
        """Closes the board and logs "设备[<host>]关闭" at info level."""

    def setOutput(self, channel: int, output: bool = True) -> None:
        """
        Switches a channel's output; off sets the channel's mode 0, on leaves the mode as it is.

        A Dunbrel (every generation but "v6") plays at once; a Grenlow ("v6") only records it, and play()
        sends it.

        Args:
            channel: the channel 1 to 8. Another number is logged at info level ("[<setter>]: 
                通道值参数值[9]超出范围[1,8]，跳过过本次设置") and the setting is skipped: nothing is recorded. A
                Dunbrel still plays, so its 17-byte registry packet goes out with what was written since the
                last one (17 zero bytes when nothing was); a Grenlow sends nothing.
            output: the switch, taken by its truth value: True on, False off.

        Raises:
            TypeError: a channel that does not compare with numbers (a text). Nothing is recorded or sent.
        """

    def setBias(self, channel: int, bias: float = 0.0) -> None:
        """
        Sets a channel's static bias: the level, and continuous mode (2) for the channel.

        A Dunbrel (every generation but "v6") plays at once: the 17-byte registry packet of the channel
        goes out. A Grenlow ("v6", hardware 1.0) only records it; play() sends it with the other channels.

        Args:
            channel: the channel 1 to 8. Another number is logged at info level ("[<setter>]: 
                通道值参数值[9]超出范围[1,8]，跳过过本次设置") and the setting is skipped: nothing is recorded. A
                Dunbrel still plays, so its 17-byte registry packet goes out with what was written since the
                last one (17 zero bytes when nothing was); a Grenlow sends nothing.
            bias: the level in V, -5 to 5; it becomes the signed 20-bit DAC code round(bias * 104857.5 - 1e-6)
                (5 V: 524287, -5 V: -524288). A skipped channel's level is not checked.

        Raises:
            ValueError: a level outside about -5 V to 5 V (code outside -524288 to 524287). Nothing is
                recorded or sent.
            TypeError: a level that is not a number; a channel that does not compare with numbers (a
                text). Nothing is recorded or sent.
        """

    def setDynamicBias(self, channel: int, biases: Sequence[float] = (), timeLens: Sequence[float] = (), *args, **kwargs) -> None:
        """
        Sets a channel's bias sequence, played on triggers (the channel goes to trigger mode).

        The channel takes biases[k] at the start of step k and holds it for timeLens[k] ns (rounded to
        40-ns cycles). A Dunbrel plays at once; a Grenlow only records it, and play() sends it.

        Args:
            channel: the channel 1 to 8. Another number is logged at info level ("[<setter>]: 
                通道值参数值[9]超出范围[1,8]，跳过过本次设置") and the setting is skipped: nothing is recorded. A
                Dunbrel still plays, so its 17-byte registry packet goes out with what was written since the
                last one (17 zero bytes when nothing was); a Grenlow sends nothing.
            biases: the levels in V, -5 to 5 each; surplus levels are ignored.
            timeLens: each level's duration in ns.
            *args, **kwargs: passed on; on a Dunbrel `trigger_times`, how many triggers the sequence plays
                for (0: without limit). A Grenlow takes none (TypeError).

        Raises:
            ValueError: a level outside about -5 V to 5 V; a duration that is not finite or too long. Nothing
                is recorded or sent.
            IndexError: more durations than levels. Nothing is recorded or sent.
            TypeError: a level or duration that is not a number; a channel that does not compare with
                numbers; any extra argument on a Grenlow.
        """

    def setRunMode(self, channel: int, mode: int) -> None:
        """
        Sets a channel's run mode.

        A Dunbrel plays at once; a Grenlow only records it, and play() checks and sends it.

        Args:
            channel: the channel 1 to 8. Another number is logged at info level ("[<setter>]: 
                通道值参数值[9]超出范围[1,8]，跳过过本次设置") and the setting is skipped: nothing is recorded. A
                Dunbrel still plays, so its 17-byte registry packet goes out with what was written since the
                last one (17 zero bytes when nothing was); a Grenlow sends nothing.
            mode: 0 disabled, 1 trigger mode, 2 continuous mode.

        Raises:
            AssertionError: on a Dunbrel, a mode outside 0 to 255 ("值超出范围(0~255)"). Nothing is sent.
            ValueError: on a Dunbrel, a text mode that is not one hex byte. Nothing is sent.
            TypeError: a channel that does not compare with numbers; on a Dunbrel, a mode that is not a
                plain int, bytes or hex text (a bool or float).
        """

    def play(self) -> None:
        """Makes the board play its settings (a Grenlow sends what it recorded)."""

    def reset(self) -> None:
        """Sends the board's reset."""
