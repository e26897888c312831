"""Channel validation: the verdicts, and what a decorated operation does with a refused channel."""
import logging

import numpy as np
import pytest

from src import brevant
from tests.brevant.conftest import sent

RANGE = "[{}]: 通道值参数值[{}]超出范围[1,{}]，跳过过本次设置"
KIND = "[{}]: 通道参数类型[{}]异常，跳过本次设置"


@pytest.mark.parametrize("ch,valid,message", [
    (1, True, "range"),
    (4, True, "range"),
    (0, False, "range"),
    (5, False, "range"),
    (True, True, "range"),
    (False, False, "range"),
    (np.int32(2), True, "range"),
    (np.uint32(4), True, "range"),
    (np.int32(9), False, "range"),
    (np.int64(2), False, "kind"),
    ([np.int64(2)], True, "range"),
    (np.array([1, 4]), True, "range"),
    (2.0, False, "kind"),
    ((1, 2), False, "kind"),
    (None, False, "kind"),
    ("1", False, "kind"),
    ([1.5], True, "range"),
    ([1, 2, 3, 4], True, "range"),
    ([1, 5], False, "range"),
    ([0, 2, 9], False, "range"),
    ([], True, "range"),
    (np.array([], dtype=int), True, "range"),
])
def test_verdicts(ch, valid, message):
    expected = RANGE.format("f", ch, 4) if message == "range" else KIND.format("f", type(ch))
    assert brevant.channel_check("f", 4, ch) == (valid, expected)


def test_elements_that_do_not_compare():
    with pytest.raises(TypeError):
        brevant.channel_check("f", 4, [1, "2"])


DECORATED = [
    ("write_offset", lambda b, ch: b.write_offset(0, ch)),
    ("write_wave", lambda b, ch: b.write_wave([np.zeros(8)], ch)),
    ("setTriggerDelays", lambda b, ch: b.setTriggerDelays([40], ch)),
    ("start", lambda b, ch: b.start(ch)),
    ("stop", lambda b, ch: b.stop(ch)),
]


@pytest.mark.parametrize("name,call", DECORATED, ids=[d[0] for d in DECORATED])
@pytest.mark.parametrize("ch", [5, [1, 5], (1,), 2.0])
def test_refused_channel_runs_nothing(facade, board_logger, name, call, ch):
    b, peer = facade()
    state = (list(b.waves), list(b.srmaers), list(b.delays), list(b.run_modes), list(b.run_counts))
    board_logger.lines.clear()
    assert call(b, ch) is None
    message = RANGE.format(name, ch, 4) if isinstance(ch, (int, list)) else KIND.format(name, type(ch))
    assert board_logger.lines == [("INFO", message)]
    assert (b.waves, b.srmaers, b.delays, b.run_modes, b.run_counts) == state
    assert sent(b, peer) == []


def test_decorated_methods_keep_their_names_and_return_nothing(facade):
    b, peer = facade()
    for name, _ in DECORATED:
        assert getattr(brevant.Brevant, name).__name__ == name
    assert b.start([]) is None and b.stop([]) is None
    assert sent(b, peer) == []


@pytest.mark.parametrize("name,call", [
    ("write_offset", lambda b: b.write_offset(0, channel=1)),
    ("start", lambda b: b.start(channels=[1])),
])
def test_channel_given_by_keyword(facade, board_logger, name, call):
    b, peer = facade()
    board_logger.lines.clear()
    with pytest.raises(IndexError, match=f"^{name}: the channel must be given by position"):
        call(b)
    assert board_logger.lines == [] and sent(b, peer) == []


def test_channel_bound_follows_the_instance(facade, board_logger):
    b, _ = facade()
    b.TOTAL_CHANNEL = 2
    board_logger.lines.clear()
    b.write_offset(0, 3)
    assert board_logger.lines == [("INFO", RANGE.format("write_offset", 3, 2))]


def test_instance_without_a_logger_falls_back_to_the_default(monkeypatch, board_logger):
    class Unlogged(brevant.Brevant):
        @property
        def logger(self):
            raise AttributeError("logger")

    monkeypatch.setattr(brevant, "LOGGER", board_logger)
    b = Unlogged()
    b.start([7])
    assert board_logger.lines == [("WARNING", "This awg driver has never been connected."),
                                  ("INFO", RANGE.format("start", [7], 4))]


def test_wrapper_on_a_script_class():
    calls = []

    class Board:
        TOTAL_CHANNEL = 2
        logger = logging.getLogger("tests.brevant.script")

        @brevant.channel_check_wrapper(2)
        def set(self, value, channel):
            """Sets one value."""
            calls.append((value, channel))
            return "dropped"

    assert Board.set.__name__ == "set" and Board.set.__doc__ == "Sets one value."
    assert Board().set(1, 2) is None and Board().set(1, 3) is None
    assert calls == [(1, 2)]
