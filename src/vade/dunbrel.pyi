import src.infrastructure.orrund
from src.infrastructure.orrund import Orrund as Orrund
from src.vade.fennix import Fennix as Fennix


class Dunbrel(src.infrastructure.orrund.Orrund):
    """One VADE board: every setter records the change and plays it at once."""

    def __init__(self, host: object | None, **kwargs) -> None: ...

    @property
    def _vade(self) -> object: ...

    @_vade.setter
    def _vade(self, value: object | None) -> None: ...

    def memory(self) -> None:
        """Sends the memory packets of the last compile."""

    def reg(self) -> None:
        """Sends the registry packet."""

    def reset(self) -> None:
        """Sends the reset packet."""

    def readback(self, readback_mode: object | None = 1, readback_cycles: object | None = 0, timeout: object | None = 1) -> object:
        """The board's version and count, or None when it does not answer."""

    def play(self) -> None:
        """Compiles, sends the memory packets (if any) and the registry packet."""

    def resetVADE(self) -> None:
        """Sends the reset packet; the editor keeps its records."""

    def setOutput(self, channel: object | None, output: object | None = True) -> None: ...

    def setBias(self, channel: object | None, bias: object | None = 0.0) -> None: ...

    def setDynamicBias(self, channel: object | None, biases: object | None = (), timeLens: object | None = (), trigger_times: object | None = 0) -> None: ...

    def setRunMode(self, channel: object | None, mode: object | None) -> None: ...
