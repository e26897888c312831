from src.infrastructure.ZelkLogHandlers import getLogger as getLogger
from src.vade.brassok import Brassok as Brassok
import src.vade.fennix
from src.vade.fennix import (
    _ChannelChecked as _ChannelChecked,
    _MemoryPackets as _MemoryPackets
)
from src.vade.yarrel import Yarrel as Yarrel


NOP: int = 0

OUTPUT: int = 12

DELAY: int = 10

FINAL: int = 15

ADRMEM: int = 9

READBACK: int = 8

CYCLES: int = 35

RESET: int = 37

def channelCheck(func: object | None) -> object:
    """
    Decorator for methods whose first argument after the editor is a channel number 1 to channels_count: other channels are logged and the call is skipped.
    """

def biasEncode(bias: object | None) -> object:
    """Signed 20-bit code of a bias voltage (-5 V to 5 V)."""

class Fennaro:
    """
    Editor of a VADE board of hardware 1.0: channel records, one registry packet for all channels, operation table.
    """

    def __init__(self, **kwargs) -> None: ...

    @property
    def channels_count(self) -> object: ...

    @channels_count.setter
    def channels_count(self, value: object | None) -> None: ...

    @property
    def modes(self) -> object: ...

    @modes.setter
    def modes(self, value: object | None) -> None: ...

    @property
    def outputs(self) -> object: ...

    @outputs.setter
    def outputs(self, value: object | None) -> None: ...

    @property
    def biases(self) -> object: ...

    @biases.setter
    def biases(self, value: object | None) -> None: ...

    @property
    def dynamic_biases(self) -> object: ...

    @dynamic_biases.setter
    def dynamic_biases(self, value: object | None) -> None: ...

    @property
    def dynamic_time_lens(self) -> object: ...

    @dynamic_time_lens.setter
    def dynamic_time_lens(self, value: object | None) -> None: ...

    @property
    def calvent(self) -> object: ...

    @calvent.setter
    def calvent(self, value: object | None) -> None: ...

    @property
    def opt_table(self) -> object: ...

    @opt_table.setter
    def opt_table(self, value: object | None) -> None: ...

    @property
    def logger(self) -> object: ...

    @logger.setter
    def logger(self, value: object | None) -> None: ...

    setMode: src.vade.fennix._ChannelChecked = ...

    setBias: src.vade.fennix._ChannelChecked = ...

    setDynamicBias: src.vade.fennix._ChannelChecked = ...

    setOutput: src.vade.fennix._ChannelChecked = ...

    def reset(self) -> None: ...

    def makeTimeTable(self) -> dict: ...

    def compile(self) -> bool: ...

    def reg_without_compile(self, readback_mode: object | None = 0, readback_cycles: object | None = 0, reset: object | None = 0) -> None: ...

    def reg(self, delay: object | None = 0, readback_mode: object | None = 0, readback_cycles: object | None = 0, reset: object | None = 0) -> None: ...

    def getMemroyContent(self) -> bytes: ...

    def memroyContentIter(self) -> object: ...

    def getRegistryContent(self) -> object: ...
