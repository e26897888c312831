"""The main road: waveforms and a segment description in, a running board out, channel by channel."""
import numpy as np
import pytest

from src.awg import parameter as P
from src.skerra import Compiler
from src.wave import Sevrin
from tests.balmor.conftest import channel_road, image_of, ramp, served

ROAD = ["parameter", "sram", "jt", "dds", "run"]


def parameters(peer):
    """(name, channel, value) of every parameter command, amplitude and offset by name."""
    names = {P.AMPLITUDE: "amplitude", P.OFFSET: "offset"}
    return [(names.get(r["key"], r["key"]), r["channel"], r["unsigned"] if r["key"] == P.AMPLITUDE else r["value"])
            for r in peer.board.records("parameter")]


def test_default_run_serves_every_channel_in_turn(facade):
    b, peer = facade()
    assert b.run() is None
    log = peer.settle(b.handle)
    channels = [ch for _, ch in served(log)]
    assert channels == sorted(channels) and set(channels) == {0, 1, 2, 3}
    zeros = Sevrin(np.zeros(32), name="wave1")
    image, sram = image_of(b, [zeros])
    table = Compiler(sram).compile({"wave1": {"type": "wave", "waveType": "wave1", "count": 1}})
    for ch in range(4):
        assert channel_road(log, ch) == ROAD
        assert peer.board.sram(ch) == image
        assert peer.board.jump_table(ch) == table.getSkerraContent()
    assert parameters(peer) == [(name, ch, value) for ch in range(4)
                                for name, value in (("amplitude", 32768), ("offset", 0))]
    runs = peer.board.records("run")
    assert [(r["channel"], r["mode"], r["numcycles"], r["keep_mode"], r["startdelay"], r["ping_pong"])
            for r in runs] == [(ch, 3, 0, 0, 0, 0) for ch in range(4)]
    assert runs[0]["trigger"] == bytes([64 - table._firstwave_index, 0, 0])
    assert b.keep_mode == [0] * 4 and b.amplitudes == [1] * 4 and b.offsets == [0] * 4
    assert isinstance(b.compiler, Compiler)


def test_eight_channels_with_a_description(facade):
    b, peer = facade("v5", channels=8)
    a, c = ramp(200), np.sin(np.linspace(0, 6, 96))
    x = Sevrin(ramp(64, 0, 1), name="x")
    description = {
        "s1": {"type": "wave", "waveType": "wave1", "count": 2},
        "s2": {"type": "idle", "count": 7},
        "s3": {"type": "wave", "waveType": "x", "count": 1, "dds": (1e6, 0)},
        "s4": {"type": "wave", "waveType": "wave3", "count": 1},
    }
    b.run([a, x, c], jt_settings=description, amplitude=0.5, offset=-0.25, jt_cycles=2, run_mode=1,
          keep_mode=2, startdelay=5, ping_pong=1)
    log = peer.settle(b.handle)

    made = [Sevrin(a, name="wave1", rfsoc_flag=1), x, Sevrin(c, name="wave3", rfsoc_flag=1)]
    image, sram = image_of(b, made)
    expected = dict((k, dict(v)) for k, v in description.items())
    table = Compiler(sram).compile(expected)
    channels = [ch for _, ch in served(log)]
    assert channels == sorted(channels) and set(channels) == set(range(8))
    for ch in range(8):
        assert channel_road(log, ch) == ROAD
        assert peer.board.sram(ch, ping_pong=1) == image and peer.board.sram(ch) == b""
        assert peer.board.jump_table(ch, ping_pong=1) == table.getSkerraContent()
    assert parameters(peer)[:2] == [("amplitude", 0, 16384), ("offset", 0, -8192)]
    dds = peer.board.records("dds")
    assert [r["channel"] for r in dds] == list(range(8))
    assert all([freq for _, freq, _ in r["records"]].count(2759) == 1 for r in dds)  # 1 MHz at 6.08e9
    assert {(r["channel"], r["mode"], r["numcycles"], r["keep_mode"], r["startdelay"], r["ping_pong"])
            for r in peer.board.records("run")} == {(ch, 1, 2, 2, 5, 0) for ch in range(8)}
    assert b.keep_mode == [2] * 8 and b.amplitudes == [0.5] * 8 and b.offsets == [-0.25] * 8
    assert "counters" not in description and "index" in description["s1"]  # records shared, mapping copied


def test_one_channel_leaves_the_others_alone(facade):
    b, peer = facade()
    b.set_keep_mode(1, 0)
    b.run(ramp(100), channel=2, keep_mode=2)
    assert {ch for _, ch in served(peer.settle(b.handle))} == {2}
    assert b.keep_mode == [1, 0, 2, 0] and b.amplitudes == [0.816, 0.816, 1, 0.816]


def test_counters_entry_is_dropped_from_the_run_copy(facade):
    b, peer = facade()
    description = {"counters": [1, 2, 3, 4], "w": {"type": "wave", "waveType": "wave1"}}
    b.run(ramp(64), jt_settings=description, channel=0, wave_cycles=9)
    assert description["counters"] == [1, 2, 3, 4]
    _, sram = image_of(b, [Sevrin(ramp(64), name="wave1")])
    table = Compiler(sram).compile({"w": {"type": "wave", "waveType": "wave1"}})
    peer.settle(b.handle)
    assert peer.board.jump_table(0) == table.getSkerraContent()


def test_list_with_an_unsupported_item(facade, capsys):
    b, peer = facade()
    a, c = ramp(40), ramp(50)
    s = Sevrin(ramp(60), name="x")
    b.run([a, s, 5, c], channel=0)
    assert capsys.readouterr().out == "Balmor.run: 不支持的波形类型<class 'int'>\n"
    image, _ = image_of(b, [Sevrin(a, name="wave1"), s, Sevrin(c, name="wave4")])
    peer.settle(b.handle)
    assert peer.board.sram(0) == image


def test_a_sevrin_handed_in_keeps_its_own_flag(facade):
    b, peer = facade("v5", channels=8)
    s = Sevrin(ramp(64), name="wave1")
    b.run(s, channel=1)
    b.run(ramp(64), channel=2, rfsoc_flag=0)
    peer.settle(b.handle)
    assert peer.board.sram(1) == image_of(b, [s])[0]
    assert peer.board.sram(2) == image_of(b, [Sevrin(ramp(64), name="wave1")])[0]


def test_execute_false_sends_only_amplitude_and_offset(facade):
    b, peer = facade()
    b.run(ramp(64), execute=False, channel=[1, 0], amplitude=0.25)
    assert peer.settle(b.handle) and set(peer.board.kinds()) == {"parameter"}
    assert [(name, ch) for name, ch, _ in parameters(peer)] == [
        ("amplitude", 1), ("offset", 1), ("amplitude", 0), ("offset", 0)]
    assert isinstance(b.compiler, Compiler)


def test_readback_shortcut(facade):
    b, peer = facade()
    back = b.run(ramp(64), channel=1, readback=True)
    assert back["channels"] == 4 and peer.board.kinds() == ["readback"] and b.compiler is None
    peer.board.mute.add("readback")
    assert b.run(readback=True) is None


@pytest.mark.parametrize("log_level,printed", [(20, True), (40, False)])
def test_tables_printed_below_warning(facade, capsys, log_level, printed):
    b, _ = facade(log_level=log_level)
    b.run(ramp(64), channel=0)
    out = capsys.readouterr().out
    assert bool(out) is printed
    if printed:
        assert "wave1" in out


@pytest.mark.parametrize("kwargs,error,text", [
    ({"jt_cycles": True}, TypeError, "jt_cycles.*bool .subclasses of int are refused"),
    ({"run_mode": 3.0}, TypeError, "run_mode"),
    ({"ping_pong": 1.0}, TypeError, "ping_pong"),
    ({"keep_mode": np.int64(1)}, TypeError, "keep_mode"),
    ({"run_mode": 4}, AssertionError, ""),
    ({"keep_mode": 3}, AssertionError, ""),
    ({"jt_cycles": -1}, ValueError, "循环次数设置异常，应大于0"),
    ({"startdelay": -1, "execute": False}, ValueError, "启动延时设置异常，应为非负整数"),
    ({"channel": -1}, ValueError, "通道设置错误，值需为0-3的整型"),
    ({"channel": [0, -4]}, ValueError, "通道设置错误，值需为0-3的整型"),
    ({"channel": 7}, IndexError, r"^channel 7 is not a channel of board AWG-T \(channels 0 to 3\)$"),
    ({"channel": [0, 7], "wave": None}, IndexError, r"^channel 7 is not a channel of board AWG-T \(channels 0 to 3\)$"),
    ({"channel": [1, 4], "jt_settings": {"A": {"type": "wave", "waveType": "nowhere"}}}, IndexError, "channel 4 "),
])
def test_refused_before_anything_reaches_the_board(facade, kwargs, error, text):
    b, peer = facade()
    kwargs.setdefault("wave", ramp(64))
    with pytest.raises(error, match=text or None):
        b.run(**kwargs)
    assert peer.settle(b.handle) == []
    assert b.keep_mode == [0] * 4 and b.amplitudes == [0.816] * 4 and b.compiler is None
    assert b.handle._firstwave_index == 0


def test_a_failed_compile_keeps_the_last_compiler(facade):
    b, peer = facade()
    b.run(ramp(64), execute=False, channel=0)
    kept = b.compiler
    with pytest.raises(TypeError):  # the default description plays "wave1", which is not there
        b.run(Sevrin(ramp(64), name="x"))
    assert b.compiler is kept


def test_a_failed_download_stops_the_channel_and_names_it(facade):
    # An eight-channel board of a generation whose page header holds channels 0 to 3 only.
    b, peer = facade("v3", channels=8)
    with pytest.raises(RuntimeError, match="SRAM download to AWG-T channel 4 failed") as raised:
        b.run(ramp(64))
    assert raised.value.__cause__ is not None
    peer.settle(b.handle)
    assert [r["channel"] for r in peer.board.records("run")] == [0, 1, 2, 3]
    assert [ch for kind, ch in served(peer.board.log) if ch == 4] == [4, 4]  # amplitude and offset only


def test_transport_failure_during_the_table_download(facade):
    from tests.awg.conftest import Tap

    b, peer = facade()
    tap = b.handle._sock = Tap(b.handle._sock, fail_after=4)  # amplitude, offset, one SRAM page, ...
    with pytest.raises(RuntimeError, match="Jump table download to AWG-T channel 0 failed"):
        b.run(ramp(64))
    assert not [p for p, _, _ in tap.sent if len(p) == 32]  # no run command went out


def test_extra_arguments_are_ignored(facade):
    b, peer = facade()
    b.run(ramp(64), True, None, None, None, None, None, 0, 3, 1, None, 0, False, 0, False, "extra", chanel=1)
    assert {ch for _, ch in served(peer.settle(b.handle))} == {0, 1, 2, 3}
