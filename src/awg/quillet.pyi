"""
The AWG's pulse-width command: the synchronisation check of several boards (synchronisation
test, automatic idelay adjustment, idelay download), trigger generation and selection, and the
dividers of 20 clock outputs in five groups of four; and the table of the board's 113-byte
pulse-width reply.

The byte offsets of the command's fields are module constants (SYNC_IDELAY, CNT, ...,
CLKOUT_DIV_EN).
"""

from collections.abc import Iterable
from typing import Any

import prettytable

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
    """
    Pulse-width command builder (58 bytes) and reader of the pulse-width reply.

    The board holds one as `Tessik.pulse_width`; `Tessik.quillet` builds its command here.
    """

    def __init__(self, **kwargs: Any) -> None:
        """
        Makes an empty pulse-width command.

        Args:
            **kwargs: the builder's options: `logger` to use the board's logger, else the options of
                the logger factory.
        Raises:
            TypeError: a `pkt_len` option (the length is fixed).
        """

    def quillet(self, sync_idelay: int, cnt: int = 10000, idelay_width: int = 200, idelay_download: int = 0, trigger_period: int = 0, trigger_width: int = 0, trigger_number: int = 0, trigger_start_vid: int = 0, sel_trigger_mode: int = 0, trigger_limited_vid: int = 0, odelay: int = 0, delay: int = 0, sel_trigger_source_small: int = 0, sel_trigger_channel_small: int = 0, sel_trigger_source_big: int = 0, sel_trigger_channel_big: int = 0, freq_Hz: Iterable[float] = (250000000.0, 250000000.0, 250000000.0, 250000000.0, 250000000.0), clkout_div_en: int = 0) -> bytes:
        """
        Builds the 58-byte pulse-width command and returns it (the builder is left cleared).

        Multi-byte fields are little-endian; bytes 0-4 and 48-57 stay zero. Every setting but
        freq_Hz goes unchanged to the setter of its field's width, which also takes bytes or hex
        text of exactly that width. A refused value leaves the builder as it was.

        Args:
            sync_idelay: check mode, byte 5: 0 nothing enabled, 1 synchronisation test (uses cnt),
                2 automatic idelay adjustment (cnt, idelay_width), 4 idelay download
                (idelay_download). Any byte is written.
            cnt: number of test triggers, 4 bytes.
            idelay_width: window width of the automatic adjustment, 1 byte.
            idelay_download: idelay value of the trigger input, 2 bytes.
            trigger_period: trigger period, 4 bytes.
            trigger_width: trigger width, 4 bytes.
            trigger_number: number of triggers, 4 bytes.
            trigger_start_vid: trigger start setting, 1 byte.
            sel_trigger_mode: trigger mode selection, 1 byte.
            trigger_limited_vid: trigger limit setting, 1 byte.
            odelay: output delay setting, 1 byte.
            delay: delay setting, 4 bytes.
            sel_trigger_source_small: small trigger source selection, 1 byte.
            sel_trigger_channel_small: small trigger channel selection, 1 byte.
            sel_trigger_source_big: big trigger source selection, 1 byte.
            sel_trigger_channel_big: big trigger channel selection, 1 byte.
            freq_Hz: exactly five clock-output frequencies in Hz, for outputs 1-4, 5-8, 9-12, 13-16
                and 17-20 (any iterable). Each is written as the divider int(2.5e9 / f), which must be
                1-1045: f from about 2.39 MHz (above 2.5e9 / 1046) to 2.5e9 Hz. 250 MHz gives 10.
            clkout_div_en: clock-output divider enable, 1 byte.
        Returns:
            bytes: the 58-byte command.
        Raises:
            ValueError: a value its field cannot hold; a divider outside 1-1045 (the two-line
                message "各输出通道的始终频率配置：..."); not five frequencies.
            AssertionError: a 1-byte value outside 0-255 ("值超出范围(0~255)").
            TypeError: a value of another kind; a freq_Hz that does not iterate.
            ZeroDivisionError: a frequency of 0.
        """

    def phasePulse(self, payload: bytes) -> prettytable.PrettyTable | str:
        """
        The board's 113-byte pulse-width reply as a table.

        Columns "字节" (byte positions, D(i) or D(first-one past last)), "字段" (field name) and
        "字段值" (value): ODELAY1-20 (one byte each), DELAY1-20 (4-byte little-endian unsigned),
        START_UP, START_END, BUILD, SYNC_FAIL, FAIL_TIME and CNT_VALUE_OUT; 46 rows.

        Args:
            payload: the reply, bytes-like.
        Returns:
            prettytable.PrettyTable | str: the table; for a reply of another length the warning text
            "readback返回包数据帧长度异常：<length>,应为113", which is also logged as a warning.
        """
