"""
The instrument-style facade of one DC-bias (VADE) board: Nestrum.

Properties are set and read by name per channel (1 to 8). Only "Offset" (a static bias in V, limited
to +-max_v) and "Output" reach the board; "Waveform" and "Amplitude" are only stored.
"""

from typing import Any

import numpy

from src.infrastructure.ZelkLogHandlers import getLogger as getLogger
from src.vade.dunbrel import Dunbrel as Dunbrel


class Nestrum:
    """
    Instrument-style access to a VADE board: properties by name per channel (1 to 8).
    """

    def __init__(self, host: str, **kwargs) -> None:
        """
        Builds the facade and its board object (a Dunbrel) for the board named `host`.

        Args:
            host: the board's name in the configuration.
            **kwargs: board options: `log_level` (default "INFO"), `timeout`, `netif`, `netif_ip` and
                whatever the board class takes. A `logger` among them is replaced by the facade's logger,
                named after the board.

        Raises:
            ValueError: when the logger factory makes no logger for `host` and that logger has no handlers;
                when `host` is not a board of the configuration; for a configuration value that cannot be
                right, named with its key (see Orrund).
        """

    TOTAL_CHANNEL: int = 8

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
        """The board object (Dunbrel) the facade drives."""

    @handle.setter
    def handle(self, value: object | None) -> None: ...

    @property
    def max_v(self) -> object:
        """The bias limit in V (5)."""

    @max_v.setter
    def max_v(self, value: object | None) -> None: ...

    @property
    def waves(self) -> object:
        """Per channel (index = channel - 1): the waveform last given."""

    @waves.setter
    def waves(self, value: object | None) -> None: ...

    @property
    def amplitudes(self) -> object:
        """
        Per channel: the amplitude last given, V peak to peak (5 to start with).
        """

    @amplitudes.setter
    def amplitudes(self, value: object | None) -> None: ...

    @property
    def offsets(self) -> object:
        """Per channel: the bias last set, V, after limiting."""

    @offsets.setter
    def offsets(self, value: object | None) -> None: ...

    @property
    def outputs(self) -> object:
        """Per channel: the output switch last set."""

    @outputs.setter
    def outputs(self, value: object | None) -> None: ...

    def open(self, try_readback: bool = True) -> None:
        """
        Opens the board, checks once that it answers a readback (when asked), switches every output off,
        plays that state and resets the board's VADE.

        Args:
            try_readback: whether to perform the readback handshake (one attempt).

        Raises:
            ConnectionError: "无法连接至设备, 驱动程序关闭" when the board did not answer. It is closed first.
        """

    def close(self) -> None:
        """
        Resets the board and its VADE and closes it.

        Raises:
            OSError: EBADF when the board is closed already: after a close, and after an open that failed
                its handshake, since that open closes the board. Nothing is sent.
        """

    def write(self, name: str, value: Any, **kwargs) -> None:
        """
        Sets property `name` of channel `ch`.

        Args:
            name: "Waveform" (a sample array, -1 to 1; stored), "Amplitude" (V peak to peak; stored),
                "Offset" (the static bias in V, limited to +-max_v; sent and played) or "Output" (True or
                False; sent and played). Another name logs a warning and writes nothing.
            value: the property's value.
            **kwargs: `ch`, the channel 1 to 8 (default 1); other keywords are ignored.
        """

    def read(self, name: str, **kwargs) -> Any:
        """
        The stored value of property `name` of channel `ch`.

        Args:
            name: "Waveform", "Amplitude", "Offset" or "Output"; another name logs a warning.
            **kwargs: `ch`, the channel 1 to 8 (default 1); other keywords are ignored.

        Returns:
            the value last set through the facade (never read from the board); None for another name or a
            channel outside 1 to 8.
        """

    def set_waver(self, wave: numpy.ndarray, ch: int) -> None:
        """
        Stores a channel's waveform (the board does not receive it).

        Args:
            wave: a one-dimensional sample array, -1 to 1.
            ch: the channel 1 to 8; another channel stores nothing.
        """

    def set_amplitude(self, value: float, ch: int) -> None:
        """
        Stores a channel's amplitude (the board does not receive it).

        Args:
            value: the amplitude in V peak to peak.
            ch: the channel 1 to 8; another channel stores nothing.
        """

    def set_offset(self, value: float, ch: int) -> None:
        """
        Sets a channel's static bias and plays it.

        Args:
            value: the bias in V, limited to -max_v ... max_v (+-5 V).
            ch: the channel 1 to 8. Another is stored nowhere and handed to the board, whose editor logs and
                skips it; the board's play and the facade's still send two 17-byte registry packets (17 zero
                bytes when nothing is pending).
        """

    def set_output(self, value: bool, ch: int) -> None:
        """
        Switches a channel's output and plays it.

        Args:
            value: True for on, False for off.
            ch: the channel 1 to 8. Another is stored nowhere and handed to the board, whose editor logs and
                skips it; the board's play and the facade's still send two 17-byte registry packets (17 zero
                bytes when nothing is pending).
        """

    def play(self) -> None:
        """Makes the board play its current settings."""

    def offset_check(self, value: float) -> float:
        """
        A bias limited to the facade's range.

        Args:
            value: the bias in V.

        Returns:
            `value` limited to -max_v ... max_v (the limits themselves unchanged).
        """
