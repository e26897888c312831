from src.adc.kivel import Kivel as Kivel
from src.adc.marrik import Marrik as Marrik
from src.adc.muskel import (
    AvgData as AvgData,
    BaseData as BaseData,
    DemodulationData as DemodulationData,
    RawData as RawData
)
from src.adc.nimsow import Nimsow as Nimsow
from src.adc.tiberc import FeedBack as FeedBack
from src.adc.velmar import MixTable as MixTable
from src.infrastructure.config import (
    QueryHostPeriod as QueryHostPeriod,
    QueryHostSamplerate as QueryHostSamplerate
)
from src.infrastructure.haldrun import Haldrun as Haldrun
import src.infrastructure.orrund
from src.infrastructure.orrund import Orrund as Orrund


READBACK_RECV: int = 70

READBACK_RECV_UDP: int = 72

PKT_NUM: int = 0

AVG_MODE_DATA_LEN: int = 1024

AVG_MODE_DATA_LEN_V5: int = 1026

Demodulation_MODE_DATA_LEN: int = 88

RAW_MODE_DATA_LEN_V5: int = 1282

CHANNEL: int = 8

PKTNUM_LENGTH: int = 2

CHANNEL_MIXTABLE: int = 13

FREQ_WIDTH: int = 2

AVG_MODE_PKT_LENGTH: int = 1024

RAW_MODE_PKT_LENGTH: int = 1280

ADC_N_CHANNELS: int = 8

class Prennik(src.infrastructure.orrund.Orrund):
    """
    One ADC board: raw, averaged and demodulation acquisition, mixer and feedback tables.
    """

    def __init__(self, host: object | None, demod_freq: object | None = 6.5, demod_phase: object | None = 0.0, window_len: object | None = 1000, sampling_rate: object | None = 2.56, period: object | None = 4.0, windowsnumber: object | None = 50, **kwargs) -> None: ...

    @property
    def marrik(self) -> object: ...

    @marrik.setter
    def marrik(self, value: object | None) -> None: ...

    @property
    def mix_table_generator(self) -> object: ...

    @mix_table_generator.setter
    def mix_table_generator(self, value: object | None) -> None: ...

    @property
    def readback_generator(self) -> object: ...

    @readback_generator.setter
    def readback_generator(self, value: object | None) -> None: ...

    @property
    def kivel(self) -> object: ...

    @kivel.setter
    def kivel(self, value: object | None) -> None: ...

    @property
    def tiberc(self) -> object: ...

    @tiberc.setter
    def tiberc(self, value: object | None) -> None: ...

    @property
    def windowsnumber(self) -> object: ...

    @windowsnumber.setter
    def windowsnumber(self, value: object | None) -> None: ...

    @property
    def channelnumber(self) -> object: ...

    @channelnumber.setter
    def channelnumber(self, value: object | None) -> None: ...

    @property
    def haldrun(self) -> object: ...

    @haldrun.setter
    def haldrun(self, value: object | None) -> None: ...

    @property
    def sampling_rate(self) -> object: ...

    @sampling_rate.setter
    def sampling_rate(self, value: object | None) -> None: ...

    @property
    def period(self) -> object: ...

    @period.setter
    def period(self, value: object | None) -> None: ...

    @property
    def _avg_mode_data(self) -> object: ...

    @_avg_mode_data.setter
    def _avg_mode_data(self, value: object | None) -> None: ...

    @property
    def _demo_mode_data(self) -> object: ...

    @_demo_mode_data.setter
    def _demo_mode_data(self, value: object | None) -> None: ...

    @property
    def _raw_mode_data(self) -> object: ...

    @_raw_mode_data.setter
    def _raw_mode_data(self, value: object | None) -> None: ...

    @property
    def demod_freq(self) -> object: ...

    @demod_freq.setter
    def demod_freq(self, value: object | None) -> None: ...

    @property
    def demod_phase(self) -> object: ...

    @demod_phase.setter
    def demod_phase(self, value: object | None) -> None: ...

    @property
    def window_len(self) -> object: ...

    @window_len.setter
    def window_len(self, value: object | None) -> None: ...

    @property
    def executor(self) -> object: ...

    @executor.setter
    def executor(self, value: object | None) -> None: ...

    def readback(self, timeout: object | None = 1, readdata: object | None = 0) -> object: ...

    def reset(self) -> None: ...

    def raw_mode(self, start_delay: object | None, width: object | None, channel: object | None = 0, timeout: object | None = 3, **kwargs) -> object: ...

    def raw_mode_reg(self, start_delay: object | None, trig_count: object | None, width: object | None, n: object | None, channel: object | None = 0) -> None: ...

    def raw_mode_receive(self, trig_count: object | None, width: object | None, n: object | None, timeout: object | None = 3) -> object: ...

    def avg_mode_reg(self, start_delay: object | None, trig_count: object | None, width: object | None, n: object | None, channel: object | None = 0) -> None: ...

    def avg_mode_receive(self, trig_count: object | None, width: object | None, n: object | None, timeout: object | None = 3) -> object: ...

    def avg_mode(self, start_delay: object | None, trig_count: object | None, width: object | None, n: object | None, channel: object | None = 0, timeout: object | None = 3) -> object: ...

    def write_mixtable(self, mix_table: object | None, channel: object | None = 0) -> list: ...

    def write_feedback(self, center_i: object | None, center_q: object | None, cos: object | None, sin: object | None, dis_value: object | None, channel: object | None = 0) -> None: ...

    def demodulation_mode_reg(self, start_delay: object | None, M: object | None, dmo_settings: object | None, feedback: object | None = 0, channel: object | None = 0, feedback_id: object | None = 0, test_feedback: object | None = 0, test_cnt: object | None = 0, readout_delay: object | None = 0) -> None: ...

    def demodulation_mode_receive(self, M: object | None, wid_count: object | None, freq_cnt: object | None = 16, channel_cnt: object | None = 8, timeout: object | None = 3) -> object: ...

    def demodulation_mode(self, mix_table: object | None, start_delays: object | None, M: object | None, dmo_settings: object | None, wid_count: object | None, freq_cnt: object | None = 16, channel_cnt: object | None = 6, feedback: object | None = 0, feedback_id: object | None = 0, test_feedback: object | None = 0, test_cnt: object | None = 0, readout_delay: object | None = 0, timeout: object | None = 3) -> object: ...

    def _total_pkts_count_to_receive(self, M: object | None, dmo_settings: object | None) -> object: ...

    def _wid_count(self, dmo_settings: object | None) -> int: ...

    @staticmethod
    def _generate_mixtable(_mt_list: object | None) -> list: ...

    def mixer_table(self, demod_freq: object | None = None, demod_phase: object | None = None, window_len: object | None = None, sampling_rate: object | None = None) -> tuple: ...
