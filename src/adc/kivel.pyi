import src.infrastructure.generator


DMO_WINDOW_SETTING_LEN: int = 8

DMO_RLENGTH_BASE: int = 4

DMO_RDELAY_BASE: int = 0

class Kivel(src.infrastructure.generator.Generator):
    """
    The demodulation window table: one (delay, length) record per readout window.
    """

    def __init__(self, pkt_len: object | None = 800, **kwargs) -> None: ...

    def set_dmo_settings(self, dmo_settings: object | None, period: object | None = 4, max_windows: object | None = 100) -> None: ...
