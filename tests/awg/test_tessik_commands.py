"""Parameter commands, DDS table, filters, delays, board address, pulse width and overflow reports of the
AWG board, against the fake AWG board over UDP."""
import threading
import time

import numpy as np
import pytest

from src.awg import parameter as P
from tests.awg.conftest import Tap


def records(peer, board, kind):
    return [r for k, r in peer.settle(board) if k == kind]


class TestParameters:
    @pytest.mark.parametrize("call,key,value,channel,width", [
        (lambda b: b.dds_phase_setting(90, 0), P.DDS_PHASE, 4194304, 0, 4),
        (lambda b: b.dds_phase_setting(1, 1), P.DDS_PHASE, 46603, 1, 4),
        (lambda b: b.dds_phase_setting(359, 0), P.DDS_PHASE, 16730612, 0, 4),
        (lambda b: b.dds_phase_setting(360, 0), P.DDS_PHASE, 16777216, 0, 4),
        (lambda b: b.dds_phase_setting(0, 2), P.DDS_PHASE, 0, 2, 4),
        (lambda b: b.dds_freq_setting(1000000, 3), P.DDS_FREQ, 1000000, 3, 4),
        (lambda b: b.reset_trigger(), P.RESET_TRIGGER, 1, 0, 2),
        (lambda b: b.nco_load(2 ** 40), P.OUTPUT_FREQ, 2 ** 40, 0, 8),
        (lambda b: b.updateParameter(P.OFFSET, -32768, 1), P.OFFSET, -32768, 1, 2),
        (lambda b: b.updateParameter(key=P.AMPLITUDE, value=32768, channel=2), P.AMPLITUDE, 32768, 2, 2),
    ])
    def test_commands(self, awg, call, key, value, channel, width):
        b, peer = awg()
        call(b)
        (command,) = records(peer, b, "parameter")
        assert (command["key"], command["value"] if value < 0 else command["unsigned"], command["channel"],
                command["width"]) == (key, value, channel, width)
        assert b.logger.lines[-1] == ("INFO", "Send parameter option to AWG-T, parameter address offset: "
                                      + P.Parameter.decodeOptName(key))

    @pytest.mark.parametrize("call,error,text", [
        (lambda b: b.dds_phase_setting(-1, 0), ValueError, "相位设置错误，值需为0-360的整型"),
        (lambda b: b.dds_phase_setting(361, 0), ValueError, "相位设置错误，值需为0-360的整型"),
        (lambda b: b.dds_phase_setting(90, 4), ValueError, "通道设置错误，值需为0-3的整型"),
        (lambda b: b.updateParameter(P.AMPLITUDE, 1, 4), ValueError, "通道设置错误，值需为0-3的整型"),
        (lambda b: b.updateParameter(P.AMPLITUDE, 70000, 0), ValueError, "值超出范围(0~65535)"),
    ])
    def test_refused(self, awg, call, error, text):
        b, peer = awg()
        with pytest.raises(error, match="^" + text.replace("(", r"\(").replace(")", r"\)") + "$"):
            call(b)
        assert peer.settle(b) == [] and b.parameter.payload == bytearray([0x20]) + bytes(15)

    @pytest.mark.parametrize("call,text", [
        (lambda b: b.dds_phase_setting(90.0, 0), "value仅限使用整型"),
        (lambda b: b.dds_freq_setting(True, 0), "value仅限使用整型"),
        (lambda b: b.dds_freq_setting(10, 1.0), "channel仅限使用整型"),
    ])
    def test_type_assertions(self, awg, call, text):
        b, _ = awg()
        with pytest.raises(AssertionError) as info:
            call(b)
        (reason,) = info.value.args
        assert isinstance(reason, TypeError) and str(reason) == text

    def test_send_failure_is_logged(self, awg):
        b, _ = awg()
        b._sock = Tap(b._sock, fail_after=0)
        b.reset_trigger()
        assert [level for level, _ in b.logger.lines] == ["ERROR", "INFO"]


class TestDdsTable:
    def test_table(self, awg):
        b, peer = awg()
        b.dds_load(channel=2, entry_list=(3, 5), dds_list=(1500000.7, 2e6), dds_phases=(0, 90))
        (table,) = records(peer, b, "dds")
        assert table == {"channel": 2, "records": [(0, 1500000, 3), (4194304, 2000000, 5)]}
        assert b.logger.lines[-1] == ("INFO", "Send dds option to AWG-T ch-2")

    def test_rfsoc_frequency_words(self, awg):
        b, peer = awg("v5", channels=8)
        b.dds_load(0, [1], [1e6], [359])
        assert records(peer, b, "dds")[0]["records"] == [(16730612, 2759, 1)]

    @pytest.mark.parametrize("count", [0, 120])
    def test_sizes(self, awg, count):
        b, peer = awg()
        b.dds_load(1, list(range(count)), [7] * count, [0] * count)
        (table,) = records(peer, b, "dds")
        assert table["channel"] == 1 and table["records"] == [(0, 7, i) for i in range(count)]

    @pytest.mark.parametrize("args,error,text", [
        ((0, [1, 2, 3], [1, 2, 3], [0, 0]), ValueError, "dds_list元素个数需与dds_phases元素和entry_list元素个数相同"),
        ((0, list(range(121)), [1] * 121, [0] * 121), AssertionError, "字段超出范围"),
        ((0, [1, 256], [1, 2], [0, 0]), AssertionError, "值超出范围(0~255)"),
        ((4, [], [], []), ValueError, "通道设置错误，值需为0-3的整型"),
    ])
    def test_refused(self, awg, args, error, text):
        b, peer = awg()
        with pytest.raises(error) as info:
            b.dds_load(*args)
        assert str(info.value) == text
        # nothing is sent, and nothing of the failed table stays for the next one
        assert peer.settle(b) == [] and b.dds.payload == bytearray(962)

    @pytest.mark.parametrize("name,value", [("entry_list", {}), ("dds_list", np.zeros(1)), ("dds_phases", "0")])
    def test_sequences_must_be_lists_or_tuples(self, awg, name, value):
        b, _ = awg()
        kwargs = {"channel": 0, "entry_list": [1], "dds_list": [1], "dds_phases": [0], name: value}
        with pytest.raises(AssertionError) as info:
            b.dds_load(**kwargs)
        assert str(info.value.args[0]) == name + "仅限使用列表"


class TestFilters:
    @pytest.mark.parametrize("count", [0, 64, 65])
    def test_fir_taps(self, awg, capsys, count):
        b, peer = awg()
        taps = np.linspace(-1, 1, count) if count else []
        b.fir_filter_coe_load(1, taps)
        (fir,) = records(peer, b, "fir")
        padded = list(taps) + [0.0] * (65 - count)
        assert fir["channel"] == 1 and fir["taps"] == [round(t * 2 ** 20) for t in reversed(padded)]
        assert capsys.readouterr().out == ("" if count == 65 else "coe_array长度不足65个系数，向后补0\n65\n")
        assert b.logger.lines[-1] == ("INFO", "Send drovik option to AWG-T ch-1")

    @pytest.mark.parametrize("channel,coe,error", [
        (0, [0.0] * 66, ValueError), (True, [0.0], TypeError), (1.0, [0.0], TypeError), (4, [0.0], ValueError),
        (0, [4096.0], ValueError),  # a tap the builder cannot hold
    ])
    def test_fir_refused(self, awg, channel, coe, error):
        b, peer = awg()
        with pytest.raises(error):
            b.fir_filter_coe_load(channel, coe)
        assert peer.settle(b) == [] and b.drovik.payload == bytearray(294)

    @pytest.mark.parametrize("args,fields", [
        ((1, 3, 0.5, -0.25, 0.125), (1, 3, 2 ** 27, -(2 ** 26), 2 ** 25)),
        ((0, 1, -8.0, 0.0, 0.0), (0, 1, -(2 ** 31), 0, 0)),
        ((3, 10, 0.5 / 2 ** 28, 1.5 / 2 ** 28, 0.0), (3, 10, 0, 2, 0)),  # ties go to the even integer
    ])
    def test_iir_sections(self, awg, args, fields):
        b, peer = awg()
        b.iir_filter_coe_load(*args)
        (iir,) = records(peer, b, "iir")
        assert (iir["channel"], iir["filter_num"], iir["b0"], iir["b1"], iir["a1"]) == fields
        assert b.logger.lines[-1] == ("INFO", "Send pavrik option to AWG-T ch-%d filternum-%d" % args[:2])

    def test_iir_channel_and_section_byte(self, awg):
        b, _ = awg()
        tap = b._sock = Tap(b._sock)
        b.iir_filter_coe_load(1, 3, 0.0, 0.0, 0.0)
        assert tap.sent[0][0][0] == 13

    @pytest.mark.parametrize("channels,args,error,text", [
        (8, (4, 1, 0.0, 0.0, 0.0), ValueError, "IIR通道设置错误，值需为0~3的整型"),  # would load channel 0's filter
        (4, (4, 1, 0.0, 0.0, 0.0), ValueError, "通道设置错误，值需为0-3的整型"),
        (4, (0, 0, 0.0, 0.0, 0.0), AssertionError, "通道设置错误，值需为1-10的整型"),
        (4, (0, 11, 0.0, 0.0, 0.0), AssertionError, "通道设置错误，值需为1-10的整型"),
        (4, (0, 1, 8.0, 8.0, 0.0), ValueError, "coe_b0设置错误，值需为(-8.000 , 8.000)的浮点型"),
        (4, (0, 1, 0.0, 8.0, 0.0), ValueError, "coe_b1设置错误，值需为(-8.000 , 8.000)的浮点型"),
        (4, (0, 1, 0.0, 0.0, -9.0), ValueError, "coe_a1设置错误，值需为(-8.000 , 8.000)的浮点型"),
        (4, (0, 1, float("nan"), 0.0, 0.0), ValueError, None),
        (4, (0, 1, 0.0, float("inf"), 0.0), OverflowError, None),
    ])
    def test_iir_refused(self, awg, channels, args, error, text):
        b, peer = awg(channels=channels)
        with pytest.raises(error) as info:
            b.iir_filter_coe_load(*args)
        if text:
            assert str(info.value) == text
        assert peer.settle(b) == []

    def test_scaled_section_goes_unchecked_to_the_builder(self, awg):
        b, peer = awg()
        b._load_iir_filter(2, 5, -1, 2, 3)
        assert records(peer, b, "iir")[0] == {"channel": 2, "filter_num": 5, "b0": -1, "b1": 2, "a1": 3}
        with pytest.raises(Exception):
            b._load_iir_filter(0, 1, 2 ** 32, 0, 0)
        assert b.pavrik.payload == bytearray(14)


class TestDelaysAndAddress:
    @pytest.mark.parametrize("mode,kwargs", [(0, {}), (4, {"idelay_download": 300})])
    def test_idelay_without_reply(self, awg, mode, kwargs):
        b, peer = awg("v7")
        tap = b._sock = Tap(b._sock)
        assert b.idelay(mode, **kwargs) is None and tap.received == []
        (command,) = records(peer, b, "idelay")
        assert command["mode"] == mode and command["idelay_download"] == kwargs.get("idelay_download", 0)
        assert b.logger.lines[-1] == ("INFO", "Send idelay to AWG-T, mode: %d" % mode)

    @pytest.mark.parametrize("version,socket_type,timeout,awaited", [
        ("v7", "kavrel", 5, (72, 3)),
        ("v3", "kavrel", 5, (70, 3)),
        ("v9", "merrow", 0.5, (70, 0.5)),
        ("v9", "merrow", None, (70, None)),
    ])
    def test_idelay_reply(self, awg, version, socket_type, timeout, awaited):
        b, peer = awg(version, socket_type=socket_type)
        tap = b._sock = Tap(b._sock)
        fields = b.idelay(1, cnt=5, idelay_width=9, test_cnt=2, timeout=timeout)
        assert tap.received == [awaited] and fields["mac"] == "00:11:22:33:44:55"
        assert records(peer, b, "idelay") == [{"mode": 1, "cnt": 5, "idelay_width": 9, "idelay_download": 0,
                                               "test_cnt": 2}]

    def test_idelay_decoder_must_give_a_dictionary(self, awg):
        b, _ = awg("v7")
        b.registry.parseReadBack = lambda reply: [reply]
        with pytest.raises(TypeError, match="^Expected dict, got list$"):
            b.idelay(2)

    def test_idelay_without_an_answer(self, awg):
        b, peer = awg("v9", socket_type="merrow")
        peer.board.mute.add("idelay")
        assert b.idelay(2, timeout=0.2) is None

    def test_idelay_reset(self, awg):
        b, peer = awg()
        assert b.idelay_reset() is None
        assert records(peer, b, "idelay") == [{"mode": 0, "cnt": 10000, "idelay_width": 200, "idelay_download": 0,
                                               "test_cnt": 0}]

    def test_adelay(self, awg):
        b, peer = awg("v7")
        b.adelay_load([4, 3, 2, 1])  # the fake board answers with bytes 38 to 41 = 1, 2, 3, 4
        assert b.adelay() == [4, 3, 2, 1]
        assert records(peer, b, "adelay_load") == [[4, 3, 2, 1]]
        with pytest.raises(TypeError, match='"adelay"'):
            b.adelay_load((1, 2, 3, 4))

    def test_adelay_without_an_answer_names_the_board(self, awg):
        b, peer = awg()
        peer.board.mute.add("adelay")
        with pytest.raises(TimeoutError, match="^board-AWG-T sent no adelay reply within 0.2s$"):
            b.adelay(timeout=0.2)

    @pytest.mark.parametrize("ip,error", [
        ("192.168.1.10", None), (" 10.0.0.+1", None), ("192.168.1", AssertionError),
        ("192.168.1.256", AssertionError), ("192.168.one.1", ValueError), (b"192.168.1.10", TypeError),
    ])
    def test_board_address(self, awg, ip, error):
        b, peer = awg()
        if error:
            with pytest.raises(error):
                b.set_udp_ip(ip)
            assert peer.settle(b) == []
        else:
            b.set_udp_ip(ip)
            assert records(peer, b, "udp_ip") == [".".join(str(int(p)) for p in ip.split("."))]
            assert b.logger.lines[-1] == ("INFO", "Send udp ip to AWG-T")


class TestPulseWidth:
    def test_mode_without_reply(self, awg):
        b, peer = awg()
        tap = b._sock = Tap(b._sock)
        assert b.quillet(0) is None and tap.received == []
        (command,) = records(peer, b, "pulse_width")
        assert command["dividers"] == [10] * 5 and command["sync_idelay"] == 0
        assert b.logger.lines[-1] == ("INFO", "Send quillet to AWG-T, mode: 0")

    def test_mode_with_reply(self, awg):
        b, peer = awg()
        table = b.quillet(2, cnt=7, timeout=2, clkout1_4_freq_Hz=2.5e9, trigger_period=1000)
        assert "字段值" in str(table)
        (command,) = records(peer, b, "pulse_width")
        assert (command["cnt"], command["trigger_period"], command["dividers"]) == (7, 1000, [1, 10, 10, 10, 10])
        peer.board.mute.add("pulse_width")
        assert b.quillet(1, timeout=0.2) is None

    def test_divider_out_of_range_sends_nothing(self, awg):
        b, peer = awg()
        b.pulse_width.setField(5, 9)  # a field left over from elsewhere goes with the failed command
        with pytest.raises(ValueError):
            b.quillet(0, clkout17_20_freq_Hz=3e9)
        assert peer.settle(b) == [] and b.pulse_width.payload == bytearray(58)


def test_overflow_reports(awg, capsys):
    b, peer = awg()
    b.reset()
    peer.settle(b)  # the fake board now knows where the host listens
    b._sock = Tap(b._sock, recv_timeout=0.05)  # the listener's receives come back quickly
    listener = threading.Thread(target=b.recv_overflow, daemon=True)
    listener.start()
    peer.send(peer.board.overflow_report())  # names no overflow: nothing printed
    peer.send(peer.board.overflow_report(flags=[0, 0b011], counts=[0, 12]))
    out, deadline = "", time.monotonic() + 5
    while out.count("*" * 27) < 3 and time.monotonic() < deadline:
        out += capsys.readouterr().out
        time.sleep(0.01)
    b.close()  # the listener ends with its board
    listener.join(5)
    assert not listener.is_alive()
    lines = out.splitlines()
    assert lines[:4] == ["*" * 27, "正在监听AWG输出波形的溢出情况...", "*" * 27, "出现溢出情况！请降低输入波形的幅度！"]
    assert abs(float(lines[4]) - time.time()) < 10
    assert lines[5:] == ["通道1：FIR滤波器溢出，溢出采样点数12", "通道1：IIR滤波器溢出，溢出采样点数12", "*" * 27]


@pytest.mark.parametrize("exchange,type_len,answer", [
    (lambda b: b.readback(timeout=2), 72, lambda b, reply: reply),
    (lambda b: b.idelay(1, timeout=2), 72, lambda b, reply: b.registry.parseReadBack(reply)),
    (lambda b: b.adelay(timeout=2), 70, lambda b, reply: [reply[41], reply[40], reply[39], reply[38]]),
    (lambda b: str(b.quillet(1, timeout=2)), 113, lambda b, reply: str(b.pulse_width.phasePulse(reply))),
], ids=["readback", "idelay", "adelay", "quillet"])
def test_a_reply_that_came_late_is_not_the_answer_to_the_next_request(awg, exchange, type_len, answer):
    b, peer = awg("v4")
    b.reset()
    peer.settle(b)  # the fake board now knows where the host listens
    peer.udp.send_late(b"\xee" * type_len)  # the answer to a request whose receive gave up
    fresh = bytes(range(type_len))
    peer.udp.script(fresh)
    assert exchange(b) == answer(b, fresh)
    assert ("DEBUG", "Dropped 1 stale packets of type %d from board-AWG-T before the request" % type_len) in \
        b.logger.lines
