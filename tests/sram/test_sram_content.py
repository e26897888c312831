import numpy as np
import pytest

from src.sram import Sram
from src.wave import Sevrin


def levels(values, name="w", **kwargs):
    """A waveform whose samples are exactly `values` (int16 levels)."""
    return Sevrin(np.asarray(values, dtype=np.float64), name=name, amplitude=1, **kwargs)


def words(data):
    return np.frombuffer(data, "<i2").tolist()


def test_empty_image(log):
    s = Sram(logger=log)
    assert s.getSramContent() == b"" and log.records == []
    s.set_marker_setttings({0: {"sram_address": 64, "marker": 1}})
    assert s.getSramContent() == b""


@pytest.mark.parametrize("pkt_size, size, fill", [(1024, 1024, 24), (512, 1024, 24), (1, 1000, 0), (1000, 1000, 0)])
def test_fill_to_whole_packets(log, pkt_size, size, fill):
    s = Sram(1e9, 4e-9, logger=log)  # 4 samples per address: 500 samples are whole addresses
    s.addWave(levels(np.arange(500)), 1, appendBlank=False)
    data = s.getSramContent(pkt_size)
    assert len(data) == size and data[1000:] == bytes(size - 1000)
    assert words(data[:1000]) == list(range(500))
    expected = [f"Sram文件大小不是{pkt_size}的倍数, 填充{fill}个字节的'\\x00'"] if fill else []
    assert log.texts(30) == expected


def test_packet_size_errors(log):
    s = Sram(logger=log)
    s.addWave(levels(np.arange(500)), 1, appendBlank=False)
    for bad in (True, 1024.0, None):
        with pytest.raises(TypeError):
            s.getSramContent(bad)
    with pytest.raises(ZeroDivisionError):
        s.getSramContent(0)
    assert log.records == []
    with pytest.raises(ValueError):
        s.getSramContent(-1000)


@pytest.mark.parametrize("pkt_size,error", [
    (2**63, OverflowError), (2**64, OverflowError), (2**63 - 1, OverflowError), (2**200, OverflowError),
    (2**62, MemoryError), (-2**63, ValueError), (-2**64, ValueError),
])
def test_packet_sizes_beyond_memory_fail_before_allocating(log, pkt_size, error):
    s = Sram(logger=log)
    s.addWave(levels(np.arange(500)), 1, appendBlank=False)
    with pytest.raises(error):
        s.getSramContent(pkt_size)


def test_fragments_are_padded_to_their_addresses():
    s = Sram()
    first, second = levels([5, 6, 7] * 6 + [1, 9], "a"), levels([-3] * 8, "b")
    s.addWave(first, 1, appendBlank=False)
    s.addWave(second, 1, appendBlank=False)
    assert s.getSramAddressList() == {"a": [64, 66], "b": [67, 67]}
    data = words(s.getSramContent(16))
    # 20 samples fill three addresses: the last sample holds through the fourth slot of the last one.
    assert data[:24] == [5, 6, 7] * 6 + [1, 9, 9, 9, 9, 9] and data[24:32] == [-3] * 8


def test_image_matches_reference():
    rng = np.random.default_rng(7)
    s = Sram()
    expected = []
    for k, n in enumerate([96, 40, 13, 64, 1]):
        marker = rng.integers(0, 2, n) if k % 2 else None
        w = Sevrin(rng.uniform(-1, 1, n), name=f"w{k}", rfsoc_flag=k == 3, marker=marker)
        s.addWave(w, 1)
        for p in s.wavelist[-2:]:
            samples = np.frombuffer(p.waver.getContent(1), "<i2")
            pad = -len(samples) % 8
            expected.append(np.concatenate([samples, np.repeat(samples[-1:], pad)]))
    flat = np.concatenate(expected).astype("<i2").tobytes()
    data = s.getSramContent()
    assert data[: len(flat)] == flat and len(data) % 1024 == 0 and not any(data[len(flat):])
    for p in s.wavelist:  # every fragment's bytes sit at the address the image records
        at = (p.addressStart - s.BaseAddress) * 16
        assert data[at: at + p.getContent()[1]] == p.getContent()[0]


def test_python_fragments_and_overrides():
    class Doubled(Sevrin):
        def getArray(self, cycle=1):
            return super().getArray(cycle) * 2

    s = Sram()
    s.addWave(Doubled(np.array([1.0, 2.0] * 4), amplitude=1), 1, appendBlank=False)
    s.addWave(levels([7] * 8, "plain"), 1, appendBlank=False)
    assert words(s.getSramContent(32)) == [2, 4] * 4 + [7] * 8
    # Methods a script puts on the objects themselves are the ones used.
    s.wavelist[1].getContent = lambda: (b"\x09\x00" * 8, 16)
    s.wavelist[0].waver.getContent = lambda cycle=1: b"\x01\x00" * 8
    assert words(s.getSramContent(32)) == [1] * 8 + [9] * 8


MARKED = bytes.fromhex("0000ffff") * 64  # 128 words: addresses 64 to 79 at the default rates


@pytest.mark.parametrize(
    "settings, changed",
    [
        ([{"sram_address": 65, "marker": 1}], {65: "0100ffff"}),
        ([{"sram_address": 65, "marker": 0}], {65: "0000feff"}),
        ([{"sram_address": 65, "marker": 2}], {65: "0000feff"}),
        ([{"sram_address": 65, "marker": None}], {65: "0000feff"}),
        ([{"sram_address": 65}], {65: "0000feff"}),
        ([{"sram_address": 65, "marker": True}], {65: "0100ffff"}),
        ([{"sram_address": 65, "marker": 1.0}], {}),
        ([{"marker": 1}, {"sram_address": 66, "marker": 1}], {66: "0100ffff"}),
        ([{"sram_address": 67, "marker": 1}, {"sram_address": 67, "marker": 0}], {67: "0000feff"}),
        (["not a record", {"sram_address": 64.0, "marker": 1}, {"sram_address": np.int64(79), "marker": 1}],
         {79: "0100ffff"}),
    ],
)
def test_marker_settings(log, settings, changed):
    s = Sram(logger=log)
    s.set_marker_setttings({k: v for k, v in enumerate(settings)})
    merged = s._sram_content_combine_with_marker(MARKED)
    expected = bytearray(MARKED)
    for address, pattern in changed.items():
        start = (address - 64) * 16
        expected[start: start + 16] = bytes.fromhex(pattern) * 4
    assert merged == bytes(expected) and log.records == []


def test_marker_outside_image_is_skipped_with_warning(log):
    s = Sram(logger=log)
    s.set_marker_setttings({1: {"sram_address": 63, "marker": 1}, 2: {"sram_address": 10**6, "marker": 1}})
    assert s._sram_content_combine_with_marker(MARKED) == MARKED
    warnings = log.texts(30)
    assert len(warnings) == 2 and "63" in warnings[0] and "1000000" in warnings[1]


def test_marker_unit_follows_rates_and_fill():
    s = Sram(8e9, 4e-9)  # 32 samples, 64 bytes per address, base 16
    s.addWave(levels([4] * 64), 1, appendBlank=False)
    s.set_marker_setttings({0: {"sram_address": 17, "marker": 1}, 1: {"sram_address": 19, "marker": 1}})
    data = words(s.getSramContent())
    assert data[:32] == [4] * 32 and data[32:64] == [5] * 32
    assert data[64:96] == [0] * 32 and data[96:128] == [1] * 32 and data[128:] == [0] * (512 - 128)


def test_marker_range_with_odd_tail_is_skipped():
    s = Sram()
    s.set_marker_setttings({0: {"sram_address": 64, "marker": 1}})
    assert s._sram_content_combine_with_marker(b"\x00\x00\x00") == b"\x00\x00\x00"
    assert s._sram_content_combine_with_marker(b"\x00\x00\x00\x00") == b"\x01\x00\x01\x00"


def test_fragment_without_address_unit_and_odd_bytes():
    class Loose:
        """A fragment of a script's own kind: odd byte count, no address unit."""

        name, addressStart, addressEnd = "loose", 64, 64

        def getContent(self):
            return b"\x05\x06\x07", 3

    s = Sram()
    s.wavelist.append(Loose())
    s.addWave(levels(np.arange(300_000) % 7), 1, appendBlank=False)
    data = s.getSramContent(1)
    assert data[:3] == b"\x05\x06\x07" and words(data[3:]) == (np.arange(300_000) % 7).tolist()


def test_buffers_are_held_while_python_code_runs():
    """A later fragment's amplitude and the image's logger run Python code after the first
    fragment's buffers were taken: they cannot move them."""
    import array

    from tests.wave.test_sevrin import Resizing

    values, marker = array.array("d", [0.5, -0.25, 1.0, 0.0] * 64), array.array("b", [1, 0] * 128)
    amplitude = Resizing(1000)

    class GrowingLogger:
        def warning(self, text):
            amplitude._grow()

    def image(wave, mark, second_amplitude):
        s = Sram(logger=GrowingLogger())
        first = Sevrin(np.zeros(256))
        s.addWave(first, 1)
        s.addWave(Sevrin(np.zeros(8), amplitude=second_amplitude), 1)
        first.wave, first.marker = wave, mark  # placed, then given other buffers
        if second_amplitude is amplitude:
            amplitude.buffers = (values, marker)  # from now on Python code tries to move them
        return s.getSramContent(1000)

    expected = image(np.array(values), np.array(marker), 1000)
    assert image(values, marker, amplitude) == expected
    assert amplitude.refused >= 4 and len(values) == 256 and len(marker) == 256


# ---------------------------------------------------------------- what a script's waveform hands out

SAMPLES = np.array([0.5, -0.5, 1.0, -1.0] * 10)  # 40 samples: the image is filled up to a packet, with a warning


class Texts(list):
    """A script's own logger: keeps the texts it is given."""

    warning = info = list.append


def content_as(kind, form):
    """A Sevrin subclass named `kind` whose getContent hands its bytes out as form(bytes)."""
    return type(kind, (Sevrin,), {"getContent": lambda self, cycle=1: form(Sevrin.getContent(self, cycle))})


def ticks_as(kind, ticks):
    """A Sevrin subclass named `kind` whose getTicks answers `ticks` whatever the cycle."""
    return type(kind, (Sevrin,), {"getTicks": lambda self, cycle: ticks})


# (waveform class, cycle placed, the samples its image holds; None: refused with TypeError naming it)
SCRIPT_WAVEFORMS = {
    "bytearray": (content_as("AsBytearray", bytearray), 1, SAMPLES),
    "memoryview": (content_as("AsView", memoryview), 1, SAMPLES),
    "memoryview of 16-bit words": (content_as("AsWords", lambda b: memoryview(np.frombuffer(b, "<i2"))), 1, SAMPLES),
    "text": (content_as("AsText", lambda b: b.decode("latin-1")), 1, None),
    "list of byte values": (content_as("AsList", list), 1, None),
    "None": (content_as("AsNone", lambda b: None), 1, None),
    "strided memoryview": (content_as("AsStrided", lambda b: memoryview(b)[::2]), 1, None),
    "no samples": (ticks_as("NoTicks", 0), 2, SAMPLES[:0]),
    "negative count": (ticks_as("NegativeTicks", -8), 2, np.tile(SAMPLES, 2)[:-8]),
    "count past the copies": (ticks_as("HugeTicks", 10**30), 2, np.tile(SAMPLES, 2)),
    "fractional count": (ticks_as("FloatTicks", 2.5), 2, None),
}


@pytest.mark.parametrize("own_logger", [False, True], ids=["default logger", "script's logger"])
@pytest.mark.parametrize("case", SCRIPT_WAVEFORMS)
def test_script_waveform_content(case, own_logger, log, caplog):
    """Whatever the logger, content is the bytes it holds or a TypeError naming the waveform, never a crash."""
    kind, cycle, samples = SCRIPT_WAVEFORMS[case]
    s = Sram(logger=log) if own_logger else Sram()
    s.addWave(kind(SAMPLES, name="w"), cycle, appendBlank=False)
    if samples is None:
        with pytest.raises(TypeError, match=r"of waveform 'w' \(%s\)" % kind.__name__):
            s.getSramContent()
    else:
        reference = Sram(logger=Texts())
        reference.addWave(Sevrin(samples, name="w"), 1, appendBlank=False)
        assert s.getSramContent() == reference.getSramContent()
    warnings = log.texts(30) if own_logger else [r.getMessage() for r in caplog.records if r.name == "src"]
    assert warnings == ([] if samples is None else reference.logger)


def test_reported_length_is_not_trusted():
    s = Sram()
    s.addWave(levels([1, 2, 3, 4, 5, 6, 7, 8]), 1, appendBlank=False)
    s.wavelist[0].getContent = lambda: (bytearray(b"\x09\x00" * 8), 10**6)
    assert words(s.getSramContent(16)) == [9] * 8


def test_content_held_while_python_code_runs():
    """A bytearray a fragment handed out is read in place: neither a later fragment's getContent nor
    the logger, both Python code that runs before the image is assembled, can resize it."""
    content = bytearray(b"\x05\x00" * 8)
    refused = []

    def grow():
        try:
            content.extend(bytes(100000))
        except BufferError:
            refused.append(True)

    class GrowingLogger(Texts):
        def warning(self, text):
            grow()
            self.append(text)

    s = Sram(logger=GrowingLogger())
    s.addWave(levels([0] * 8, "first"), 1, appendBlank=False)
    s.addWave(levels([7] * 8, "second"), 1, appendBlank=False)
    s.wavelist[0].getContent = lambda: (content, 16)
    s.wavelist[1].waver.getContent = lambda cycle=1: (grow(), b"\x07\x00" * 8)[1]
    assert words(s.getSramContent(64)) == [5] * 8 + [7] * 8 + [0] * 16
    assert refused == [True, True] and len(content) == 16


@pytest.mark.parametrize("unit", [2**62, 2**63 - 1])
def test_address_unit_too_large_to_pad(unit):
    """A fragment padded to whole addresses of a unit a script made huge would not fit in memory."""
    s = Sram()
    s.addWave(levels([1, 2, 3], "huge"), 1, appendBlank=False)
    s.wavelist[0].ticksPerClock = unit
    with pytest.raises(OverflowError, match="waveform 'huge'"):
        s.getSramContent()


def test_marker_unit_too_large_to_count_in_bytes():
    """Samples per address beyond half the 64-bit range: the marked address covers the whole image."""
    s = Sram()
    s.addWave(levels([2, 4, 6, 8] * 8), 1, appendBlank=False)
    s.samplerate, s.clock = 2**62, 1
    s.set_marker_setttings({0: {"sram_address": 64, "marker": 1}})
    assert words(s.getSramContent(64)) == [3, 5, 7, 9] * 8
