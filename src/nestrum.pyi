from src.infrastructure.ZelkLogHandlers import getLogger as getLogger
from src.vade.dunbrel import Dunbrel as Dunbrel


class Nestrum:
    """
    Instrument-style access to a VADE board: properties by name per channel.
    """

    def __init__(self, host: object | None, **kwargs) -> None: ...

    TOTAL_CHANNEL: int = 8

    @property
    def host(self) -> object: ...

    @host.setter
    def host(self, value: object | None) -> None: ...

    @property
    def logger(self) -> object: ...

    @logger.setter
    def logger(self, value: object | None) -> None: ...

    @property
    def handle(self) -> object: ...

    @handle.setter
    def handle(self, value: object | None) -> None: ...

    @property
    def max_v(self) -> object: ...

    @max_v.setter
    def max_v(self, value: object | None) -> None: ...

    @property
    def waves(self) -> object: ...

    @waves.setter
    def waves(self, value: object | None) -> None: ...

    @property
    def amplitudes(self) -> object: ...

    @amplitudes.setter
    def amplitudes(self, value: object | None) -> None: ...

    @property
    def offsets(self) -> object: ...

    @offsets.setter
    def offsets(self, value: object | None) -> None: ...

    @property
    def outputs(self) -> object: ...

    @outputs.setter
    def outputs(self, value: object | None) -> None: ...

    def open(self, try_readback: object | None = True) -> None: ...

    def close(self) -> None: ...

    def write(self, name: object | None, value: object | None, **kwargs) -> None:
        """Sets property `name` of channel `ch` (keyword, default 1)."""

    def read(self, name: object | None, **kwargs) -> object:
        """
        The stored property `name` of channel `ch` (keyword, default 1); None for other names.
        """

    def set_waver(self, wave: object | None, ch: object | None) -> None: ...

    def set_amplitude(self, value: object | None, ch: object | None) -> None: ...

    def set_offset(self, value: object | None, ch: object | None) -> None: ...

    def set_output(self, value: object | None, ch: object | None) -> None: ...

    def play(self) -> None: ...

    def offset_check(self, value: object | None) -> object: ...
