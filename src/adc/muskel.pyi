"""
Parsers of the ADC board's data packets.

A batch of received payloads (one bytes object per packet, already sorted out by length) becomes
one float64 numpy array: AvgData for averaged mode, RawData for raw mode, DemodulationData for
demodulation results. Every sample and every I or Q value in these packets is a signed 16-bit
big-endian integer; the arrays hold it unscaled as a float64 of the same value.

Packet types (payload lengths, in bytes):
    AVG_MODE_DATA_LEN: 1024, an averaged packet, 512 samples.
    AVG_MODE_DATA_LEN_V5: 1026, an averaged packet of a "v5" board: a 2-byte sequence number,
        then 512 samples.
    RAW_MODE_DATA_LEN_V5: 1282, a raw packet of a "v5" board: a 2-byte sequence number, then 80
        points of 8 channels (1280 bytes; other boards send these 1280 bytes alone).
    Demodulation_MODE_DATA_LEN: 88, a one-window demodulation result packet of a "v9" board.
"""

import numpy


AVG_MODE_DATA_LEN: int = 1024

AVG_MODE_DATA_LEN_V5: int = 1026

RAW_MODE_DATA_LEN_V5: int = 1282

Demodulation_MODE_DATA_LEN: int = 88

class BaseData:
    """
    One received packet (or the batch of a parser) and readers of its fields.

    Field indexes count from `start`; the readers read `data` as one byte string.
    """

    def __init__(self, start: int, end: int, data: bytes | list[bytes] | None) -> None:
        """
        Stores the three values as they are.

        Args:
            start: index in `data` where the packet's content begins, bytes.
            end: index in `data` where the content ends (exclusive), bytes.
            data: one packet, or the list of payloads of a batch, or None.
        """

    @property
    def start(self, /) -> int:
        """Index in `data` where the content begins, bytes."""

    @start.setter
    def start(self, value: object | None) -> None: ...

    @property
    def end(self, /) -> int:
        """Index in `data` where the content ends (exclusive), bytes."""

    @end.setter
    def end(self, value: object | None) -> None: ...

    @property
    def data(self, /) -> bytes | list[bytes] | None:
        """
        The content to parse: one packet (bytes) or the list of payloads of a batch.
        """

    @data.setter
    def data(self, value: object | None) -> None: ...

    def set_data(self, data: bytes | list[bytes] | None) -> None:
        """Replaces `data`: the list of payloads of a batch (or one packet)."""

    def get_content(self) -> bytes:
        """
        The content, data[start:end].

        Returns:
            bytes: shortened to what is there when the range runs past the end of `data`.
        """

    def get_filed(self, index: int) -> int:
        """
        The byte at start + index, unsigned.

        Args:
            index: position counted from `start`, bytes.
        Returns:
            int: 0 to 255; 0 past the end of `data`.
        """

    def get_double(self, index: int) -> int:
        """
        The two bytes at start + index, unsigned big-endian.

        Args:
            index: position counted from `start`, bytes.
        Returns:
            int: 0 to 65535; the one byte that is there when the second lies past the end, 0 when
            neither is there.
        """

class AvgData(BaseData):
    """
    Parser of averaged-mode packets into one float64 series.

    An averaged packet holds 512 samples, signed 16-bit big-endian, in time order: 1024 bytes, after
    the 2-byte sequence number that a "v5" board puts in front (see parse_unordered_data).
    """

    def __init__(self, data: list[bytes] | None, period: float = 4, samplerate: float = 4) -> None:
        """
        A parser of averaged-mode packets.

        Args:
            data: the payloads of one batch (bytes-like, 1024 bytes each, without sequence number), or
                None to load them later with set_data.
            period: the board's clock period, ns (stored as `_period`, not read by the parse).
            samplerate: samples per ns (GS/s), a real number; cuts the result of get_list.
        Raises:
            TypeError: samplerate is not a real number.
        """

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

    def parse_unordered_data(self, datalist: list[bytes]) -> list[bytes]:
        """
        Puts a "v5" batch in the order of its sequence numbers and strips them.

        Each payload leads with a 2-byte unsigned big-endian sequence number. Of two payloads with the
        same number the later one in the list is kept; the order is plainly numeric (numbers that wrap
        from 65535 to 0 within a batch are not unwrapped). Duplicates and gaps are logged as a warning.
        The parser itself is not changed.

        Args:
            datalist: the received payloads (bytes-like), exactly a list.
        Returns:
            list[bytes]: new byte strings, each payload without its first 2 bytes, in ascending order of
            sequence number.
        Raises:
            TypeError: datalist is not a list, or holds a payload that is not bytes-like.
            ValueError: a payload shorter than 2 bytes.
        """

    def set_period(self, period: float) -> None:
        """
        Stores the board's clock period, ns, as `_period` (kept for the caller; no parse reads it).
        """

    def set_samplerate(self, samplerate: float) -> None:
        """
        Stores the sample rate that cuts the result of get_list.

        Args:
            samplerate: samples per ns (GS/s), a real number.
        Raises:
            TypeError: samplerate is not a real number.
        """

    def get_list(self, trig_count: int, width: float, n: int) -> numpy.ndarray:
        """
        Lays the averaged batch out as one series of samples.

        Every payload holds 512 samples, signed 16-bit big-endian, in time order (1024 bytes). The
        payloads are read in list order and the first int(ceil(trig_count / n) * width * samplerate)
        samples are returned (the product truncated toward zero); when the batch holds fewer, all of
        them, without error. The parser is not changed.

        Args:
            trig_count: number of triggers, 0 or more.
            width: acquisition window, ns, 0 or more.
            n: averaging count (acquisitions accumulated per record), more than 0.
        Returns:
            numpy.ndarray: float64, shape (total,): the sample codes, unscaled (-32768.0 to 32767.0).
        Raises:
            TypeError: no batch loaded (data is None) or a payload that is not bytes-like.
            ValueError: a payload that is not 1024 bytes long; a negative argument.
            ZeroDivisionError: n is 0.
        """

class RawData(BaseData):
    """
    Parser of raw-mode packets into one float64 trace per channel.

    A raw packet holds 80 points of 8 channels, signed 16-bit big-endian, channel fastest: 1280 bytes,
    after the 2-byte sequence number that a "v5" board puts in front (see parse_unordered_data).
    """

    def __init__(self, data: list[bytes] | None, period: float = 4, samplerate: float = 4) -> None:
        """
        A parser of raw-mode packets.

        Args:
            data: the payloads of one batch (bytes-like, 1280 bytes each, without sequence number), or
                None to load them later with set_data.
            period: the board's clock period, ns (stored as `_period`, not read by the parse).
            samplerate: samples per ns (GS/s), a real number; sets the points per channel of get_list.
        Raises:
            TypeError: samplerate is not a real number.
        """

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

    def parse_unordered_data(self, datalist: list[bytes]) -> list[bytes]:
        """
        Puts a "v5" batch in the order of its sequence numbers and strips them.

        Each payload leads with a 2-byte unsigned big-endian sequence number. Of two payloads with the
        same number the later one in the list is kept; the order is plainly numeric (numbers that wrap
        from 65535 to 0 within a batch are not unwrapped). Duplicates and gaps are logged as a warning.
        The parser itself is not changed.

        Args:
            datalist: the received payloads (bytes-like), exactly a list.
        Returns:
            list[bytes]: new byte strings, each payload without its first 2 bytes, in ascending order of
            sequence number.
        Raises:
            TypeError: datalist is not a list, or holds a payload that is not bytes-like.
            ValueError: a payload shorter than 2 bytes.
        """

    def set_period(self, period: float) -> None:
        """
        Stores the board's clock period, ns, as `_period` (kept for the caller; no parse reads it).
        """

    def set_samplerate(self, samplerate: float) -> None:
        """
        Stores the sample rate that cuts the result of get_list.

        Args:
            samplerate: samples per ns (GS/s), a real number.
        Raises:
            TypeError: samplerate is not a real number.
        """

    def get_list(self, trig_count: int, width: float, n: int) -> numpy.ndarray:
        """
        Lays the raw batch out as one trace per channel.

        Every payload holds 80 points of 8 channels (1280 bytes): the sample of channel j at point p
        is the signed 16-bit big-endian value at byte 16p + 2j. Payload i holds points 80i to 80i + 79.
        points = ceil(ceil(trig_count / n) * width * samplerate); surplus points are dropped. The
        parser is not changed.

        Args:
            trig_count: number of triggers, 0 or more.
            width: acquisition window, ns, 0 or more.
            n: averaging count, more than 0.
        Returns:
            numpy.ndarray: float64, shape (8, points), row c the samples of channel c in time order
            (a transposed view); shape (0, points) for an empty batch. Values are the sample codes,
            unscaled.
        Raises:
            TypeError: no batch loaded (data is None) or a payload that is not bytes-like.
            ValueError: a payload that is not 1280 bytes long; points is 0; fewer than 8 * points
                samples in a batch that is not empty; a negative argument.
            ZeroDivisionError: n is 0.
        """

class DemodulationData(BaseData):
    """
    Parser of demodulation result packets, one packet per trigger.

    From its offset on a packet holds one (I, Q) pair per window, frequency slot and channel, window
    by window, slot by slot, channel by channel, I first; each value signed 16-bit big-endian. The
    packets of the boards: "v5" 2 + W * F * 8 * 4 + 64 bytes, read with offset 2, F slots, 8
    channels; "v9" W * 80 + 8 bytes and other boards W * 80 + 4 bytes, read with offset 0, 20 slots,
    1 channel (W windows, F slots). The bytes around the pairs are not read. In a single-window packet
    byte 81 (WINDOW) is the window index and bytes 82-83 (COUNTER) the packet counter.
    """

    def __init__(self, data: list[bytes] | None) -> None:
        """
        A parser with start 0 and end 80.

        Args:
            data: the result payloads of one batch (bytes-like, one per trigger), or None to load them
                later with set_data.
        """

    START: int = 0

    END: int = 80

    WINDOW: int = 81

    COUNTER: int = 82

    def get_list(self, M: int, wid_count: int, freq_cnt: int = 16, channel_cnt: int = 8, offset: int = 0) -> numpy.ndarray:
        """
        The I/Q results of the batch as one array.

        Each payload holds, from byte `offset` on, wid_count * freq_cnt * channel_cnt (I, Q) pairs
        (4 bytes each); bytes behind them are ignored. The parser is not changed.

        Args:
            M: number of triggers, which must equal the number of payloads held.
            wid_count: windows per packet, 0 or more.
            freq_cnt: frequency slots per window, exactly an int, 0 or more.
            channel_cnt: channels per slot, exactly an int, 0 or more.
            offset: bytes to skip at the start of every payload, exactly an int, 0 or more.
        Returns:
            numpy.ndarray: float64, shape (wid_count, freq_cnt, channel_cnt, 2, M): [w][f][c][0][m] is I
            and [w][f][c][1][m] is Q of window w, slot f, channel c in packet m, unscaled. A view of a
            buffer that holds the values trigger by trigger.
        Raises:
            TypeError: freq_cnt, channel_cnt or offset not exactly an int (a bool included); no batch
                loaded (data is None); a payload that is not bytes-like.
            ValueError: a negative or too large count; a payload shorter than offset + 4 * wid_count *
                freq_cnt * channel_cnt bytes; a number of payloads other than M.
        """

    def get_list_old(self, M: int, wid_count: int) -> numpy.ndarray:
        """
        The I/Q results of legacy packets that carry one window each.

        The first 80 bytes of each payload are 20 (I, Q) pairs of one window; payload m * wid_count + w
        is window w of trigger m. Bytes behind byte 79 are ignored.

        Args:
            M: number of triggers, 0 or more.
            wid_count: windows per trigger, 0 or more.
        Returns:
            numpy.ndarray: float64, shape (wid_count, 20, 2, M), component 0 I and 1 Q, unscaled.
        Raises:
            TypeError: no batch loaded (data is None) or a payload that is not bytes-like.
            ValueError: a payload shorter than 80 bytes; a number of payloads other than M * wid_count.
        """

    def get_window_index(self) -> int:
        """
        The window index of a single packet held in `data`: byte 81 (WINDOW), unsigned; 0 past its end.
        """

    def get_count_index(self) -> int:
        """
        The packet counter of a single packet held in `data`: bytes 82-83 (COUNTER), unsigned big-endian.
        """
