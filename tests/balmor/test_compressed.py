"""The compressed download: kept parts in SRAM, zero runs as idle entries of the jump table."""
import numpy as np
import pytest

from src.skerra import Compiler
from src.wave import Sevrin
from tests.balmor.conftest import channel_road, image_of


def worked_example():
    wave = np.zeros(8200)
    wave[:100] = 0.5
    wave[5100:5200] = -0.25
    return wave


def test_kept_parts_and_idles_reach_the_board(facade):
    b, peer = facade()
    b.set_keep_mode(2, 1)
    wave = worked_example()
    b.set_waver_compressed(wave, channel=1)
    log = peer.settle(b.handle)
    assert channel_road(log, 1) == ["sram", "jt", "run"]
    parts = [Sevrin(wave[0:800], name="wave1"), Sevrin(wave[4400:5200], name="wave3")]
    image, sram = image_of(b, parts)
    table = Compiler(sram).compile({
        "wave1": {"type": "wave", "waveType": "wave1", "count": 1},
        "blank2": {"type": "idle", "count": 112},
        "wave3": {"type": "wave", "waveType": "wave3", "count": 1},
    })
    assert peer.board.sram(1) == image and peer.board.jump_table(1) == table.getSkerraContent()
    run = peer.board.records("run")[0]
    assert (run["channel"], run["mode"], run["keep_mode"], run["startdelay"], run["numcycles"]) == (1, 3, 2, 0, 0)
    assert b.compiler is None and b.waves == [None] * 4


def test_leading_zeros_and_rfsoc_flag(facade):
    b, peer = facade("v5", channels=8)
    wave = np.zeros(20000)
    wave[15000:15100] = 1.0
    segments = b.split(wave)
    assert segments[0][0] == 0 and segments[0][1][0] == 0
    b.set_waver_compressed(wave, 0, 1, 4, 2)
    peer.settle(b.handle)
    kept = [(k, s) for k, (f, s) in enumerate(segments, 1) if f == 1]
    image, _ = image_of(b, [Sevrin(wave[s:e], name="wave%d" % k, rfsoc_flag=1) for k, (s, e) in kept])
    assert peer.board.sram(0) == image
    run = peer.board.records("run")[0]
    assert (run["mode"], run["startdelay"], run["numcycles"]) == (1, 4, 2)


def test_all_zero_wave_takes_the_single_waveform_road(facade):
    b, peer = facade()
    b.set_waver_compressed(np.zeros(5000), channel=2, run_mode=1, jt_cycles=3)
    peer.settle(b.handle)
    assert len(b.waves[2].getWave()) == 320 and not np.any(b.waves[2].getWave())
    run = peer.board.records("run")[0]
    assert (run["channel"], run["mode"], run["numcycles"]) == (2, 3, 0)


def test_constant_wave_is_one_kept_part(facade):
    b, peer = facade()
    b.set_waver_compressed(np.full(3000, 0.25), channel=0)
    peer.settle(b.handle)
    assert peer.board.sram(0) == image_of(b, [Sevrin(np.full(3000, 0.25), name="wave1")])[0]


def test_printed_tables(facade, capsys):
    b, _ = facade(log_level=20)
    b.set_waver_compressed(worked_example())
    assert "wave3" in capsys.readouterr().out


@pytest.mark.parametrize("kwargs,error", [
    ({"channel": True}, TypeError), ({"channel": 1.0}, TypeError), ({"run_mode": None}, TypeError),
    ({"startdelay": np.int32(0)}, TypeError), ({"jt_cycles": 0.0}, TypeError),
    ({"jt_cycles": -1}, ValueError), ({"startdelay": -2}, ValueError),
    ({"channel": -1}, ValueError), ({"channel": 4}, ValueError),
    ({"wave": np.zeros(0)}, ValueError),
])
def test_refused_before_anything_is_sent(facade, kwargs, error):
    b, peer = facade()
    kwargs.setdefault("wave", worked_example())
    with pytest.raises(error):
        b.set_waver_compressed(**kwargs)
    assert peer.settle(b.handle) == []


@pytest.mark.parametrize("run,compiles", [(33554400, True), (33554401, False)])
def test_longest_idle(facade, run, compiles):
    # A zero run from sample 0 that the scan extends to exactly `run` samples: whole steps of 8000 plus a
    # window chosen to make up the rest; the sample after it is the first non-zero one.
    b, peer = facade()
    b.continuous_zeros_pts = run % 8000
    wave = np.zeros(run + 100, dtype=np.int8)
    wave[run:] = 1
    assert b.split(wave) == [(0, (0, run)), (1, (run, run + 100))]
    if compiles:
        b.set_waver_compressed(wave)
        peer.settle(b.handle)
        assert len(peer.board.records("run")) == 1
    else:
        with pytest.raises(ValueError, match="周期数应为20位无符号数，范围为1至2\\^20-2"):
            b.set_waver_compressed(wave)
        assert peer.settle(b.handle) == []
