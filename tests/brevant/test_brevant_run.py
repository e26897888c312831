"""Run modes and play counts, and the run commands that start and stop send."""
import numpy as np
import pytest

from tests.brevant.conftest import sent

RANGE = "[{}]: 通道值参数值[{}]超出范围[1,{}]，跳过过本次设置"


def runs(b, peer):
    """(channel, board mode, loop count) of every run command since the last look."""
    records = sent(b, peer)
    assert {kind for kind, _ in records} <= {"run"}
    return [(r["channel"], r["mode"], r["numcycles"]) for _, r in records]


@pytest.mark.parametrize("mode,board_mode,numcycles", [
    (0, 0, 1),   # not passed: the board's default
    (1, 1, 7),
    (2, 3, 7),
    (3, 1, 0),
    (4, 3, 0),
    (5, 3, 1),
])
def test_each_run_mode_starts_its_command(facade, mode, board_mode, numcycles):
    b, peer = facade()
    b.setRunMode(mode, 3)
    b.setCount(7, 3)
    assert b.start([3]) is None
    assert runs(b, peer) == [(2, board_mode, numcycles)]


def test_setters_for_every_channel(facade, board_logger):
    b, peer = facade()
    board_logger.lines.clear()
    b.setRunMode()
    assert b.run_modes == [3] * 4
    b.setRunMode(4, 0.0)
    b.setCount(10, 2)
    assert b.run_modes == [4] * 4 and b.run_counts == [1, 10, 1, 1]
    b.start([1, 2])
    assert runs(b, peer) == [(0, 3, 0), (1, 3, 0)]
    assert not [line for line in board_logger.lines if "setRunMode" in line[1] or "setCount" in line[1]]


@pytest.mark.parametrize("call", [
    lambda b: b.setRunMode(2.0), lambda b: b.setRunMode(True), lambda b: b.setRunMode(np.int64(2)),
    lambda b: b.setCount(1.0), lambda b: b.setCount(False, 1),
    lambda b: b.setRunMode(1, [1]), lambda b: b.setCount(1, [2, 3]),
])
def test_setter_arguments_of_the_wrong_type(facade, call):
    b, _ = facade(connect=False)
    with pytest.raises(TypeError):
        call(b)
    assert b.run_modes == [2] * 4 and b.run_counts == [1] * 4


def test_values_outside_their_range_are_reported_and_recorded(facade, board_logger):
    b, peer = facade()
    board_logger.lines.clear()
    b.setRunMode(6)
    b.setCount(0)
    b.setCount(70000, 4)
    assert board_logger.lines == [("INFO", "[setRunMode]-未知模式码: 6"), ("INFO", "[setCount]-运行次数0设置异常"),
                                  ("INFO", "[setCount]-运行次数70000设置异常")]
    assert b.run_modes == [6] * 4 and b.run_counts == [0, 0, 0, 70000]
    b.start([1, 2, 3, 4])
    assert runs(b, peer) == []
    b.setRunMode(1, 1)
    b.start([1])
    assert runs(b, peer) == [(0, 1, 0)]


def test_refused_channel_of_a_setter(facade, board_logger):
    b, _ = facade(connect=False)
    b.setRunMode(1, 5)
    b.setCount(3, -1)
    assert board_logger.lines == [("INFO", RANGE.format("setRunMode", 5, 4)), ("INFO", RANGE.format("setCount", -1, 4))]
    assert b.run_modes == [2] * 4 and b.run_counts == [1] * 4


def test_stop_sends_board_mode_zero_in_order(facade):
    b, peer = facade()
    b.setRunMode(3)
    b.setCount(5)
    b.stop([1, 2, 3, 4])
    assert runs(b, peer) == [(0, 0, 1), (1, 0, 1), (2, 0, 1), (3, 0, 1)]
    assert b.run_modes == [3] * 4 and b.run_counts == [5] * 4


def test_start_in_the_order_given(facade):
    b, peer = facade()
    b.setRunMode(0, 1)
    b.setRunMode(4, 3)
    b.start(np.array([3, 1]))
    assert runs(b, peer) == [(2, 3, 0), (0, 0, 1)]


@pytest.mark.parametrize("call,error", [
    (lambda b: b.start(1), TypeError),
    (lambda b: b.start([1.5]), TypeError),
    (lambda b: b.stop(np.array([1])), TypeError),
    (lambda b: b.stop(1), TypeError),
])
def test_channels_that_pass_the_check_but_cannot_be_used(facade, call, error):
    b, peer = facade()
    with pytest.raises(error):
        call(b)
    assert runs(b, peer) == []


def test_failure_ends_start_after_the_channels_before_it(facade):
    b, peer = facade()
    b.setRunMode(1)
    b.setCount(-1, 2)
    with pytest.raises(ValueError, match="循环次数设置异常，应大于0"):
        b.start([1, 2, 3])
    assert runs(b, peer) == [(0, 1, 1)]


def test_recording_works_before_connect_but_commands_do_not(facade):
    b, peer = facade(connect=False)
    b.setRunMode(5, 1)
    b.setCount(9, 1)
    for call in (lambda: b.start([1]), lambda: b.stop([1])):
        with pytest.raises(AttributeError):
            call()
    b.setRunMode(7, 2)
    b.start([2])  # a mode outside 0-5 sends nothing, so the missing board is never asked
    b.connect("AWG-T", False)
    b.start([1])
    assert runs(b, peer) == [(0, 3, 1)]
