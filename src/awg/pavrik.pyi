import src.infrastructure.generator


SET_PARAM: int = 0

B0_QUAN: int = 2

B1_QUAN: int = 6

A1_QUAN: int = 10

class Pavrik(src.infrastructure.generator.Generator):
    """IIR coefficient command (14 bytes): channel/filter byte, b0, b1, a1."""

    def __init__(self, **kwargs) -> None: ...

    def set_param(self, channel: object | None, filter_num: object | None) -> None: ...

    def set_coe(self, coe_b0_real: object | None, coe_b1_real: object | None, coe_a1_real: object | None) -> None: ...
