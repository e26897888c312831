"""Relay mode around a run, through the relay switch of the board's transport."""
import numpy as np
import pytest

from src.wave import Sevrin
from tests.awg.conftest import Tap
from tests.balmor.conftest import ramp


class FlagTap(Tap):
    """Records the transport's relay flag at every send."""

    transparency = False

    def send(self, payload, *args, **kwargs):
        self.flags = getattr(self, "flags", []) + [self.transparency]
        return super().send(payload, *args, **kwargs)


@pytest.fixture
def relayed(facade, board_config):
    """A facade whose board the configuration places behind a relay, its transport wrapped in a FlagTap."""
    b, peer = facade("v9")
    board_config.configure(transparent={"00:11:22:33:44:55": "66:77:88:99:aa:bb"})
    tap = b.handle._sock = FlagTap(b.handle._sock)
    return b, peer, tap


def test_relay_mode_spans_the_run(relayed):
    b, _, tap = relayed
    b.run(ramp(64), channel=0, transparent=True)
    assert tap.flags and all(tap.flags) and tap.transparency is False
    tap.flags = []
    assert b.run(readback=True, transparent=True)["channels"] == 4
    assert tap.flags == [True] and tap.transparency is False


def test_a_failed_run_switches_relay_mode_off(relayed):
    b, _, tap = relayed
    with pytest.raises(TypeError):  # nothing named "wave1" to play
        b.run(Sevrin(np.ones(16), name="x"), transparent=True)
    assert tap.transparency is False


def test_a_run_without_relay_mode_leaves_the_flag_alone(relayed):
    b, _, tap = relayed
    tap.transparency = True
    b.run(ramp(64), channel=0, execute=False)
    assert all(tap.flags) and tap.transparency is True
