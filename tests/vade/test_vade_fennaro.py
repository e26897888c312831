"""The editor of VADE boards of hardware 1.0: records that survive compilation, one registry
packet for all channels, memory packets starting at address 0."""
import pytest

from src.vade import fennaro
from src.vade.brassok import DELAY, FINAL, NOP, OUTPUT
from src.vade.fennaro import Fennaro
from vade_reference import stream



@pytest.fixture
def editor(log):
    return Fennaro(logger=log[0])


def registry(modes=(), biases=(), delay=0, readback=0, cycles=0, reset=0, adrmem=0):
    out = bytearray(86)
    for k, m in modes:
        out[k] = m
    for k, code in biases:
        out[11 + 3 * k:14 + 3 * k] = (code & 0xFFFFFF).to_bytes(3, "little")
    out[8], out[9], out[10] = readback, adrmem, delay
    out[35:37] = (cycles & 0xFFFF).to_bytes(2, "little")
    out[37] = reset
    return bytes(out)


def test_module_names():
    assert fennaro.DELAY == 10 and fennaro.ADRMEM == 9 and fennaro.NOP == 0 and fennaro.OUTPUT == 12
    assert callable(fennaro.channelCheck) and fennaro.biasEncode(1) == 104857


def test_new_editor_registry_is_zero(editor):
    editor.reg()
    assert editor.getRegistryContent() == bytes(86)
    assert editor.compile() is False and list(editor.memroyContentIter()) == []


def test_output_off_sends_mode_zero_but_keeps_the_record(editor):
    editor.setBias(3, 1.0)
    assert editor.modes[2] == 2 and editor.biases[2] == 104857
    editor.reg()
    assert editor.getRegistryContent() == registry([(2, 2)], [(2, 104857)])
    editor.setOutput(3, False)
    editor.reg()
    assert editor.getRegistryContent() == registry([], [(2, 104857)]) and editor.modes[2] == 2
    editor.setOutput(3, True)
    editor.reg(delay=4, readback_mode=2, readback_cycles=300, reset=1)
    assert editor.getRegistryContent() == registry([(2, 2)], [(2, 104857)], 4, 2, 300, 1)


def test_out_of_range_channels_record_nothing(editor, log):
    assert editor.setMode(9, 1) is None and editor.setBias(0, 1.0) is None
    assert log[1] == ["[setMode]: 通道值参数值[9]超出范围[1,8]，跳过过本次设置",
                      "[setBias]: 通道值参数值[0]超出范围[1,8]，跳过过本次设置"]
    assert editor.modes == [0] * 8 and editor.biases == [0] * 8


def test_sequences_survive_compilation(editor):
    lens = [100, 200]
    editor.setDynamicBias(1, [1.0, -1.0], lens)
    assert editor.modes[0] == 1 and editor.dynamic_time_lens[0] is lens
    body = stream((NOP, 0), (1, 104857), (OUTPUT, 1), (DELAY, 2), (1, -104858), (OUTPUT, 1), (DELAY, 5), (FINAL, 0))
    assert editor.compile() is True and editor.getMemroyContent() == body
    assert editor.compile() is True and editor.getMemroyContent() == body
    assert editor.makeTimeTable() == {0: {1: 104857}, 100: {1: -104858}, 300: {}}
    editor.setBias(1, 0.5)
    assert editor.modes[0] == 2 and editor.compile() is True and editor.getMemroyContent() == body
    lens.append(50)  # the caller's list itself is kept
    with pytest.raises(IndexError):
        editor.compile()
    assert editor.opt_table.opt_table == []
    editor.reset()
    assert editor.compile() is False and list(editor.memroyContentIter()) == []
    editor.reg()
    assert editor.getRegistryContent() == bytes(86)


def test_memory_packets_start_at_address_zero(editor):
    editor.setDynamicBias(5, [1.0], [40])
    packets = list(editor.memroyContentIter())
    assert packets == []  # nothing compiled yet
    editor.compile()
    body = stream((NOP, 0), (5, 104857), (OUTPUT, 16), (DELAY, 1), (FINAL, 0))
    assert list(editor.memroyContentIter()) == [b"\x00" + body + bytes(768 - len(body))]


@pytest.mark.parametrize("call,keywords,packet", [
    ("reg_without_compile", {"reset": 1}, registry(reset=1)),
    ("reg_without_compile", {"readback_mode": 1}, registry(readback=1)),
    ("reg_without_compile", {"readback_mode": 2, "readback_cycles": 65535}, registry(readback=2, cycles=65535)),
])
def test_status_only_packets(editor, call, keywords, packet):
    editor.setBias(2, 1.0)
    editor.getRegistryContent()
    getattr(editor, call)(**keywords)
    assert editor.getRegistryContent() == packet


def test_status_accumulates_on_unread_registry(editor):
    editor.setBias(2, 1.0)
    editor.reg(delay=5)
    editor.reg_without_compile(reset=1)
    assert editor.getRegistryContent() == registry([(1, 2)], [(1, 104857)], delay=5, reset=1)


@pytest.mark.parametrize("call,keywords,error,message", [
    ("reg", {"delay": 256}, AssertionError, "值超出范围(0~255)"),
    ("reg", {"readback_cycles": 65536}, ValueError, "值超出范围(0~65535)"),
    ("reg_without_compile", {"reset": True}, TypeError, "值类型异常，仅支持int或者bytes"),
    ("reg_without_compile", {"readback_mode": 1, "reset": 256}, AssertionError, "值超出范围(0~255)"),
])
def test_refused_registry_write_leaves_builder_as_found(editor, call, keywords, error, message):
    editor.setBias(2, 1.0)
    editor.reg_without_compile(readback_mode=1)  # an earlier, successful write stays
    with pytest.raises(error) as info:
        getattr(editor, call)(**keywords)
    assert str(info.value) == message
    assert editor.getRegistryContent() == registry(readback=1)


@pytest.mark.parametrize("mode,error,text", [
    (300, AssertionError, "值超出范围(0~255)"),
    ("fast", ValueError, "setMode: mode 'fast' of channel 4 is not a mode; the modes are 0 (disabled), "
                         "1 (trigger mode) and 2 (continuous mode)"),
])
def test_unsuitable_mode_fails_only_in_reg(editor, mode, error, text):
    editor.setMode(4, mode)
    assert editor.modes[3] == mode
    with pytest.raises(error) as info:
        editor.reg()
    assert str(info.value) == text
    assert editor.getRegistryContent() == bytes(86)


@pytest.mark.parametrize("call,args,error", [
    ("setDynamicBias", (2, [1.0], [100, 200]), IndexError),
    ("setDynamicBias", (2, [1.0, None], [100, 200]), TypeError),
    ("setDynamicBias", (2, [-6.0], [100]), ValueError),
    ("setDynamicBias", (2, [1.0], [float("nan")]), ValueError),
    ("setBias", (2, 5.5), ValueError),
    ("setBias", (2, "1"), TypeError),
])
def test_refused_levels_record_nothing(editor, call, args, error):
    with pytest.raises(error):
        getattr(editor, call)(*args)
    assert editor.modes == [0] * 8 and editor.biases == [0] * 8 and editor.dynamic_biases == [None] * 8
    assert editor.compile() is False


def test_logger_level_from_options(monkeypatch, log):
    logger = log[0]
    editor = Fennaro(logger=logger, log_level="WARNING")
    assert editor.logger is logger and logger.level == 30 and editor.calvent.logger is logger
    monkeypatch.setattr(fennaro, "getLogger", lambda **kw: (True, logger) if kw == {"name": "Fennix"} else None)
    assert Fennaro().logger is logger and logger.level == 20
