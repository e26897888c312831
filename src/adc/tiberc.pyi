import src.infrastructure.generator


FEEDBACK: int = 320

CENTER_I: int = 0

CENTER_Q: int = 4

COS: int = 8

SIN: int = 10

DIS_VALUE: int = 12

class FeedBack(src.infrastructure.generator.Generator):
    """The feedback discrimination table: up to 20 rotation records."""

    def __init__(self, **kwargs) -> None: ...

    def set_feedback(self, center_i: object | None, center_q: object | None, cos: object | None, sin: object | None, dis_value: object | None) -> None: ...
