"""Re-sequencing: a new jump table over the last run's SRAM layout, downloaded alone."""
from collections import OrderedDict

import pytest

from src.skerra import Compiler
from tests.balmor.conftest import channel_road, image_of, ramp
from src.wave import Sevrin


def description():
    return {"a": {"type": "wave", "waveType": "wave2", "count": 3}, "b": {"type": "wave", "waveType": "wave1"}}


def test_new_table_over_the_last_layout(facade):
    b, peer = facade()
    first, second = ramp(64), ramp(96, 0, 1)
    b.run([first, second], execute=False)
    peer.settle(b.handle)
    peer.board.forget()
    b.set_skerra(description(), channel=[2, 0], ping_pong=1)
    log = peer.settle(b.handle)
    _, sram = image_of(b, [Sevrin(first, name="wave1"), Sevrin(second, name="wave2")])
    table = Compiler(sram).compile(description())
    assert [ch for _, ch in ((k, r["channel"]) for k, r in log)][:1] == [2]
    assert channel_road(log, 2) == channel_road(log, 0) == ["jt"]
    assert peer.board.jump_table(2, ping_pong=1) == peer.board.jump_table(0, ping_pong=1) == table.getSkerraContent()


def test_every_channel_by_default_and_counters_removed(facade):
    b, peer = facade()
    b.run(ramp(64), execute=False, channel=0)
    settings = {"counters": [1, 1, 1, 1], "a": {"type": "wave", "waveType": "wave1"}}
    b.set_skerra(settings)
    peer.settle(b.handle)
    assert "counters" not in settings
    assert sorted({r["channel"] for r in peer.board.records("jt")}) == [0, 1, 2, 3]


@pytest.mark.parametrize("settings,channel,error", [
    (description(), 0, AttributeError),          # no run yet: no compiler
    ("seq.json", 0, TypeError),
    (None, 0, TypeError),
    (OrderedDict(description()), 0, TypeError),
])
def test_refused_without_sending(facade, settings, channel, error):
    b, peer = facade()
    with pytest.raises(error):
        b.set_skerra(settings, channel)
    assert peer.settle(b.handle) == []


def test_empty_channel_list_does_nothing(facade):
    b, peer = facade()
    b.set_skerra(description(), channel=[])
    assert peer.settle(b.handle) == []


def test_channel_off_the_board(facade):
    b, peer = facade()
    b.run([ramp(64), ramp(64)], execute=False, channel=0)
    peer.settle(b.handle)
    peer.board.forget()
    with pytest.raises(ValueError, match="通道设置错误"):
        b.set_skerra(description(), channel=[1, 9])
    peer.settle(b.handle)
    assert {r["channel"] for r in peer.board.records("jt")} == {1}
