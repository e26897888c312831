import fractions
import logging
import random
import struct

import numpy as np
import pytest

from src.adc import muskel
from src.adc.muskel import AvgData, BaseData, DemodulationData, RawData
from tests.peers.adc_board import be16, chunks, numbered
from tests.support.short_results import ShortResults


def random_samples(count, seed):
    rng = np.random.default_rng(seed)
    values = rng.integers(-32768, 32768, size=count)
    values[:3] = [-32768, -1, 32767][:count]
    return values


@pytest.fixture
def warnings_seen():
    """Warnings that reach the package's default logger."""
    seen = []

    class Keep(logging.Handler):
        def emit(self, record):
            seen.append(record.getMessage())

    handler = Keep(logging.WARNING)
    logger = logging.getLogger("src")
    logger.addHandler(handler)
    yield seen
    logger.removeHandler(handler)


def test_constants():
    assert (muskel.AVG_MODE_DATA_LEN, muskel.AVG_MODE_DATA_LEN_V5, muskel.RAW_MODE_DATA_LEN_V5,
            muskel.Demodulation_MODE_DATA_LEN) == (1024, 1026, 1282, 88)
    assert (AvgData.START, AvgData.END, RawData.END) == (0, 1024, 1024)
    assert (DemodulationData.START, DemodulationData.END, DemodulationData.WINDOW, DemodulationData.COUNTER) == (
        0, 80, 81, 82)
    a = RawData(None, 8, 2)
    assert (a._period, a._samplerate, a.data, a.start, a.end) == (8, 2, None, 0, 1024)
    a.set_period(5)
    a.set_samplerate(1)
    assert (a._period, a._samplerate) == (5, 1)


@pytest.mark.parametrize("cls", [AvgData, RawData])
@pytest.mark.parametrize("rate", ["x", b"4", None, [4], np.array([4.0]), 1j])
def test_a_sample_rate_that_is_no_real_number_is_refused_where_it_is_set(cls, rate):
    # A text would multiply into a string as long as the requested length (gigabytes).
    for set_rate in (lambda: cls([], 4, rate), lambda: cls([]).set_samplerate(rate),
                     lambda: setattr(cls([]), "_samplerate", rate)):
        with pytest.raises(TypeError, match="samplerate must be a real number"):
            set_rate()
    parser = cls([])
    for real in (2.5, np.float64(0.5), fractions.Fraction(1, 4), 3):
        parser.set_samplerate(real)
        parser._samplerate = real
        assert parser._samplerate == real


# ---- ordering of numbered batches ------------------------------------------------------------

@pytest.mark.parametrize("cls", [AvgData, RawData])
def test_parse_unordered_data(cls, warnings_seen):
    tails = [bytes([i]) * 6 for i in range(4)]
    parser = cls(None)
    batch = numbered(tails[:3], [2, 0, 1])
    assert parser.parse_unordered_data(batch) == [tails[1], tails[2], tails[0]]
    assert parser.data is None and warnings_seen == []
    # Numbers are not unwrapped; a duplicate keeps the later payload; a lost number leaves no gap.
    assert parser.parse_unordered_data(numbered(tails[:2], [65535, 0])) == [tails[1], tails[0]]
    assert parser.parse_unordered_data(numbered(tails, [5, 3, 5, 8])) == [tails[1], tails[2], tails[3]]
    assert len(warnings_seen) == 2
    assert "missing" in warnings_seen[0] and "repeat" in warnings_seen[1] and "missing" in warnings_seen[1]


def test_parse_unordered_data_warns_past_the_numbers(warnings_seen):
    batch = numbered([b""] * 65537, range(65537))
    out = AvgData(None).parse_unordered_data(batch)
    assert len(out) == 65536 and "more than" in warnings_seen[-1]


@pytest.mark.parametrize("datalist,error", [((b"\0\0",), TypeError), (None, TypeError), ([b"\0\0", b""], ValueError),
                                            ([b"\0"], ValueError), ([b"\0\0", 5], TypeError)])
def test_parse_unordered_data_errors(datalist, error):
    with pytest.raises(error):
        AvgData(None).parse_unordered_data(datalist)


@pytest.mark.parametrize("parse", [
    lambda batch: AvgData(batch).get_list(1, 1, 1),
    lambda batch: RawData(None).parse_unordered_data(batch),
    lambda batch: DemodulationData(batch).get_list(2, 1, 20, 1),
])
def test_refused_batch_releases_its_payloads(parse):
    payload = bytearray(1024)
    with pytest.raises(TypeError):
        parse([payload, 5])
    payload.append(0)   # no buffer export is left behind on the payload


# ---- averaged data ---------------------------------------------------------------------------

@pytest.fixture
def avg_batch():
    values = random_samples(3 * 512, 1)
    return values, chunks(values, 512)


@pytest.mark.parametrize("trig_count,width,n,length", [
    (10, 100, 4, 1200),       # 3 records of 400
    (1, 100.3, 1, 401),       # 401.2, truncated
    (100, 100, 1, 1536),      # more than the batch holds: all of it
    (5, 0, 1, 0),
    (0, 100, 1, 0),
])
def test_avg_get_list(avg_batch, trig_count, width, n, length):
    values, payloads = avg_batch
    parser = AvgData(payloads)
    got = parser.get_list(trig_count, width, n)
    assert got.dtype == np.float64 and got.shape == (length,)
    np.testing.assert_array_equal(got, values[:length])
    assert parser.data is payloads


def test_avg_payload_kinds_and_extremes():
    payloads = [bytearray(be16([-32768, -1, 32767] + [0] * 509)), memoryview(be16(range(512)))]
    got = AvgData(payloads).get_list(1, 256, 1)
    assert list(got[:3]) == [-32768.0, -1.0, 32767.0] and got[1023] == 511.0


# ---- raw data --------------------------------------------------------------------------------

def test_raw_layout():
    got = RawData([be16(range(640))]).get_list(1, 20, 1)
    assert got.shape == (8, 80)
    assert all(got[j][t] == 8 * t + j for j in range(8) for t in range(80))


def test_raw_lengths():
    values = random_samples(6 * 640, 2)
    parser = RawData(chunks(values, 640))
    got = parser.get_list(1, 100.3, 1)   # ceil(401.2) points
    assert got.shape == (8, 402)
    np.testing.assert_array_equal(got, values[:8 * 402].reshape(402, 8).T)
    assert RawData([]).get_list(1, 10, 1).size == 0


@pytest.mark.parametrize("payloads,args", [([be16(range(640))], (1, 20.25, 1)), ([be16(range(640))], (1, 0, 1)),
                                           ([], (0, 10, 1))])
def test_raw_too_little(payloads, args):
    with pytest.raises(ValueError):
        RawData(payloads).get_list(*args)


# ---- errors common to both -------------------------------------------------------------------

@pytest.mark.parametrize("cls,size", [(AvgData, 1024), (RawData, 1280)])
@pytest.mark.parametrize("payloads,args,error", [
    ("ok", (1, 10, 0), ZeroDivisionError),
    ("ok", (-1, 10, 1), ValueError),
    ("ok", (1, -10, 1), ValueError),
    ("ok", (1, 10, -1), ValueError),
    ("short", (1, 10, 1), ValueError),
    ("long", (1, 10, 1), ValueError),
    (None, (1, 10, 1), TypeError),
])
def test_sample_parser_errors(cls, size, payloads, args, error):
    data = {"ok": [bytes(size)], "short": [bytes(size), bytes(size - 2)], "long": [bytes(size + 2)],
            None: None}[payloads]
    with pytest.raises(error):
        cls(data).get_list(*args)


# ---- whole acquisitions: numbered, shuffled, repeated, lost ----------------------------------

@pytest.mark.parametrize("cls,per_payload,packets", [(AvgData, 512, 4000), (RawData, 640, 3000)])
def test_numbered_batch_end_to_end(cls, per_payload, packets, warnings_seen):
    values = random_samples(packets * per_payload, 3)
    payloads = chunks(values, per_payload)
    batch = numbered(payloads, range(packets))
    random.Random(4).shuffle(batch)
    parser = cls(None)
    parser.set_period(4)
    parser.set_data(parser.parse_unordered_data(batch))
    everything = packets * per_payload
    points = everything // 8 if cls is RawData else everything
    got = parser.get_list(1, points / 4, 1)     # the whole batch, split over the cores
    expected = values.reshape(points, 8).T if cls is RawData else values
    np.testing.assert_array_equal(got, expected)
    assert warnings_seen == []

    lost = [p for p in batch if p[:2] != struct.pack(">H", 7)]
    parser.set_data(parser.parse_unordered_data(lost + [batch[0]]))
    got = parser.get_list(1, (points - points // packets) / 4, 1)
    kept = np.delete(values.reshape(packets, per_payload), 7, axis=0).ravel()
    np.testing.assert_array_equal(got, kept.reshape(-1, 8).T if cls is RawData else kept)
    assert len(warnings_seen) == 1


# ---- demodulation results --------------------------------------------------------------------

def demod_batch(triggers, windows, slots, channels, head=0, tail=4, seed=5):
    values = random_samples(triggers * windows * slots * channels * 2, seed)
    per = windows * slots * channels * 2
    payloads = [bytes(range(head)) + be16(values[m * per:(m + 1) * per]) + b"\x7f" * tail for m in range(triggers)]
    return values.reshape(triggers, windows, slots, channels, 2), payloads


@pytest.mark.parametrize("triggers,windows,slots,channels,head", [(5, 2, 16, 8, 2), (7, 1, 20, 1, 0), (0, 3, 16, 8, 2),
                                                                  (3000, 3, 20, 1, 0)])
def test_demodulation_get_list(triggers, windows, slots, channels, head):
    arranged, payloads = demod_batch(triggers, windows, slots, channels, head=head, tail=64 if head else 4)
    parser = DemodulationData(None)
    parser.set_data(payloads)
    got = parser.get_list(triggers, windows, slots, channels, head)
    assert got.shape == (windows, slots, channels, 2, triggers) and got.dtype == np.float64
    np.testing.assert_array_equal(got, arranged.transpose(1, 2, 3, 4, 0))
    # One buffer in arrival order, seen with reordered axes.
    assert got.transpose(4, 0, 1, 2, 3).flags.c_contiguous and got.base is not None
    np.testing.assert_array_equal(parser.get_list(triggers, windows, slots, channels, head), got)


def test_demodulation_extremes_and_defaults():
    packet = be16([-32768, 32767, -2] + [0] * 253) + bytes(64)
    got = DemodulationData([b"\0\0" + packet]).get_list(1, 1, offset=2)
    assert got.shape == (1, 16, 8, 2, 1)
    assert (got[0, 0, 0, :, 0].tolist(), got[0, 0, 1, 0, 0]) == ([-32768.0, 32767.0], -2.0)


@pytest.mark.parametrize("args,kwargs,error", [
    ((3, 1, 20, 1), {}, ValueError),                       # M - 1 payloads
    ((1, 1), {}, ValueError),                              # 16 × 8 on 84-byte packets: too short
    ((2, 1, 20, 1), {"offset": 5}, ValueError),            # offset past the content
    ((2, 1, 20, 1), {"offset": True}, TypeError),
    ((2, 1, np.int64(20), 1), {}, TypeError),
    ((2, 1, 20, None), {}, TypeError),
    ((2, 1.0, 20, 1), {}, TypeError),
    ((2, 1, 20, 1), {"offset": -1}, ValueError),
])
def test_demodulation_errors(args, kwargs, error):
    _, payloads = demod_batch(2, 1, 20, 1)
    with pytest.raises(error):
        DemodulationData(payloads).get_list(*args, **kwargs)


def test_demodulation_legacy_layout():
    arranged, payloads = demod_batch(6, 1, 20, 1)
    parser = DemodulationData(payloads)
    old = parser.get_list_old(6, 1)
    assert old.shape == (1, 20, 2, 6)
    np.testing.assert_array_equal(old, parser.get_list(6, 1, 20, 1)[:, :, 0])
    np.testing.assert_array_equal(parser.get_list_old(3, 2)[1, :, :, 2], arranged[5, 0, :, 0, :])
    with pytest.raises(ValueError):
        parser.get_list_old(4, 2)
    with pytest.raises(ValueError):
        DemodulationData([bytes(79)]).get_list_old(1, 1)


def test_single_packet_readers():
    packet = bytes(range(81)) + b"\x02\x01\x00"
    d = DemodulationData(packet)
    assert (d.get_window_index(), d.get_count_index(), d.get_content()) == (2, 256, packet[:80])
    b = BaseData(80, 90, packet)
    assert (b.get_content(), b.get_filed(3), b.get_filed(4), b.get_double(1), b.get_double(3)) == (
        packet[80:], 0, 0, 0x0201, 0)
    assert BaseData(0, 1, b"\x01\x02").get_double(0) == 258
    assert BaseData(0, 1, b"\x01\x02").get_double(1) == 2


# ---- results that numpy hands back -----------------------------------------------------------

@pytest.mark.parametrize("parse", [
    lambda: AvgData([bytes(1024)]).get_list(1, 256, 1),
    lambda: RawData([bytes(1280)]).get_list(1, 10, 1),
    lambda: DemodulationData([bytes(88)] * 2).get_list(2, 1, 20, 1),
    lambda: DemodulationData([bytes(88)] * 2).get_list_old(2, 1),
], ids=["averaged", "raw", "demodulated", "demodulated, legacy"])
def test_a_replaced_numpy_empty_that_hands_out_too_few_values_is_refused(parse, monkeypatch):
    # The parsers count the values they write themselves: the array numpy.empty hands back is checked
    # to hold them, not written past.
    short = ShortResults()
    monkeypatch.setattr(np, "empty", short)
    with pytest.raises(ValueError, match="holds 1 values, not the"):
        parse()
    assert short.calls == 1 and short.guard_intact()
