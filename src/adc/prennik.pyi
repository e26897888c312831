"""
One ADC board: raw, averaged and demodulation acquisition, mixer and feedback tables.

Prennik derives from Orrund. It builds the board's command packets in its builders (Marrik,
MixTable, Nimsow, Kivel, FeedBack: one of each, shared by every thread of the board), sends them
blind through the board's transport and receives result packets in one batch, which the parsers
of src.adc.muskel (imported here) turn into float64 numpy arrays. On "v9" boards averaged and
demodulated results come through a second, receive-only capture transport (Haldrun). Builders,
parsers, the receiver class and the pool class are looked up on this module at call time, so a
script may replace them.

Constants: CHANNEL 8 and PKTNUM_LENGTH 2 (the channel prefix [channel, 0] is channel << 8 in 2
big-endian bytes), CHANNEL_MIXTABLE 13 (bit of the channel in a "v5" mixer-table packet number),
FREQ_WIDTH 2 (bytes per sample), AVG_MODE_PKT_LENGTH 1024 and RAW_MODE_PKT_LENGTH 1280 (sample
bytes per averaged and raw packet), ADC_N_CHANNELS 8 (inputs in a raw packet).
"""

from collections.abc import Iterable, Sequence
import concurrent.futures

import numpy

import src.adc.kivel
from src.adc.kivel import Kivel as Kivel
import src.adc.marrik
from src.adc.marrik import Marrik as Marrik
from src.adc.muskel import (
    AvgData as AvgData,
    BaseData as BaseData,
    DemodulationData as DemodulationData,
    RawData as RawData
)
import src.adc.nimsow
from src.adc.nimsow import Nimsow as Nimsow
import src.adc.tiberc
from src.adc.tiberc import FeedBack as FeedBack
import src.adc.velmar
from src.adc.velmar import MixTable as MixTable
from src.infrastructure.config import (
    QueryHostPeriod as QueryHostPeriod,
    QueryHostSamplerate as QueryHostSamplerate
)
import src.infrastructure.haldrun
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

    The combined acquisitions (raw_mode, avg_mode, demodulation_mode) put their configure steps on
    the board's worker pool and receive on the caller's thread at the same moment; building and
    sending one packet is one step under the board's lock, so packets of concurrent writes never
    mix. Board attributes are plain and writable.
    """

    def __init__(self, host: str, demod_freq: float = 6.5, demod_phase: float = 0.0, window_len: int = 1000, sampling_rate: float = 2.56, period: float = 4.0, windowsnumber: int = 50, **kwargs) -> None:
        """
        Opens the board's transport and builds its builders, settings and worker pool.

        On "v5" boards the configured sample rate (QueryHostSamplerate / 1e9, unless it is 0) and period
        (QueryHostPeriod, ns, kept even when None: the first call that needs it then raises; one that is no
        number of at least 0.1 is refused here) replace sampling_rate and period; "v9" boards start their capture receiver `haldrun`.

        Args:
            host: the board's name in the configuration.
            demod_freq: default demodulation frequency of mixer_table, GHz; converted to float.
            demod_phase: default demodulation phase of mixer_table, rad; converted to float.
            window_len: default window length of mixer_table, ns; exactly an int.
            sampling_rate: ADC sample rate, GS/s (samples per ns); converted to float.
            period: ADC clock period, ns.
            windowsnumber: most windows written into the demodulation window table; 3 selects the
                legacy register layout.
            **kwargs: board options, handed whole to Orrund, to each builder and to the "v9" receiver
                (logger, log_level, netif, netif_ip ...).
        Raises:
            TypeError: demod_freq, demod_phase or sampling_rate that does not convert to float (a text
                included); window_len not exactly an int.
            ValueError: a board name the configuration does not know: "无法识别的设备名：" and the name; a "v5"
                board whose configuration has no samplerate (boards.<name>.samplerate); a configuration value
                that cannot be right (see Orrund), on "v5" boards also a period (boards.<name>.period) that
                is no number of ns of at least 0.1.
        """

    @property
    def marrik(self, /) -> src.adc.marrik.Marrik:
        """
        The register-packet builder (69 bytes); also parses the readback reply.
        """

    @marrik.setter
    def marrik(self, value: object | None) -> None: ...

    @property
    def mix_table_generator(self, /) -> src.adc.velmar.MixTable:
        """The mixer-table packet builder (1026 bytes)."""

    @mix_table_generator.setter
    def mix_table_generator(self, value: object | None) -> None: ...

    @property
    def readback_generator(self, /) -> src.adc.nimsow.Nimsow:
        """The builder of the readback, readdata and reset commands (56 bytes)."""

    @readback_generator.setter
    def readback_generator(self, value: object | None) -> None: ...

    @property
    def kivel(self, /) -> src.adc.kivel.Kivel:
        """The demodulation window-table builder (800 bytes)."""

    @kivel.setter
    def kivel(self, value: object | None) -> None: ...

    @property
    def tiberc(self, /) -> src.adc.tiberc.FeedBack:
        """The feedback-table builder (320 bytes)."""

    @tiberc.setter
    def tiberc(self, value: object | None) -> None: ...

    @property
    def windowsnumber(self, /) -> int:
        """
        Most windows written into the window table (50 by default); 3 selects the legacy layout.
        """

    @windowsnumber.setter
    def windowsnumber(self, value: object | None) -> None: ...

    @property
    def channelnumber(self, /) -> int:
        """Channels the facade serves: 6, whatever the board's channel count."""

    @channelnumber.setter
    def channelnumber(self, value: object | None) -> None: ...

    @property
    def haldrun(self, /) -> src.infrastructure.haldrun.Haldrun:
        """
        "v9" boards only: the running capture receiver of averaged and demodulated results (AttributeError on other boards).
        """

    @haldrun.setter
    def haldrun(self, value: object | None) -> None: ...

    @property
    def sampling_rate(self, /) -> float:
        """ADC sample rate, GS/s (samples per ns)."""

    @sampling_rate.setter
    def sampling_rate(self, value: object | None) -> None: ...

    @property
    def period(self, /) -> float:
        """ADC clock period, ns."""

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
    def demod_freq(self, /) -> float:
        """Default demodulation frequency of mixer_table, GHz."""

    @demod_freq.setter
    def demod_freq(self, value: object | None) -> None: ...

    @property
    def demod_phase(self, /) -> float:
        """Default demodulation phase of mixer_table, rad."""

    @demod_phase.setter
    def demod_phase(self, value: object | None) -> None: ...

    @property
    def window_len(self, /) -> int:
        """Default window length of mixer_table, ns."""

    @window_len.setter
    def window_len(self, value: object | None) -> None: ...

    @property
    def executor(self, /) -> concurrent.futures.ThreadPoolExecutor:
        """
        The board's worker pool (n_channels workers) for the configure steps of the combined acquisitions.
        """

    @executor.setter
    def executor(self, value: object | None) -> None: ...

    def readback(self, timeout: float = 1, readdata: object = 0) -> bytes | None:
        """
        Asks the board for its readback reply and waits for it.

        Sends the status request (readdata equal to 0) or the data request (any other value), with two
        zero bytes in front on "v5" boards, and waits for one reply of 72 bytes when the configured
        socket type is "kavrel", of 70 bytes otherwise.

        Args:
            timeout: seconds to wait for the reply.
            readdata: 0 (0, 0.0, False) for the status request, anything else for the data request.
        Returns:
            bytes | None: the reply payload (Marrik.parseReadBack decodes it), or None when no reply
            came within timeout.
        """

    def reset(self) -> None:
        """
        Sends the reset command (56 bytes, byte 0 = 1, no prefix on any board); no reply is awaited.
        """

    def raw_mode(self, start_delay: float, width: float, channel: int = 0, timeout: float = 3, **kwargs) -> numpy.ndarray:
        """
        A raw acquisition: configured on the board's pool, received on this thread.

        raw_mode_reg(start_delay, 1, width, 1, channel) runs on the worker pool (a failure there is
        logged at error level on the board's logger, not raised); the result is what
        raw_mode_receive(1, width, 1, timeout) returns.

        Args:
            start_delay: trigger to window opening, ns.
            width: acquisition window, ns.
            channel: input channel 0 to 7, exactly an int (sent only by "v5" boards; one the configure step
                refuses, below 0 or above 255, is logged there and no register packet goes out).
            timeout: seconds to wait for each packet.
            **kwargs: ignored.
        Returns:
            numpy.ndarray: float64, shape (8, points): row c the samples of input c in time order, the
            16-bit sample codes unscaled; shape (0, points) when no packet came within timeout (as after
            a configure step that failed on the pool).
        Raises:
            TypeError: channel not exactly an int; width not a real number.
            ValueError: fewer samples arrived than the window needs (none at all gives an array of shape
                (0, points) instead); a "v5" board with no period or a wrong one
                (boards.<name>.period), before anything is sent.
        """

    def raw_mode_reg(self, start_delay: float, trig_count: int, width: float, n: int, channel: int = 0) -> None:
        """
        Sends the raw-mode register packet; no reply is awaited.

        Times become clock cycles, ceil(ns / period). On "v5" boards the packet goes with the channel
        prefix [channel, 0]. Stale raw result packets are dropped before the send.

        Args:
            start_delay: trigger to window opening, ns.
            trig_count: number of triggers, 0 to 65535.
            width: acquisition window, ns.
            n: acquisitions accumulated per record, 0 to 255.
            channel: input channel 0 to 7, exactly an int. "v5" boards send 0 to 255 as the prefix
                unchecked; other generations send no channel and accept 0 to 255.
        Raises:
            TypeError: channel not exactly an int.
            OverflowError: channel outside 0 to 255, on every generation. Nothing is sent.
            ZeroDivisionError: the board's period is 0.
            ValueError: a 2-byte field out of range: "值超出范围(0~65535)"; a "v5" board with
                no period or a wrong one (boards.<name>.period), before anything is sent.
            AssertionError: n out of range: "值超出范围(0~255)".
        """

    def raw_mode_receive(self, trig_count: int, width: float, n: int, timeout: float = 3) -> numpy.ndarray:
        """
        Collects a raw acquisition through the board's transport and parses it.

        Waits for ceil(8 * width * sampling_rate * 2 / 1280) packets of 1282 bytes on "v5" boards (put in
        the order of their sequence numbers) or of 1280 bytes, and parses them with RawData at the
        board's sampling_rate.

        Args:
            trig_count: number of triggers, 0 or more.
            width: acquisition window, ns.
            n: acquisitions accumulated per record, more than 0.
            timeout: seconds to wait for each packet.
        Returns:
            numpy.ndarray: float64, shape (8, points), points = ceil(ceil(trig_count / n) * width *
            sampling_rate): row c the samples of input c, unscaled.
        Raises:
            TypeError: width or sampling_rate not a real number.
            ValueError: fewer samples arrived than the points need (none at all gives an array of shape
                (0, points) instead); points is 0.
            ZeroDivisionError: n is 0.
        """

    def avg_mode_reg(self, start_delay: float, trig_count: int, width: float, n: int, channel: int = 0) -> None:
        """
        Sends the averaged-mode register packet; no reply is awaited.

        The same as raw_mode_reg, with the averaged mode byte.

        Args:
            start_delay: trigger to window opening, ns.
            trig_count: number of triggers, 0 to 65535.
            width: acquisition window, ns.
            n: acquisitions the board accumulates per record, 0 to 255.
            channel: input channel 0 to 7, exactly an int. "v5" boards send 0 to 255 as the prefix
                unchecked; other generations send no channel and accept 0 to 255.
        Raises:
            TypeError: channel not exactly an int.
            OverflowError: channel outside 0 to 255, on every generation. Nothing is sent.
            ZeroDivisionError: the board's period is 0.
            ValueError: a 2-byte field out of range: "值超出范围(0~65535)"; a "v5" board with
                no period or a wrong one (boards.<name>.period), before anything is sent.
            AssertionError: n out of range: "值超出范围(0~255)".
        """

    def avg_mode_receive(self, trig_count: int, width: float, n: int, timeout: float = 3) -> numpy.ndarray:
        """
        Collects an averaged acquisition and parses it.

        Waits for ceil(width * sampling_rate * 2 / 1024) packets: 1026 bytes on "v5" boards (put in the
        order of their sequence numbers), 1024 bytes otherwise, on "v9" boards through the capture
        receiver `haldrun`; they are parsed with AvgData at the board's sampling_rate.

        Args:
            trig_count: number of triggers, 0 or more.
            width: acquisition window, ns.
            n: acquisitions accumulated per record, more than 0.
            timeout: seconds to wait for each packet.
        Returns:
            numpy.ndarray: float64, shape (total,), total = int(ceil(trig_count / n) * width *
            sampling_rate), or fewer when fewer samples arrived: the sample codes, unscaled.
        Raises:
            TypeError: width or sampling_rate not a real number.
            ValueError: a negative argument.
            ZeroDivisionError: n is 0.
        """

    def avg_mode(self, start_delay: float, trig_count: int, width: float, n: int, channel: int = 0, timeout: float = 3) -> numpy.ndarray:
        """
        An averaged acquisition: configured on the board's pool, received on this thread.

        avg_mode_reg(start_delay, trig_count, width, n, channel) runs on the worker pool (a failure there
        is logged at error level on the board's logger, not raised); the result is what
        avg_mode_receive(trig_count, width, n, timeout) returns.

        Args:
            start_delay: trigger to window opening, ns.
            trig_count: number of triggers, 0 to 65535.
            width: acquisition window, ns.
            n: acquisitions the board accumulates per record, 1 to 255.
            channel: input channel 0 to 7, exactly an int (sent only by "v5" boards; one the configure step
                refuses, below 0 or above 255, is logged there and no register packet goes out).
            timeout: seconds to wait for each packet.
        Returns:
            numpy.ndarray: float64, shape (total,): the accumulated sample codes, unscaled; fewer when fewer
            samples came, shape (0,) when no packet came within timeout (as after a configure step that
            failed on the pool).
        Raises:
            TypeError: channel not exactly an int; width not a real number.
            ZeroDivisionError: n is 0.
            ValueError: a "v5" board with no period or a wrong one (boards.<name>.period), before
                anything is sent.
        """

    def write_mixtable(self, mix_table: Iterable[object], channel: int = 0) -> list[bytes]:
        """
        Downloads the mixer tables of one channel: 24 packets of 1026 bytes per frequency slot.

        Slot i, its values as signed bytes in row-major order (I0, Q0, I1, Q1, ...), goes out in the
        packets numbered (channel << 13 on "v5" boards) + (i << 5) + j, j = 0 to 23, packet j carrying
        table bytes 1024j to 1024j + 1023 (zero past the end of the slot; bytes past 24576 are not
        sent). Every slot is converted and checked before the first packet leaves.

        Args:
            mix_table: the frequency slots in slot order, each array-like of (I, Q) pairs with values
                -128 to 127 (the form _generate_mixtable makes of mixer_table results).
            channel: ADC channel 0 to 7, exactly an int, not negative. Only "v5" boards send it (8 or more
                is refused there); other generations accept any channel from 0 up.
        Returns:
            list[bytes]: the packets sent, in sending order.
        Raises:
            TypeError: channel not exactly an int.
            ValueError: a negative channel; a value outside -128 to 127; a packet number above 65535
                (a channel of 8 or more on "v5"): "值超出范围(0~65535)".
        """

    def write_feedback(self, center_i: Sequence[int], center_q: Sequence[int], cos: Sequence[int], sin: Sequence[int], dis_value: Sequence[int], channel: int = 0) -> None:
        """
        Sends the feedback discrimination table of one channel; no reply is awaited.

        The packet is the prefix [channel, 0] and the 320-byte table (322 bytes on every board); record i
        holds entry i of the five lists (see src.adc.tiberc).

        Args:
            center_i: rotation centres, I coordinate, 32-bit; at most 20 entries.
            center_q: rotation centres, Q coordinate, 32-bit; at least as many entries as center_i.
            cos: cosines of the rotation angles, 16-bit.
            sin: sines of the rotation angles, 16-bit.
            dis_value: discrimination values, 32-bit.
            channel: ADC channel, 0 to 7 on every generation (the prefix goes out on every board).
        Raises:
            ValueError: a list of more than 20 entries ("center_i 数量需要<=20" ..., nothing sent); a value
                out of its field's range.
            IndexError: a list shorter than center_i.
            AssertionError: channel outside 0 to 7 ("channel 8 is not a channel of board ..."). Nothing is sent.
            TypeError: a value that is not an int, a byte string or hex text of the field's width.
        """

    def demodulation_mode_reg(self, start_delay: float, M: int, dmo_settings: Iterable[tuple[float, float]], feedback: int = 0, channel: int = 0, feedback_id: int = 0, test_feedback: int = 0, test_cnt: int = 0, readout_delay: int = 0) -> None:
        """
        Configures demodulation on one channel: the window table, then the register packet.

        The window table holds ceil(delay / period) and ceil(length / period) of each window (at most
        windowsnumber); the register packet counts the windows of non-zero length. With windowsnumber 3
        only the legacy register packet, which carries the first three windows itself, is sent. On "v5"
        boards both packets go with the prefix [channel, 0]. No reply is awaited.

        Args:
            start_delay: trigger to window opening, ns.
            M: number of triggers, 0 to 4294967295.
            dmo_settings: (delay, length) pairs of the readout windows, ns.
            feedback: feedback setting, 0 to 255.
            channel: ADC channel, exactly an int; 0 to 7 on "v5" boards (with windowsnumber 3 they send
                0 to 255 as the prefix unchecked); other generations send no channel and accept any int.
            feedback_id: feedback identifier, 0 to 255.
            test_feedback: test feedback value, 0 to 65535.
            test_cnt: test count, 0 to 65535; not 0 selects the test mode.
            readout_delay: 0 to 255.
        Raises:
            TypeError: channel not exactly an int; a start delay or window that does not divide by
                the period.
            ValueError: a window setting that is not a pair; a value out of its field's range; a "v5" board
                with no period or a wrong one (boards.<name>.period), before anything is sent.
            AssertionError: on "v5" boards, a channel outside 0 to 7 ("channel 8 is not a channel of
                board ..."). Nothing is sent.
            OverflowError: on "v5" boards with windowsnumber 3, a channel outside 0 to 255. Nothing is sent.
        """

    def demodulation_mode_receive(self, M: int, wid_count: int, freq_cnt: int = 16, channel_cnt: int = 8, timeout: float = 3) -> numpy.ndarray:
        """
        Collects the M result packets of a demodulation run and parses them.

        The packets, one per trigger: on "v5" boards wid_count * 8 * freq_cnt * 4 + 66 bytes through the
        board's transport, read from byte 2; on "v9" boards wid_count * 80 + 8 bytes through the capture
        receiver `haldrun`; on other boards wid_count * 80 + 4 bytes; these two read from byte 0 and
        parse only with freq_cnt 20 and channel_cnt 1.

        Args:
            M: number of triggers (packets).
            wid_count: windows per packet.
            freq_cnt: frequency slots per window, exactly an int.
            channel_cnt: channels per slot, exactly an int (8 on "v5" boards).
            timeout: seconds to wait for each packet.
        Returns:
            numpy.ndarray: float64, shape (wid_count, freq_cnt, channel_cnt, 2, M), component 0 I and
            1 Q, unscaled; shape (wid_count, 20, 2, M) when windowsnumber is 3.
        Raises:
            TypeError: freq_cnt or channel_cnt not exactly an int.
            ValueError: fewer than M packets arrived; packets that do not hold freq_cnt * channel_cnt
                pairs per window.
        """

    def demodulation_mode(self, mix_table: dict[int, Iterable[object]], start_delays: dict[int, float], M: int, dmo_settings: dict[int, Iterable[tuple[float, float]]], wid_count: int, freq_cnt: int = 16, channel_cnt: int = 6, feedback: int = 0, feedback_id: int = 0, test_feedback: int = 0, test_cnt: int = 0, readout_delay: int = 0, timeout: float = 3) -> numpy.ndarray:
        """
        Synchronous demodulation: programs channels on the board's pool, receives on this thread.

        For channel 0 to channel_cnt - 1 it submits write_mixtable and demodulation_mode_reg with the
        channel's entries of mix_table, start_delays and dmo_settings (a missing channel takes the
        mapping's first value); a failure on the pool is logged at error level, not raised. The result
        is what demodulation_mode_receive(M, wid_count, freq_cnt, timeout=timeout) returns.

        Args:
            mix_table: channel -> that channel's frequency slots (as write_mixtable takes them).
            start_delays: channel -> start delay, ns; exactly a dict.
            M: number of triggers.
            dmo_settings: channel -> (delay, length) pairs, ns; exactly a dict.
            wid_count: windows per result packet.
            freq_cnt: frequency slots per window.
            channel_cnt: number of channels to program.
            feedback: feedback setting, 0 to 255.
            feedback_id: feedback identifier, 0 to 255.
            test_feedback: test feedback value, 0 to 65535.
            test_cnt: test count, 0 to 65535.
            readout_delay: 0 to 255.
            timeout: seconds to wait for each packet.
        Returns:
            numpy.ndarray: float64, shape (wid_count, freq_cnt, 8, 2, M) (see demodulation_mode_receive).
        Raises:
            TypeError: start_delays or dmo_settings not exactly a dict.
            IndexError: an empty mapping.
            ValueError: fewer than M packets arrived; a "v5" board with no period or a wrong one
                (boards.<name>.period), before anything is sent.
        """

    def _total_pkts_count_to_receive(self, M: object | None, dmo_settings: object | None) -> object:
        """M times the number of windows of non-zero length."""

    def _wid_count(self, dmo_settings: object | None) -> int:
        """The number of windows of non-zero length among (delay, length) pairs."""

    @staticmethod
    def _generate_mixtable(_mt_list: object | None) -> list:
        """
        For each (I, Q) table of a list, a list holding one slot: the list of the pairs [I[k], Q[k]].
        """

    def mixer_table(self, demod_freq: float | None = None, demod_phase: float | None = None, window_len: float | None = None, sampling_rate: float | None = None) -> tuple[numpy.ndarray, numpy.ndarray]:
        """
        Computes the mixer table of one readout window.

        Point k, for k below floor(window_len * sampling_rate), is
        exp(-j * (2 * pi * demod_freq * k / sampling_rate + demod_phase)), normalised to magnitude 1,
        scaled by 127 and truncated toward zero: I follows the cosine, Q minus the sine.

        Args:
            demod_freq: demodulation frequency, GHz; None takes the board's demod_freq.
            demod_phase: phase, rad; None takes the board's demod_phase.
            window_len: window length, ns; None takes the board's window_len.
            sampling_rate: sample rate, GS/s; None takes the board's sampling_rate.
        Returns:
            tuple[numpy.ndarray, numpy.ndarray]: (I, Q), two int64 arrays of one value per point, -127
            to 127.
        Raises:
            ZeroDivisionError: sampling_rate is 0.
            ValueError: a window of no point; a frequency or phase that is not finite.
            MemoryError: a table of more than 10^9 points.
            TypeError: a value that does not convert to float.
        """
