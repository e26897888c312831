"""
One DC-bias (VADE) board of the current hardware.

Dunbrel plays every setting at once: each setter records the change in the board's editor (Fennix, `_vade`), which compiles it, and the board sends the memory packets of a timed sequence and then the 17-byte registry packet of the channel. Reset and readback travel in the 7-byte packet. Channels are 1 to 8, levels in volts (-5 to 5), step lengths in ns (40-ns cycles).
"""

from collections.abc import Iterable, Sequence
from typing import Any

import src.infrastructure.orrund
from src.infrastructure.orrund import Orrund as Orrund
from src.vade.fennix import Fennix as Fennix


class Dunbrel(src.infrastructure.orrund.Orrund):
    """
    One VADE board of the current hardware: every setter records the change and plays it at once.

    Log lines at info level on the board's logger: "Send memory option to {}" after each memory packet, "Send registry option to {}" and "Send reset option to {}", each with the board name. A failed send is logged by Orrund.send, not raised.
    """

    def __init__(self, host: str, **kwargs: Any) -> None:
        """
        Creates the board: its transport is live at once; nothing is sent.

        Args:
            host: the board's name in the configuration.
            **kwargs: options, handed unchanged to Orrund (logger, log_level, netif, netif_ip and the transport's options) and then to the editor Fennix (logger, log_level).
        Raises:
            ValueError: the configuration does not know the board; a configuration value that cannot be
                right, named with its key (see Orrund). No editor is made.
        """

    @property
    def _vade(self) -> object:
        """The board's editor, which records the settings and builds the packets."""

    @_vade.setter
    def _vade(self, value: object | None) -> None: ...

    def memory(self) -> None:
        """Sends the 769-byte memory packets of the last compile, logging each."""

    def reg(self) -> None:
        """
        Sends the 17-byte registry packet (all zero when nothing was set since the last one).
        """

    def reset(self) -> None:
        """
        Sends the 7-byte packet with the reset flag; the editor keeps its records.
        """

    def readback(self, readback_mode: int = 1, readback_cycles: int = 0, timeout: float = 1) -> dict[str, str | int] | None:
        """
        Asks the board for its version and trigger count.

        Sends the 7-byte request and waits for the 70-byte reply. On the RPC ("merrow") transport the receive is registered before the request goes out and waits 3 s, whatever timeout says.

        Args:
            readback_mode: 0 the board sends no reply, 1 it replies at once, 2 it replies after readback_cycles triggers.
            readback_cycles: triggers counted in mode 2, 0 to 65535.
            timeout: seconds to wait for the reply.
        Returns:
            {"version": byte 0 as decimal text, "count": bytes 1-4 as an unsigned little-endian int}, or None when no reply came.
        Raises:
            ValueError: readback_cycles outside -32768 to 65535 ("值超出范围(0~65535)"); a reply too short for its fields. Nothing is sent for a refused value.
            AssertionError: readback_mode outside 0 to 255 ("值超出范围(0~255)").
            TypeError: a value that is not a plain int, bytes or hex text.
        """

    def play(self) -> None:
        """
        Compiles the editor, sends the memory packets when it produced instructions, then the registry packet.

        Raises:
            IndexError: a recorded sequence has fewer levels than step lengths. Nothing is sent.
        """

    def resetVADE(self) -> None:
        """
        Sends the 7-byte packet with the reset flag, as reset(); the editor keeps its records.
        """

    def setOutput(self, channel: int, output: bool = True) -> None:
        """
        Sets the output switch of a channel and plays; off sends the channel with mode 0.

        Args:
            channel: 1 to 8; another channel is logged at info level and the setting skipped, and the play still runs: the 17-byte registry packet goes out (17 zero bytes when nothing is pending).
            output: the switch, taken by its truth value.
        """

    def setBias(self, channel: int, bias: float = 0.0) -> None:
        """
        Sets a static level in continuous mode and plays.

        Args:
            channel: 1 to 8; another channel is logged at info level and the setting skipped, and the play still runs: the 17-byte registry packet goes out (17 zero bytes when nothing is pending).
            bias: level in V, -5 to 5 (signed 20-bit DAC code, 104857.5 codes per volt).
        Raises:
            ValueError: the level is outside about -5 V to 5 V. Nothing is recorded or sent.
            TypeError: bias is not a number.
        """

    def setDynamicBias(self, channel: int, biases: Iterable[float] = (), timeLens: Sequence[float] = (), trigger_times: int = 0) -> None:
        """
        Sets a timed sequence in trigger mode and plays: memory packets (start byte: this channel), then the registry packet.

        The channel takes biases[k] at the start of step k and holds it for timeLens[k] ns; each delay is rounded to the nearest 40-ns cycle (25 MHz clock).

        Args:
            channel: 1 to 8; another channel is logged at info level and the setting skipped, and the play still runs: the 17-byte registry packet goes out (17 zero bytes when nothing is pending).
            biases: levels in V, -5 to 5 each; surplus levels are ignored.
            timeLens: step lengths in ns, a list or tuple, one per step.
            trigger_times: triggers to play the sequence for, 0 for no limit (up to 16777215).
        Raises:
            ValueError: a level outside about -5 V to 5 V; a step length that is not finite or too long; a trigger count the 24-bit field refuses.
            IndexError: more step lengths than levels. Nothing is recorded or sent.
            TypeError: a level or step length that is not a number.
        """

    def setRunMode(self, channel: int, mode: int) -> None:
        """
        Sets the run mode of a channel and plays.

        Args:
            channel: 1 to 8; another channel is logged at info level and the setting skipped, and the play still runs: the 17-byte registry packet goes out (17 zero bytes when nothing is pending).
            mode: 0 disabled, 1 trigger mode, 2 continuous mode.
        Raises:
            AssertionError: mode outside 0 to 255 ("值超出范围(0~255)").
            ValueError: mode is text that is not one hex byte.
            TypeError: mode is not a plain int, bytes or hex text.
        """
