AVG_MODE_DATA_LEN: int = 1024

AVG_MODE_DATA_LEN_V5: int = 1026

RAW_MODE_DATA_LEN_V5: int = 1282

Demodulation_MODE_DATA_LEN: int = 88

class BaseData:
    """One received packet (or a batch) and its field readers."""

    def __init__(self, start: object | None, end: object | None, data: object | None) -> None: ...

    @property
    def start(self) -> object: ...

    @start.setter
    def start(self, value: object | None) -> None: ...

    @property
    def end(self) -> object: ...

    @end.setter
    def end(self, value: object | None) -> None: ...

    @property
    def data(self) -> object: ...

    @data.setter
    def data(self, value: object | None) -> None: ...

    def set_data(self, data: object | None) -> None: ...

    def get_content(self) -> object: ...

    def get_filed(self, index: object | None) -> object: ...

    def get_double(self, index: object | None) -> object: ...

class _SampleData(BaseData):
    pass

class AvgData(_SampleData):
    """Parser of averaged-mode data packets."""

    def __init__(self, data: object | None, period: object | None = 4, samplerate: object | None = 4) -> None: ...

    START: int = 0

    END: int = 1024

    @property
    def _period(self) -> object: ...

    @_period.setter
    def _period(self, value: object | None) -> None: ...

    @property
    def _samplerate(self) -> object: ...

    @_samplerate.setter
    def _samplerate(self, samplerate: object | None) -> None: ...

    def parse_unordered_data(self, datalist: object | None) -> list: ...

    def set_period(self, period: object | None) -> None: ...

    def set_samplerate(self, samplerate: object | None) -> None: ...

    def get_list(self, trig_count: object | None, width: object | None, n: object | None) -> object: ...

class RawData(_SampleData):
    """Parser of raw-mode data packets."""

    def __init__(self, data: object | None, period: object | None = 4, samplerate: object | None = 4) -> None: ...

    START: int = 0

    END: int = 1024

    @property
    def _period(self) -> object: ...

    @_period.setter
    def _period(self, value: object | None) -> None: ...

    @property
    def _samplerate(self) -> object: ...

    @_samplerate.setter
    def _samplerate(self, samplerate: object | None) -> None: ...

    def parse_unordered_data(self, datalist: object | None) -> list: ...

    def set_period(self, period: object | None) -> None: ...

    def set_samplerate(self, samplerate: object | None) -> None: ...

    def get_list(self, trig_count: object | None, width: object | None, n: object | None) -> object: ...

class DemodulationData(BaseData):
    """Parser of demodulation result packets."""

    def __init__(self, data: object | None) -> None: ...

    START: int = 0

    END: int = 80

    WINDOW: int = 81

    COUNTER: int = 82

    def get_list(self, M: object | None, wid_count: object | None, freq_cnt: object | None = 16, channel_cnt: object | None = 8, offset: object | None = 0) -> object: ...

    def get_list_old(self, M: object | None, wid_count: object | None) -> object: ...

    def get_window_index(self) -> object: ...

    def get_count_index(self) -> object: ...
