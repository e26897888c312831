"""
One DC-bias (VADE) board of hardware 1.0 (firmware generation "v6").

Grenlow's setters only record in the board's editor (Fennaro, `_vade`); nothing reaches the board until play, reg, reset or readback sends the one 86-byte registry packet of all eight channels, which also carries the delay, the readback request and the reset flag. Channels are 1 to 8, levels in volts (-5 to 5), step lengths in ns (40-ns cycles).
"""

from collections.abc import Iterable, Sequence
from typing import Any

import src.infrastructure.orrund
from src.infrastructure.orrund import Orrund as Orrund
from src.vade.fennaro import Fennaro as Fennaro


class Grenlow(src.infrastructure.orrund.Orrund):
    """
    One VADE board of hardware 1.0: setters record, play sends.

    The settings stay recorded across plays until resetVADE(), so every play sends all of them again. The board writes no log line of its own; a failed send is logged by Orrund.send, not raised.
    """

    def __init__(self, host: str, **kwargs: Any) -> None:
        """
        Creates the board: its transport is live at once; nothing is sent.

        Args:
            host: the board's name in the configuration.
            **kwargs: options, handed unchanged to Orrund (logger, log_level, netif, netif_ip and the transport's options) and then to the editor Fennaro (logger, log_level).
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
        """Sends the 769-byte memory packets of the last compile (start byte 0)."""

    def reg(self, delay: int, readback_mode: int, readback_cycles: int) -> None:
        """
        Sends the 86-byte registry packet of every channel's settings.

        Args:
            delay: clock cycles the board waits after each trigger before it releases the level, 0 to 255.
            readback_mode: 0 no reply, 1 reply at once, 2 reply after readback_cycles triggers.
            readback_cycles: triggers counted in mode 2, 0 to 65535.
        Raises:
            AssertionError: delay, readback_mode or a recorded mode outside 0 to 255 ("值超出范围(0~255)"). Nothing is sent.
            ValueError: readback_cycles outside -32768 to 65535 ("值超出范围(0~65535)"). Nothing is sent.
            TypeError: a value that is not a plain int, bytes or hex text (a bool or float).
        """

    def reset(self) -> None:
        """
        Sends the 86-byte packet with the reset flag only; the recorded settings stay.
        """

    def readback(self, readback_mode: int = 1, readback_cycles: int = 0) -> dict[str, int | bytes] | None:
        """
        Asks the board for its version and trigger count, waiting up to 3 s for the 70-byte reply.

        Args:
            readback_mode: 0 the board sends no reply, 1 it replies at once, 2 it replies after readback_cycles triggers.
            readback_cycles: triggers counted in mode 2, 0 to 65535.
        Returns:
            {"version": byte 0 as an int, "count": bytes 1-4 as received (4 bytes)}, or None when no reply came within 3 s.
        Raises:
            AssertionError: readback_mode outside 0 to 255 ("值超出范围(0~255)").
            ValueError: readback_cycles outside -32768 to 65535; a reply too short for its fields.
            TypeError: a value that is not a plain int, bytes or hex text.
        """

    def play(self, delay: int = 0, readback_mode: int = 0, readback_cycles: int = 0) -> None:
        """
        Compiles every recorded sequence, sends the memory packets when there are instructions, then the registry packet. It never waits for a reply.

        Args:
            delay: clock cycles the board waits after each trigger before it releases the level, 0 to 255.
            readback_mode: 0 no reply, 1 reply at once, 2 reply after readback_cycles triggers.
            readback_cycles: triggers counted in mode 2, 0 to 65535.
        Raises:
            IndexError: a recorded sequence has fewer levels than step lengths. Nothing is sent.
            AssertionError: delay, readback_mode or a recorded mode outside 0 to 255.
            ValueError: readback_cycles outside -32768 to 65535.
            TypeError: a value that is not a plain int, bytes or hex text.
        """

    def resetVADE(self) -> None:
        """Returns the editor's settings to their initial values; sends nothing."""

    def setOutput(self, channel: int, output: bool = True) -> None:
        """
        Records the output switch of a channel; the next play sends mode 0 for it while it is off.

        Args:
            channel: 1 to 8; another channel is logged and nothing is recorded.
            output: the switch, taken by its truth value.
        """

    def setBias(self, channel: int, bias: float = 0.0) -> None:
        """
        Records a static level and continuous mode.

        Args:
            channel: 1 to 8; another channel is logged and nothing is recorded.
            bias: level in V, -5 to 5 (signed 20-bit DAC code, 104857.5 codes per volt).
        Raises:
            ValueError: the level is outside about -5 V to 5 V. Nothing is recorded.
            TypeError: bias is not a number.
        """

    def setDynamicBias(self, channel: int, biases: Iterable[float] = (), timeLens: Sequence[float] = ()) -> None:
        """
        Records a timed sequence and trigger mode; it plays on every trigger after the next play.

        The channel takes biases[k] at the start of step k and holds it for timeLens[k] ns; each delay is rounded to the nearest 40-ns cycle (25 MHz clock). There is no trigger count on this hardware.

        Args:
            channel: 1 to 8; another channel is logged and nothing is recorded.
            biases: levels in V, -5 to 5 each; surplus levels are ignored.
            timeLens: step lengths in ns, a list or tuple, one per step; kept, not copied.
        Raises:
            ValueError: a level outside about -5 V to 5 V; a step length that is not finite or too long.
            IndexError: more step lengths than levels. Nothing is recorded.
            TypeError: a level or step length that is not a number.
        """

    def setRunMode(self, channel: int, mode: int) -> None:
        """
        Records the run mode of a channel; a mode is checked when play writes it.

        Args:
            channel: 1 to 8; another channel is logged and nothing is recorded.
            mode: 0 disabled, 1 trigger mode, 2 continuous mode.
        """
