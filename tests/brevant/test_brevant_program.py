"""Each channel's program, built from its trigger delays and segments, as the board reads it."""
import re

import numpy as np
import pytest

from tests.brevant.conftest import sent
from tests.support.short_results import ShortResults

CHUNK = 32767


def programmed(b, peer, channel):
    """The kinds the board received (consecutive repeats folded) and the channel's program."""
    kinds = []
    for kind, record in sent(b, peer):
        assert record["channel"] == channel - 1
        if not kinds or kinds[-1] != kind:
            kinds.append(kind)
    return kinds, peer.board.program(channel - 1)


@pytest.mark.parametrize("mode,expected", [
    (2, [("idle", 64, 64, 100), ("idle", 163, 163, 50), ("end", 271, 271, None)]),
    (5, [("idle", 64, 64, 100), ("idle", 163, 163, 50), ("jump", 271, 64, 2), ("end", 272, 272, None)]),
])
def test_two_segments_in_each_run_mode(facade, mode, expected):
    b, peer = facade()
    b.setRunMode(mode, 2)
    b.write_wave([np.zeros(800), np.zeros(800)], 2)
    b.setTriggerDelays([400, 200], 2)
    kinds, program = programmed(b, peer, 2)
    assert kinds == ["sram", "jt"] and program == expected
    assert peer.board.counters(1) == [0, 0, 0, 0]


@pytest.mark.parametrize("delay,idles", [
    (0, []),
    (3, []),
    (4, [1]),
    (10.9, [2]),
    (4 * (CHUNK - 1), [CHUNK - 1]),
    (4 * CHUNK + 3, [CHUNK]),
    (4 * (CHUNK + 1), [CHUNK, 1]),
    (4 * 2 * CHUNK, [CHUNK, CHUNK]),
    (4 * (2 * CHUNK + 1), [CHUNK, CHUNK, 1]),
])
def test_delay_becomes_idle_entries(facade, delay, idles):
    b, peer = facade()
    b.write_wave([np.zeros(64)], 1)
    b.setTriggerDelays([delay], 1)
    _, program = programmed(b, peer, 1)
    assert [entry[3] for entry in program if entry[0] == "idle"] == idles
    assert program[-1][0] == "end" and len(program) == len(idles) + 1


def test_idle_entries_stand_before_their_own_segment(facade):
    b, peer = facade()
    b.write_wave([np.zeros(64)] * 3, 4)
    b.setTriggerDelays([0, 4 * (2 * CHUNK + 1), 0], 4)
    _, program = programmed(b, peer, 4)
    # wave1 ends at 71, wave3 at 103
    assert program == [("idle", 71, 71, CHUNK), ("idle", 72, 72, CHUNK), ("idle", 73, 73, 1),
                       ("end", 103, 103, None)]


def test_missing_delays_are_zeros_and_stay_stored(facade):
    b, peer = facade()
    b.write_wave([np.zeros(64)] * 3, 1)
    b.setTriggerDelays([1000], 1)
    assert b.delays[0].tolist() == [1000, 0, 0]
    _, program = programmed(b, peer, 1)
    assert program == [("idle", 64, 64, 250), ("end", 103, 103, None)]


def test_extra_delays_are_kept_unused(facade):
    b, peer = facade()
    b.write_wave([np.zeros(64)], 3)
    b.setTriggerDelays(np.array([40.5, 80, 120]), 3)
    assert b.delays[2].tolist() == [40, 80, 120]
    _, program = programmed(b, peer, 3)
    assert program == [("idle", 64, 64, 10), ("end", 71, 71, None)]


def test_either_order_downloads_image_then_program(facade):
    b, peer = facade()
    b.setTriggerDelays([8], 1)
    assert sent(b, peer) == []
    b.write_wave([np.zeros(64)], 1)
    kinds, program = programmed(b, peer, 1)
    assert kinds == ["sram", "jt"] and program[0] == ("idle", 64, 64, 2)
    b.write_wave([np.zeros(128)], 1)
    kinds, program = programmed(b, peer, 1)
    assert kinds == ["sram", "jt"] and program[-1] == ("end", 79, 79, None)


def test_run_mode_reaches_the_program_at_its_next_build(facade):
    b, peer = facade()
    b.write_wave([np.zeros(64)], 2)
    b.setTriggerDelays([0], 2)
    sent(b, peer)
    b.setRunMode(5, 2)
    assert sent(b, peer) == []
    assert [entry[0] for entry in peer.board.program(1)] == ["end"]
    b.setTriggerDelays([0], 2)
    _, program = programmed(b, peer, 2)
    assert program == [("jump", 71, 64, 0), ("end", 72, 72, None)]


def test_stream_of_a_short_program(facade):
    b, peer = facade()
    b.write_wave([np.zeros(64)], 1)
    b.setTriggerDelays([4], 1)
    sent(b, peer)
    stream = peer.board.jump_table(0)
    assert len(stream) == 592 and stream[:16] == bytes(16) and stream[16 + 2 * 9:] == bytes(592 - 16 - 18)


def test_empty_delays_change_nothing(facade, board_logger):
    b, peer = facade()
    b.write_wave([np.zeros(64)], 1)
    b.setTriggerDelays([4], 1)
    sent(b, peer)
    board_logger.lines.clear()
    b.setTriggerDelays([], 1)
    assert board_logger.lines == [("WARNING", "[setTriggerDelays]:传入的波形数据为空，跳过设置")]
    assert b.delays[0].tolist() == [4] and sent(b, peer) == []


@pytest.mark.parametrize("delays,error", [
    ([400, -4], ValueError),
    ([np.nan], ValueError),
    (["abc"], ValueError),
    ([None], TypeError),
    ([1e30], OverflowError),
    (None, TypeError),
])
def test_unusable_delays_change_nothing(facade, delays, error):
    b, peer = facade()
    b.write_wave([np.zeros(64)], 1)
    b.setTriggerDelays([4], 1)
    sent(b, peer)
    with pytest.raises(error):
        b.setTriggerDelays(delays, 1)
    assert b.delays[0].tolist() == [4] and sent(b, peer) == []


@pytest.mark.parametrize("largest_index,idle_entries,fits", [
    (2047, 2047, True), (2047, 2048, False),
    # a set-up whose boards hold 256 entries
    (255, 255, True), (255, 256, False),
])
def test_program_longer_than_the_jump_table_memory(facade, board_config, largest_index, idle_entries, fits):
    b, peer = facade()
    board_config.configure(max_jt_index=largest_index)
    b.write_wave([np.zeros(64)], 1)
    sent(b, peer)
    delay = 4 * CHUNK * idle_entries
    if fits:
        b.setTriggerDelays([delay], 1)
        _, program = programmed(b, peer, 1)
        assert len(program) == idle_entries + 1
    else:
        with pytest.raises(ValueError, match=str(largest_index + 1)):
            b.setTriggerDelays([delay], 1)
        assert sent(b, peer) == []


def test_segments_out_of_step_with_the_image(facade):
    b, peer = facade()
    waves = [np.zeros(64)]
    b.write_wave(waves, 1)
    sent(b, peer)
    waves.append(np.zeros(64))  # the facade holds the script's list
    with pytest.raises(KeyError):
        b.setTriggerDelays([0], 1)
    assert sent(b, peer) == []


def test_program_before_connect(facade):
    b, _ = facade(connect=False)
    b.setTriggerDelays([4], 1)
    with pytest.raises(AttributeError):
        b.write_wave([np.zeros(64)], 1)
    assert b.delays[0].tolist() == [4] and b.srmaers[0] is not None


class LyingLength:
    """Delays whose len() says five while their array holds one."""

    def __len__(self):
        return 5

    def __array__(self, dtype=None, copy=None):
        return np.array([40], dtype=dtype)


@pytest.mark.parametrize("stored,shape", [
    ("99999", "(1,)"),               # five long, one delay
    (np.zeros((5, 0)), "(5, 0)"),    # five rows, no delay
    (LyingLength(), "(1,)"),
    (np.zeros((5, 2)), "(5, 2)"),    # five rows of two: not one delay per segment
])
def test_stored_delays_are_counted_in_the_array_they_convert_to(facade, stored, shape):
    # The delays a script stores itself are read as the array they convert to, and that array must
    # hold one delay per segment, whatever len() of the stored value says.
    b, peer = facade()
    b.delays[0] = stored
    with pytest.raises(ValueError, match=r"trigger delays of channel 1 convert to an array of shape %s, not one "
                                         r"delay for each of its 5 waveform segments" % re.escape(shape)):
        b.write_wave([np.zeros(64)] * 5, 1)
    assert {kind for kind, _ in sent(b, peer)} == {"sram"}  # the image, and no program


def test_a_replaced_numpy_empty_like_that_hands_out_too_few_values_is_refused(facade, monkeypatch):
    # The samples are scaled into the array numpy.empty_like hands back, checked to hold them all.
    b, peer = facade()
    short = ShortResults()
    monkeypatch.setattr(np, "empty_like", short)
    with pytest.raises(ValueError, match="holds 1 values, not the 64 to be written"):
        b.write_wave([np.ones(64)], 1)
    assert short.calls == 1 and short.guard_intact() and sent(b, peer) == []
