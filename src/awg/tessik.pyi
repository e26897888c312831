import logging

from src.awg import parameter as parameter
from src.awg.dds import Dds as Dds
from src.awg.drovik import Drovik as Drovik
from src.awg.parameter import Parameter as Parameter
from src.awg.pavrik import Pavrik as Pavrik
from src.awg.quillet import Quillet as Quillet
from src.awg.registry import Registry as Registry
from src.infrastructure.config import (
    QueryHostChannels as QueryHostChannels
)
import src.infrastructure.orrund
from src.infrastructure.orrund import Orrund as Orrund
from src.infrastructure.transcoding import (
    uto2bLE as uto2bLE,
    uto3bLE as uto3bLE
)
from src.sram.cindral import cindral as cindral


CHANNEL: int = 1

START: int = 2

NUM_CYCLES: int = 3

NUM_DELAY: int = 5

SRAM_ADR_TRIG0: int = 7

SRAM_ADR_TRIG1: int = 8

SRAM_ADR_TRIG2: int = 9

START_DELAY: int = 10

MARKER: int = 12

TEST_WORD_1: int = 16

TEST_WORD_2: int = 20

TEST_WORD_3: int = 24

TEST_WORD_4: int = 28

LOGGER: logging.Logger = ...

REG_READBACK: int = 70

REG_READBACK_UDP: int = 72

PULSE_WIDTH: int = 113

SRAM_ADR_MAX: int = 2048

OVER_FLOW_FLAG: int = 50

LEGECY_BASE: int = 8

RFSOC_BASE: int = 32

PREFIX_LENGTH: int = 1024

RFSOC_VERSION: str = 'v5'

def SRAMreader(filename: object | None) -> object:
    """
    The SRAM image of a .sram data file or of its JSON description (MD5 checked); None after a warning.
    """

def JTreader(filename: object | None) -> object:
    """The jump-table stream of a .jt file; None after a warning."""

class Tessik(src.infrastructure.orrund.Orrund):
    """
    One AWG board: run command, downloads, parameters, DDS, filters, delays.
    """

    def __init__(self, host: object | None, **kwargs) -> None: ...

    @property
    def registry(self) -> object: ...

    @registry.setter
    def registry(self, value: object | None) -> None: ...

    @property
    def parameter(self) -> object: ...

    @parameter.setter
    def parameter(self, value: object | None) -> None: ...

    @property
    def pavrik(self) -> object: ...

    @pavrik.setter
    def pavrik(self, value: object | None) -> None: ...

    @property
    def dds(self) -> object: ...

    @dds.setter
    def dds(self, value: object | None) -> None: ...

    @property
    def drovik(self) -> object: ...

    @drovik.setter
    def drovik(self, value: object | None) -> None: ...

    @property
    def pulse_width(self) -> object: ...

    @pulse_width.setter
    def pulse_width(self, value: object | None) -> None: ...

    @property
    def baselength(self) -> object: ...

    @baselength.setter
    def baselength(self, value: object | None) -> None: ...

    @property
    def _firstwave_index(self) -> object: ...

    @_firstwave_index.setter
    def _firstwave_index(self, value: object | None) -> None: ...

    @property
    def last_download_error(self) -> object: ...

    @last_download_error.setter
    def last_download_error(self, value: object | None) -> None: ...

    def checkChannel(self, channel: object | None) -> None: ...

    def writeSram(self, filename: object | None, channel: object | None = 0, ping_pong: object | None = None) -> None: ...

    def flushSramContent(self, content: object | None, channel: object | None = 0, ping_pong: object | None = None, iq_choose: object | None = 0, pkt_size: object | None = 1024) -> None: ...

    def writeSkerra(self, filename: object | None, channel: object | None = 0, ping_pong: object | None = None, adstart: object | None = 0) -> None: ...

    def flushSkerraContent(self, content: object | None, channel: object | None = 0, ping_pong: object | None = None, adstart: object | None = 0) -> None: ...

    def readback(self, channel: object | None = 0, timeout: object | None = 1) -> object: ...

    def reset(self, channel: object | None = 0) -> None: ...

    def reg(self, mode: object | None, numcycles: object | None = 1, numdelay: object | None = 0, startdelay: object | None = 0, channel: object | None = 0, keep_mode: object | None = 0, marker_enable: object | None = 0, ping_pong: object | None = 0, sramAdrTrig: object | None = None, **kwargs) -> None: ...

    def set_firstwave(self, addr: object | None) -> None: ...

    def idelay(self, sync_idelay: object | None, cnt: object | None = 10000, idelay_width: object | None = 200, idelay_download: object | None = 0, test_cnt: object | None = 0, timeout: object | None = None) -> object: ...

    def idelay_reset(self) -> None: ...

    def set_udp_ip(self, ip: object | None) -> None: ...

    def adelay_load(self, adelay: object | None) -> None: ...

    def adelay(self, timeout: object | None = 3) -> list: ...

    def quillet(self, sync_idelay: object | None, cnt: object | None = 10000, idelay_width: object | None = 200, idelay_download: object | None = 0, timeout: object | None = None, trigger_period: object | None = 0, trigger_width: object | None = 0, trigger_number: object | None = 0, trigger_start_vid: object | None = 0, sel_trigger_mode: object | None = 0, trigger_limited_vid: object | None = 0, odelay: object | None = 0, delay: object | None = 0, sel_trigger_source_small: object | None = 0, sel_trigger_channel_small: object | None = 0, sel_trigger_source_big: object | None = 0, sel_trigger_channel_big: object | None = 0, clkout1_4_freq_Hz: object | None = 250000000.0, clkout5_8_freq_Hz: object | None = 250000000.0, clkout9_12_freq_Hz: object | None = 250000000.0, clkout13_16_freq_Hz: object | None = 250000000.0, clkout17_20_freq_Hz: object | None = 250000000.0, clkout_div_en: object | None = 0) -> object: ...

    def updateParameter(self, key: object | None, value: object | None, channel: object | None, width: object | None = 2) -> None: ...

    def reset_trigger(self) -> None: ...

    def dds_freq_setting(self, value: object | None, channel: object | None) -> None: ...

    def dds_phase_setting(self, value: object | None, channel: object | None) -> None: ...

    def fir_filter_coe_load(self, channel: object | None, coe_array: object | None) -> None: ...

    def iir_filter_coe_load(self, channel: object | None, filter_num: object | None, coe_b0: object | None, coe_b1: object | None, coe_a1: object | None) -> None: ...

    def _load_iir_filter(self, channel: object | None, filter_num: object | None, coe_b0_real: object | None, coe_b1_real: object | None, coe_a1_real: object | None) -> None: ...

    def recv_overflow(self) -> None: ...

    def dds_load(self, channel: object | None, entry_list: object | None, dds_list: object | None, dds_phases: object | None) -> None: ...

    def nco_load(self, output_freq: object | None) -> None: ...
