"""One waveform per channel, downloaded and played at once, and the bare playback commands."""
import numpy as np
import pytest

from src.skerra import Compiler
from src.sram import Sram
from src.wave import Sevrin
from tests.balmor.conftest import PAGE, channel_road, ramp


def test_set_waver_creates_then_replaces_the_channel_waveform(facade):
    b, peer = facade("v5", channels=8)
    first = ramp(100)
    b.set_waver(first, 0)
    w = b.waves[0]
    assert isinstance(w, Sevrin) and w.rfsoc_flag == 1 and w.name == "array_waver"
    b.set_waver(ramp(64, 0, 1), 0)
    assert b.waves[0] is w and len(w.getWave()) == 64
    log = peer.settle(b.handle)
    assert channel_road(log, 0) == ["sram", "jt", "run", "sram", "jt", "run"]
    run = peer.board.records("run")[-1]
    assert (run["mode"], run["numcycles"], run["keep_mode"]) == (3, 0, 0)


def test_flash_wave_downloads_the_waveform_alone(facade):
    b, peer = facade()
    b.set_keep_mode(2, 0)
    b.set_waver(ramp(100), 0)
    peer.settle(b.handle)
    peer.board.forget()
    b.flash_wave(1, 1)
    peer.settle(b.handle)
    w = b.waves[0]
    # The waveform's own samples behind the reserved head, zero-filled to whole pages.
    assert peer.board.sram(0) == bytes(PAGE) + w.getContent() + bytes(2 * PAGE - PAGE - 200)
    sram = Sram(b.srate, b.clock)
    sram.addWave(w, 1)
    table = Compiler(sram).compile({"wave1": {"type": "wave", "waveType": w.name}})
    assert peer.board.jump_table(0) == table.getSkerraContent()
    run = peer.board.records("run")[0]
    assert (run["mode"], run["numcycles"], run["keep_mode"]) == (3, 1, 2)


def test_flash_wave_without_a_waveform_warns(facade, board_logger):
    b, peer = facade()
    b.flash_wave(3)
    assert ("WARNING", "[AWG-T]-通道[3]：尚未设置波形，无法烧写") in board_logger.lines
    assert peer.settle(b.handle) == []


def test_unknown_mode_downloads_then_warns(facade, board_logger):
    b, peer = facade()
    b.set_waver(ramp(64), 0)
    peer.settle(b.handle)
    peer.board.forget()
    b.flash_wave(1, 5)
    assert channel_road(peer.settle(b.handle), 0) == ["sram", "jt"]
    assert board_logger.lines[-1] == ("WARNING", "无法识别的波形发送模式，跳过设置reg指令过程")


class Unfindable(Sevrin):
    """A waveform whose name never equals itself, so the compiler finds no waveform of that name."""

    @property
    def name(self):
        return float("nan")


def test_a_failed_compile_sends_nothing(facade):
    b, peer = facade()
    b.waves[0] = Unfindable(ramp(64))
    with pytest.raises(TypeError):  # the compiler finds no such waveform
        b.flash_wave(1)
    assert peer.settle(b.handle) == []


def test_flash_all_in_channel_order(facade, board_logger):
    b, peer = facade()
    for c in (0, 2):
        b.set_waver(ramp(64), c)
    peer.settle(b.handle)
    peer.board.forget()
    board_logger.lines.clear()
    b.flash_all(1)
    peer.settle(b.handle)
    assert [r["channel"] for r in peer.board.records("run")] == [0, 2]
    assert [text for level, text in board_logger.lines if level == "WARNING"] == [
        "[AWG-T]-通道[2]：尚未设置波形，无法烧写", "[AWG-T]-通道[4]：尚未设置波形，无法烧写"]


@pytest.mark.parametrize("call,text,error", [
    (lambda b: b.set_waver(ramp(8), True), None, TypeError),
    (lambda b: b.set_waver(ramp(8), 1.0), None, TypeError),
    (lambda b: b.set_waver(ramp(8), 4), "channel 4 is not a channel of board AWG-T (channels 0 to 3)", IndexError),
    (lambda b: b.set_waver(ramp(8), -1), None, ValueError),
    (lambda b: b.flash_wave(0), None, ValueError),
    (lambda b: b.flash_wave(5), "channel 5 is not a channel of board AWG-T (channels 1 to 4)", IndexError),
])
def test_refused_channels_store_and_send_nothing(facade, call, text, error):
    b, peer = facade()
    with pytest.raises(error) as info:
        call(b)
    assert text is None or str(info.value) == text
    assert b.waves == [None] * 4 and peer.settle(b.handle) == []


def test_play_and_trig(facade):
    b, peer = facade()
    b.play(2)
    b.trig()
    b.play(2, "000040", 5, 0, 2, 1)
    peer.settle(b.handle)
    runs = [(r["channel"], r["mode"], r["numcycles"], r["numdelay"], r["startdelay"], r["keep_mode"], r["trigger"])
            for r in peer.board.records("run")]
    assert runs == [(1, 3, 1, 0, 0, 0, bytes([64, 0, 0])), (0, 1, 1, 0, 0, 0, bytes([64, 0, 0])),
                    (1, 3, 0, 2, 5, 1, bytes([0x40, 0, 0]))]


@pytest.mark.parametrize("ch", [0, 5])
def test_play_refuses_channels_off_the_board(facade, ch):
    b, peer = facade()
    with pytest.raises(ValueError, match="通道设置错误"):
        b.play(ch)
    assert peer.settle(b.handle) == []
