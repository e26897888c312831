import src.infrastructure.generator


CHANNEL: int = 0

PHASE: int = 2

DDS: int = 5

ENTRY: int = 9

class Dds(src.infrastructure.generator.Generator):
    """
    DDS table command (962 bytes): channel, then 120 phase/frequency/entry slots.
    """

    def __init__(self, srate: object | None, **kwargs) -> None: ...

    @property
    def srate(self) -> object: ...

    @srate.setter
    def srate(self, value: object | None) -> None: ...

    def set_channel(self, channel: object | None) -> None: ...

    def set_params(self, entry_list: object | None, dds_list: object | None, dds_phases: object | None, rfsoc: object | None) -> None: ...
