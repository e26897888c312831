import src.infrastructure.orrund
from src.infrastructure.orrund import Orrund as Orrund
from src.vade.fennaro import Fennaro as Fennaro


class Grenlow(src.infrastructure.orrund.Orrund):
    """One VADE board of hardware 1.0: setters record, play sends."""

    def __init__(self, host: object | None, **kwargs) -> None: ...

    @property
    def _vade(self) -> object: ...

    @_vade.setter
    def _vade(self, value: object | None) -> None: ...

    def memory(self) -> None:
        """Sends the memory packets of the last compile."""

    def reg(self, delay: object | None, readback_mode: object | None, readback_cycles: object | None) -> None:
        """Sends the registry packet of every channel's settings."""

    def reset(self) -> None:
        """Sends the registry packet with the reset flag only."""

    def readback(self, readback_mode: object | None = 1, readback_cycles: object | None = 0) -> object:
        """
        The board's version and count bytes, or None when it does not answer within 3 s.
        """

    def play(self, delay: object | None = 0, readback_mode: object | None = 0, readback_cycles: object | None = 0) -> None:
        """Compiles, sends the memory packets (if any) and the registry packet."""

    def resetVADE(self) -> None:
        """Returns the editor's settings to their initial values; sends nothing."""

    def setOutput(self, channel: object | None, output: object | None = True) -> None: ...

    def setBias(self, channel: object | None, bias: object | None = 0.0) -> None: ...

    def setDynamicBias(self, channel: object | None, biases: object | None = (), timeLens: object | None = ()) -> None: ...

    def setRunMode(self, channel: object | None, mode: object | None) -> None: ...
