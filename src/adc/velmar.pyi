import src.infrastructure.generator


MIX_TABLE_LEN: int = 1026

PKT_NUM: int = 0

class MixTable(src.infrastructure.generator.Generator):
    """One mixer-table packet: packet number, then a table chunk."""

    def __init__(self, **kwargs) -> None: ...

    def set_payload(self, content: object | None) -> None: ...
