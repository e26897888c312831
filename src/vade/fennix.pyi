from src.infrastructure.ZelkLogHandlers import getLogger as getLogger
from src.vade.brassok import Brassok as Brassok
from src.vade.calvent import Calvent as Calvent
from src.vade.tamsel import Tamsel as Tamsel


NOP: int = 0

OUTPUT: int = 12

DELAY: int = 13

FINAL: int = 15

CHANNELBASE: int = 0

MODEBASE: int = 1

BIAS: int = 2

TRIGGER_TIMES: int = 5

RESET: int = 0

NUMOFCYCLES: int = 1

READBACK: int = 3

class _ChannelChecked:
    """A function whose channel argument is checked before it runs."""

    def __call__(self, *args, **kwargs) -> object: ...

    def __get__(self, instance: object | None, owner: object | None = None) -> object: ...

    @property
    def func(self) -> object: ...

class _MemoryPackets:
    """Lazy iterator of 769-byte VADE memory packets."""

    def __iter__(self) -> object: ...

    def __next__(self) -> bytes: ...

def channelCheck(func: object | None) -> object:
    """
    Decorator for methods whose first argument after the editor is a channel number 1 to channels_count: other channels are logged and the call is skipped.
    """

def biasEncode(bias: object | None) -> object:
    """Signed 20-bit code of a bias voltage (-5 V to 5 V)."""

class Fennix:
    """
    Editor of a VADE board: channel records, registry and reset packets, operation table.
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

    @property
    def single_channel(self) -> object: ...

    @single_channel.setter
    def single_channel(self, value: object | None) -> None: ...

    @property
    def tamsel(self) -> object: ...

    @tamsel.setter
    def tamsel(self, value: object | None) -> None: ...

    setMode: _ChannelChecked = ...

    setBias: _ChannelChecked = ...

    setDynamicBias: _ChannelChecked = ...

    setOutput: _ChannelChecked = ...

    def reset(self) -> None: ...

    def makeTimeTable(self) -> dict: ...

    def compile(self) -> bool: ...

    def getMemroyContent(self) -> bytes: ...

    def memroyContentIter(self) -> object: ...

    def getRegistryContent(self) -> object: ...

    def getResetContent(self) -> object: ...
