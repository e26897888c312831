import src.infrastructure.generator


SYNC_IDELAY: int = 5

CNT: int = 6

IDELAY_WIDTH: int = 10

IDELAY_DWN: int = 11

TRIGGER_PERIOD: int = 13

TRIGGER_WIDTH: int = 17

TRIGGER_NUMBER: int = 21

TRIGGER_START_VID: int = 25

SEL_TRIGGER_MODE: int = 26

TRIGGER_LIMITED_VID: int = 27

ODELAY: int = 28

DELAY: int = 29

SEL_TRIGGER_SOURCE_SMALL: int = 33

SEL_TRIGGER_CHANNEL_SMALL: int = 34

SEL_TRIGGER_SOURCE_BIG: int = 35

SEL_TRIGGER_CHANNEL_BIG: int = 36

CLKOUT1_4_DIV: int = 37

CLKOUT5_8_DIV: int = 39

CLKOUT9_12_DIV: int = 41

CLKOUT13_16_DIV: int = 43

CLKOUT17_20_DIV: int = 45

CLKOUT_DIV_EN: int = 47

class Quillet(src.infrastructure.generator.Generator):
    """Pulse-width command (58 bytes) and pulse-width reply table."""

    def __init__(self, **kwargs) -> None: ...

    def quillet(self, sync_idelay: object | None, cnt: object | None = 10000, idelay_width: object | None = 200, idelay_download: object | None = 0, trigger_period: object | None = 0, trigger_width: object | None = 0, trigger_number: object | None = 0, trigger_start_vid: object | None = 0, sel_trigger_mode: object | None = 0, trigger_limited_vid: object | None = 0, odelay: object | None = 0, delay: object | None = 0, sel_trigger_source_small: object | None = 0, sel_trigger_channel_small: object | None = 0, sel_trigger_source_big: object | None = 0, sel_trigger_channel_big: object | None = 0, freq_Hz: object | None = ..., clkout_div_en: object | None = 0) -> bytes:
        """The 58-byte pulse-width command."""

    def phasePulse(self, payload: object | None) -> object:
        """
        The 113-byte pulse-width reply as a table (or the warning text for another length).
        """
