"""Waveform download into each channel's own SRAM image, and offsets."""
import numpy as np
import pytest

from src.awg import parameter
from tests.brevant.conftest import codes, image_of, sent


@pytest.mark.parametrize("factor,samples,expected", [
    (1.0, [0.5, -0.5, 1.7, -3], [16383, -16383, 32767, -32767]),
    (2.355072463768116e-05, [0.9, -1.0, 0.3, 50000], [0, 0, 0, 32767]),
    (2.0, [np.nan, 0.25, -0.25, 0], [0, 16383, -16383, 0]),
])
def test_samples_reach_the_image_scaled_and_clipped(facade, factor, samples, expected):
    b, peer = facade(factor)
    b.write_wave([np.array(samples)], 3)
    records = sent(b, peer)
    assert {(kind, r["channel"]) for kind, r in records} == {("sram", 2)}
    image = peer.board.sram(2)
    assert codes(image, len(samples)) == expected
    normalised = np.clip(np.array(samples) * factor, -1.0, 1.0)
    assert image == image_of([normalised])[0]


def test_segments_are_named_in_order_and_kept_by_reference(facade):
    b, peer = facade(1.0)
    waves = [np.full(800, 0.25), [0.5] * 100]
    b.write_wave(waves, 3)
    assert {kind for kind, _ in sent(b, peer)} == {"sram"}
    assert b.waves[2] is waves and b.waves[:2] + b.waves[3:] == [None] * 3
    addresses = b.srmaers[2].getSramAddressList()
    assert addresses["wave1"] == [64, 163] and addresses["wave2"] == [172, 184]
    assert set(addresses) == {"wave1", "blank_wave1", "wave2", "blank_wave2"}
    assert peer.board.sram(2) == image_of(waves)[0]


def test_rows_of_a_matrix_are_segments(facade):
    b, peer = facade(1.0)
    b.write_wave(np.tile(np.linspace(-1, 1, 64), (3, 1)), 1)
    assert {"wave1", "wave2", "wave3"} <= set(b.srmaers[0].getSramAddressList())


def test_each_write_replaces_the_channel_image(facade):
    b, peer = facade(1.0)
    b.write_wave([np.full(4000, 0.5)], 1)
    first = sent(b, peer)
    b.write_wave([np.full(16, -0.5)], 1)
    second = sent(b, peer)
    assert [r["page"] for _, r in second] == [0, 1] and len(first) > len(second)
    assert list(b.srmaers[0].getSramAddressList()) == ["wave1", "blank_wave1"]


def test_empty_segment_list_changes_nothing(facade, board_logger):
    b, peer = facade()
    b.write_wave([np.zeros(8)], 1)
    before = (b.waves[0], b.srmaers[0])
    sent(b, peer)
    board_logger.lines.clear()
    b.write_wave([], 1)
    assert board_logger.lines == [("WARNING", "[write_wave]:传入的波形数据为空，跳过设置")]
    assert (b.waves[0], b.srmaers[0]) == before and sent(b, peer) == []


@pytest.mark.parametrize("waves,error", [
    ([np.zeros(8), 0.5], TypeError),            # a segment that is one number
    ([np.zeros(8), ["x", "y"]], ValueError),    # samples that are no numbers
    (np.zeros(8), TypeError),                   # samples passed where segments belong
    (None, TypeError),
])
def test_failing_write_changes_nothing(facade, waves, error):
    b, peer = facade()
    b.write_wave([np.zeros(8)], 2)
    before = (b.waves[1], b.srmaers[1])
    sent(b, peer)
    with pytest.raises(error):
        b.write_wave(waves, 2)
    assert (b.waves[1], b.srmaers[1]) == before and sent(b, peer) == []


@pytest.mark.parametrize("channel", [True, np.int32(1)])
def test_channel_must_be_a_plain_integer(facade, channel):
    b, peer = facade()
    for call in (lambda: b.write_wave([np.zeros(8)], channel), lambda: b.write_offset(1, channel)):
        with pytest.raises(TypeError):
            call()
    assert b.waves == [None] * 4 and sent(b, peer) == []


def test_write_before_connect_keeps_the_image_then_fails(facade):
    b, _ = facade(connect=False)
    with pytest.raises(AttributeError):
        b.write_wave([np.zeros(8)], 1)
    assert b.srmaers[0] is not None
    with pytest.raises(AttributeError):
        b.write_offset(0, 1)


def test_image_options_and_board_logger_reach_the_image(facade, board_logger):
    b, peer = facade(1.0, samplerate=1e9)
    b.write_wave([np.full(40, 0.5)], 1)
    sent(b, peer)
    sram = b.srmaers[0]
    assert sram.BaseAddress == 128 and sram.getSramAddressList()["wave1"] == [128, 137]
    assert peer.board.sram(0) == image_of([np.full(40, 0.5)], samplerate=1e9)[0]


@pytest.mark.parametrize("factor,offset,channel,value", [
    (1.0, 0.5, 1, 16383),
    (1.0, -0.5, 2, -16383),
    (1.0, 2, 3, 32767),
    (1.0, -2, 4, -32767),
    (1.0, 1, 1, 32767),
    (2.355072463768116e-05, 1000000, 1, 32767),
    (2.355072463768116e-05, 0, 4, 0),
    (2.355072463768116e-05, 21231, 2, 16383),
])
def test_offsets(facade, factor, offset, channel, value):
    b, peer = facade(factor)
    b.write_offset(offset, channel)
    (kind, record), = sent(b, peer)
    assert kind == "parameter" and record["key"] == parameter.OFFSET
    assert (record["channel"], record["value"], record["width"]) == (channel - 1, value, 2)


def test_offset_that_is_no_number(facade):
    b, peer = facade()
    with pytest.raises(TypeError):
        b.write_offset("1", 1)
    assert sent(b, peer) == []
