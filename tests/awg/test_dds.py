import gc
import weakref

import pytest

from src.awg import dds as dds_module
from src.awg.dds import Dds

SRATE = 6.08e9


@pytest.fixture
def table(logger):
    return Dds(SRATE, logger=logger)


def entry_bytes(payload, i):
    """(phase word, frequency word bytes, entry index) of table entry i."""
    base = 2 + 8 * i
    return payload[base:base + 3].hex(), payload[base + 3:base + 7].hex(), payload[base + 7]


def test_offsets():
    assert (dds_module.CHANNEL, dds_module.PHASE, dds_module.DDS, dds_module.ENTRY) == (0, 2, 5, 9)


@pytest.mark.parametrize("freq,phase,rfsoc,phase_hex,freq_hex", [
    (0, 0, False, "000000", "00000000"),
    (0, 90, False, "000040", "00000000"),
    (0, 180, False, "000080", "00000000"),
    (0, 359, False, "f449ff", "00000000"),
    (0, 360, False, "000000", "00000000"),     # a full turn
    (100e6, 0, True, "000000", "e5350400"),
    (-100e6, 0, True, "000000", "1bcafbff"),
    (100.7, 0, False, "000000", "64000000"),
    (-100.7, 0, False, "000000", "9cffffff"),
    (7, 0, False, "000000", "07000000"),
    (2**32 - 1, 0, False, "000000", "ffffffff"),
])
def test_entry_fields(table, freq, phase, rfsoc, phase_hex, freq_hex):
    table.set_channel(3)
    table.set_params([17], [freq], [phase], rfsoc)
    payload = table.getPayload()
    assert payload[:2] == b"\x03\x00"
    assert entry_bytes(payload, 0) == (phase_hex, freq_hex, 17)
    assert payload[10:] == bytes(952)


def test_rfsoc_word_follows_sample_rate(logger):
    words = []
    for srate in (6.08e9, 2e9):
        d = Dds(srate, logger=logger)
        d.set_params([0], [100e6], [0], 1)
        words.append(d.getPayload()[5:9])
    assert words[0] != words[1] and int.from_bytes(words[1], "little") == int(100e6 / 2e9 * 2**24)


def test_empty_table_and_takes(table):
    table.set_channel(65535)
    table.set_params([], [], [], True)
    assert table.getPayload() == b"\xff\xff" + bytes(960)
    assert table.getPayload() == bytes(962)


def test_full_table(table):
    n = 120
    table.set_params(list(range(100, 100 + n)), [i + 1 for i in range(n)], [i % 361 for i in range(n)], False)
    payload = table.getPayload()
    assert payload[961] == 219 and payload[954:957] == (119 * 2**24 // 360).to_bytes(3, "little")
    assert all(entry_bytes(payload, i)[1] == (i + 1).to_bytes(4, "little").hex() for i in range(n))


def test_surplus_items_are_ignored(table):
    table.set_params([1, 2, 3, 4, 5], [10, 20, 30], [0, 0, 0, 90, 90], False)
    payload = table.getPayload()
    assert [entry_bytes(payload, i)[2] for i in range(4)] == [1, 2, 3, 0]


def nested_type_error(info, message):
    return isinstance(info.value.args[0], TypeError) and str(info.value.args[0]) == message


@pytest.mark.parametrize("entries,freqs,phases,error,message", [
    ([0] * 121, [1] * 121, [0] * 121, AssertionError, "字段超出范围"),
    ([0], [1], [-1], ValueError, "相位设置错误，值需为0-360的整型"),
    ([0], [1], [361], ValueError, "相位设置错误，值需为0-360的整型"),
    ([0], [1], [2**70], ValueError, "相位设置错误，值需为0-360的整型"),
    ([0], [1], [90.0], AssertionError, "phase仅限使用整型"),
    ([True], [1], [0], AssertionError, "entry序号仅限使用整型"),
    ([0, 1.0], [1, 2], [0, 0], AssertionError, "entry序号仅限使用整型"),
    ([0, 256], [1, 2], [0, 0], AssertionError, "值超出范围(0~255)"),
    ([0, -1], [1, 2], [0, 0], AssertionError, "值超出范围(0~255)"),
    ([0, 1], [1, 2, 3], [0, 0, 0], IndexError, None),
    ([0, 1, 2], [1, 2, 3], [0, 0], IndexError, None),
    ([0], ["x"], [0], ValueError, None),
    ([0], [None], [0], TypeError, None),
    ([0], [2**32], [0], ValueError, "值超出范围"),
])
def test_refused_table_leaves_payload_as_it_was(table, prefill, entries, freqs, phases, error, message):
    before = prefill(table)
    with pytest.raises(error) as info:
        table.set_params(entries, freqs, phases, False)
    if error is AssertionError and "整型" in message:
        assert nested_type_error(info, message)
    elif message is not None:
        assert str(info.value) == message
    assert bytes(table.payload) == before


def test_rfsoc_frequency_errors(logger):
    with pytest.raises(ZeroDivisionError):
        Dds(0, logger=logger).set_params([0], [1e6], [0], True)
    d = Dds(1.0, logger=logger)
    d.set_params([0], [1.0], [0], True)  # word 2^24 fits the frequency field; 300 * 2^24 does not
    assert d.getPayload()[5:9] == (2**24).to_bytes(4, "little")
    with pytest.raises(ValueError, match="值超出范围"):
        d.set_params([0], [300.0], [0], True)


def test_channel(table):
    table.set_channel(-1)
    assert table.getPayload()[:2] == b"\xff\xff"
    with pytest.raises(ValueError, match=r"值超出范围\(0~65535\)"):
        table.set_channel(65536)


def test_cycle_through_the_sample_rate_is_freed(logger):
    class Marker:
        pass
    d, marker = Dds(1.0, logger=logger), Marker()
    d.srate = [d, marker]
    freed = weakref.ref(marker)
    del d, marker
    gc.collect()
    assert freed() is None
