import src.infrastructure.generator


TEST_MODE: int = 1

AVERAGE_MODE: int = 3

DEMODULATOR_MODE: int = 5

RAW_MODE: int = 7

START: int = 0

AVG_START_DELAY: int = 1

AVG_N: int = 3

AVG_TOTAL_TRIG: int = 4

AVG_WIDTH: int = 6

DMO_M: int = 8

DMO_RDELAY_BASE: int = 10

WIN_COUNTS: int = 12

READOUT_DELAY: int = 13

DMO_RLENGTH_BASE: int = 14

DMO_WINDOW_SETTING_LEN: int = 6

DMO_RDELAY_1: int = 10

DMO_RDELAY_2: int = 16

DMO_RDELAY_3: int = 22

DMO_RLENGTH_1: int = 14

DMO_RLENGTH_2: int = 20

DMO_RLENGTH_3: int = 26

FEEDBACK: int = 28

FEEDBACK_ID: int = 29

TEST_FEEDDATA: int = 30

TEST_CNT: int = 32

UDP_IP_READBACK: int = 34

TRIGGER_CNT: int = 48

READBACK_OFFSET: int = 51

BUILD: int = 0

SYNC_FAIL: int = 1

FAIL_TIME: int = 2

CNT_VALUE_OUT: int = 4

MEM_OUT_CNTA: int = 7

MEM_OUT_CNTB: int = 9

MEM_OUT_CNTC: int = 11

MEM_OUT_CNTD: int = 13

LED_SHIN_CNT: int = 15

class Marrik(src.infrastructure.generator.Generator):
    """
    The ADC register packet of each acquisition mode; also decodes the readback reply.
    """

    def __init__(self, **kwargs) -> None: ...

    def average_mode(self, start_delay_time: object | None, trig_count: object | None, width_time: object | None, n: object | None) -> None: ...

    def raw_mode(self, start_delay_time: object | None, trig_count: object | None, width_time: object | None, n: object | None) -> None: ...

    def demodulation_mode(self, start_delay_time: object | None, M: object | None, wid_count: object | None, feedback: object | None = 0, feedback_id: object | None = 0, test_feedback: object | None = 0, test_cnt: object | None = 0, readout_delay: object | None = 0) -> None: ...

    def demodulation_mode_old(self, start_delay_time: object | None, M: object | None, dmo_settings: object | None, feedback: object | None = 0, feedback_id: object | None = 0) -> None: ...

    def parseReadBack(self, payload: object | None) -> dict: ...
