"""Initialisation of every channel, and disconnection."""
import numpy as np
import pytest

from src.awg import parameter
from tests.brevant.conftest import arrived, sent


def commands(b, peer):
    """(kind, board channel) of every command since the last look; offsets with their value."""
    out = []
    for kind, record in sent(b, peer):
        if kind == "reset":
            out.append(("reset", record))
        elif kind == "parameter":
            assert record["key"] == parameter.OFFSET
            out.append(("offset", record["channel"], record["value"]))
        else:
            out.append((kind, record["channel"], record["mode"]))
    return out


def test_init_resets_state_and_every_channel(facade):
    b, peer = facade()
    b.write_wave([np.zeros(64)], 1)
    b.setTriggerDelays([4], 1)
    b.setRunMode(5, 1)
    b.setCount(10, 1)
    modes = b.run_modes
    sent(b, peer)
    assert b.initDAC() is None
    assert b.run_modes == [2] * 4 and b.run_counts == [1] * 4 and modes == [5, 2, 2, 2]
    assert b.waves == b.srmaers == b.delays == [None] * 4
    assert commands(b, peer) == [step for ch in range(4) for step in (("reset", ch), ("offset", ch, 0))]
    # From now on images go without programs until delays are set again.
    b.write_wave([np.zeros(64)], 1)
    assert {kind for kind, _ in sent(b, peer)} == {"sram"}


def test_init_before_connect_is_silent(facade, board_logger):
    b, _ = facade(connect=False)
    b.setRunMode(0)
    assert b.initDAC() is None
    assert b.run_modes == [2] * 4 and board_logger.lines == []


def test_init_stops_at_a_failing_channel_and_says_so(facade, board_logger):
    b, peer = facade()
    reset = b.handle.reset

    def failing_reset(channel=0):
        if channel == 1:
            raise OSError("link down")
        reset(channel)

    b.handle.reset = failing_reset
    board_logger.lines.clear()
    assert b.initDAC() is None
    assert commands(b, peer) == [("reset", 0), ("offset", 0, 0)]
    warnings = [text for level, text in board_logger.lines if level == "WARNING"]
    assert len(warnings) == 1 and "通道2" in warnings[0] and "link down" in warnings[0]


def test_init_lets_interrupts_through(facade):
    b, _ = facade()

    def interrupted(channel=0):
        raise KeyboardInterrupt

    b.handle.reset = interrupted
    with pytest.raises(KeyboardInterrupt):
        b.initDAC()


def test_init_takes_no_arguments(facade):
    b, _ = facade(connect=False)
    b.setRunMode(0)
    with pytest.raises(TypeError):
        b.initDAC(1)
    assert b.run_modes == [0] * 4


def test_disconnect_stops_every_channel_then_closes(facade):
    b, peer = facade()
    b.setRunMode(3)
    board = b.handle
    assert b.disconnect("ignored", 2) is None
    assert board.calls[-1] == "close" and b.handle is board
    stops = [(r["channel"], r["mode"]) for r in arrived(peer, "run", 4)]
    assert stops == [(0, 0), (1, 0), (2, 0), (3, 0)]
    assert b.run_modes == [3] * 4


def test_disconnect_before_connect(facade):
    b, _ = facade(connect=False)
    with pytest.raises(AttributeError):
        b.disconnect()


def test_fewer_channels_on_the_instance(facade):
    b, peer = facade()
    b.TOTAL_CHANNEL = 2
    b.initDAC()
    assert b.run_modes == [2, 2] and b.waves == [None, None]
    assert commands(b, peer) == [("reset", 0), ("offset", 0, 0), ("reset", 1), ("offset", 1, 0)]
    b.disconnect()
    assert [r["channel"] for r in arrived(peer, "run", 2)] == [0, 1]
