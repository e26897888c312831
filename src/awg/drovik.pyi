import src.infrastructure.generator


SET_PARAM: int = 0

COE_ARRAY: int = 2

class Drovik(src.infrastructure.generator.Generator):
    """FIR coefficient command (294 bytes): channel, then 73 tap slots."""

    def __init__(self, **kwargs) -> None: ...

    def set_param(self, channel: object | None) -> None: ...

    def set_coe(self, coe_array: object | None) -> None: ...
