"""The AWG board against a fake AWG board over UDP: construction, channels, handshake, reset and the
run command."""
import pytest

from src.awg import tessik as tessik_module
from src.awg.dds import Dds
from src.awg.drovik import Drovik
from src.awg.parameter import Parameter
from src.awg.pavrik import Pavrik
from src.awg.quillet import Quillet
from src.awg.registry import Registry
from src.infrastructure.orrund import Orrund
from tests.awg.conftest import Tap


class TestConstruction:
    @pytest.mark.parametrize("version,base", [("v5", 32), ("v3", 8), ("v9", 8)])
    def test_builders_and_attributes(self, awg, version, base, board_logger):
        b, _ = awg(version)
        assert isinstance(b, Orrund) and b.baselength == base and b._firstwave_index == 0
        assert b.last_download_error is None
        for name, cls in [("registry", Registry), ("parameter", Parameter), ("pavrik", Pavrik), ("dds", Dds),
                          ("drovik", Drovik), ("pulse_width", Quillet)]:
            builder = getattr(b, name)
            assert type(builder) is cls and builder.logger is board_logger  # the caller's logger reaches them
        assert b.dds.srate == b.srate

    def test_builders_without_a_logger_option_make_their_own(self, awg):
        b, _ = awg(own_loggers=True)
        assert b.logger.name == "AWG-T" and b.registry.logger.name == "Registry_Generator"

    def test_failed_construction_closes_the_transport(self, awg, monkeypatch):
        import src.infrastructure.kavrel as kavrel_module

        closed = []

        class Watched(kavrel_module.Kavrel):
            def close(self):
                closed.append(self)
                super().close()

        def broken(**options):
            raise RuntimeError("no pulse-width builder")

        monkeypatch.setattr(kavrel_module, "Kavrel", Watched)
        monkeypatch.setattr(tessik_module, "Quillet", broken)
        with pytest.raises(RuntimeError, match="no pulse-width builder"):
            awg()
        assert len(closed) == 1

    def test_module_constants(self):
        assert (tessik_module.REG_READBACK, tessik_module.REG_READBACK_UDP, tessik_module.PULSE_WIDTH,
                tessik_module.SRAM_ADR_MAX, tessik_module.OVER_FLOW_FLAG, tessik_module.LEGECY_BASE,
                tessik_module.RFSOC_BASE, tessik_module.PREFIX_LENGTH, tessik_module.RFSOC_VERSION) == (
            70, 72, 113, 2048, 50, 8, 32, 1024, "v5")
        from src.awg import registry

        assert all(getattr(tessik_module, name) == getattr(registry, name) for name in registry.__all__)


@pytest.mark.parametrize("channel,ok", [(0, True), (3, True), (3.0, True), (True, True), (4, False), (-1, False),
                                        ("1", False)])
def test_check_channel(awg, channel, ok):
    b, _ = awg(channels=4)
    if ok:
        assert b.checkChannel(channel) is None
    else:
        with pytest.raises(ValueError, match="^通道设置错误，值需为0-3的整型$"):
            b.checkChannel(channel)


class TestReadback:
    @pytest.mark.parametrize("version,socket_type,length", [("v7", "kavrel", 72), ("v3", "kavrel", 70),
                                                             ("v9", "merrow", 70), ("v9", "kavrel", 72)])
    def test_reply_length_follows_the_configured_socket_type(self, awg, version, socket_type, length):
        b, peer = awg(version, socket_type=socket_type)
        reply = b.readback(channel=1)
        assert len(reply) == length and peer.board.records("readback") == [1]
        fields = b.registry.parseReadBack(reply)
        assert fields["ip"] == "192.0.2.21" and fields["mac"] == "00:11:22:33:44:55"
        assert b.logger.lines[-1] == ("INFO", "Send readback option to AWG-T")

    def test_reply_of_the_other_length_is_not_taken(self, awg):
        b, _ = awg("v7", readback_length=70)
        assert b.readback(timeout=0.2) is None

    def test_timeout_reaches_send_and_receive(self, awg):
        b, _ = awg("v7")
        tap = b._sock = Tap(b._sock)
        assert len(b.readback(timeout=0.5)) == 72
        assert tap.sent[0][2] == {"timeout": 0.5} and tap.received == [(72, 0.5)]


def test_reset(awg):
    b, peer = awg()
    b.reset(2)
    b.reset()
    assert peer.settle(b) == [("reset", 2), ("reset", 0)]
    assert b.logger.lines[-1] == ("INFO", "Send reset option to AWG-T")


class TestRunCommand:
    def test_defaults(self, awg):
        b, peer = awg()
        b.reg(1)
        (run,) = [r for k, r in peer.settle(b)]
        assert (run["channel"], run["mode"], run["keep_mode"], run["numcycles"], run["numdelay"], run["startdelay"],
                run["marker"], run["trigger"]) == (0, 1, 0, 1, 0, 0, 0, bytes([64, 0, 0]))

    @pytest.mark.parametrize("version,firstwave,kwargs,trigger", [
        ("v3", 0, {}, [64, 0, 0]),
        ("v3", 1, {}, [63, 0, 0]),
        ("v5", 0, {}, [16, 0, 0]),
        ("v3", 2, {"sramAdrTrig": 0xF2E1D0}, [0xD0, 0xE1, 0xF2]),
        ("v3", 0, {"sramAdrTrig": b"\xf2\xe1\xd0"}, [0xD0, 0xE1, 0xF2]),
        ("v3", 0, {"sramAdrTrig": "f2e1d0"}, [0xD0, 0xE1, 0xF2]),
        ("v3", 0, {"sramAdrTrig": 0x1F2E1D0}, [0xD0, 0xE1, 0xF2]),  # the top byte is dropped
    ])
    def test_trigger_address(self, awg, version, firstwave, kwargs, trigger):
        b, peer = awg(version)
        b.set_firstwave(firstwave)
        b.reg(1, **kwargs)
        assert peer.settle(b)[0][1]["trigger"] == bytes(trigger)

    @pytest.mark.parametrize("kwargs,start", [({"mode": 3, "keep_mode": 2, "ping_pong": 1}, 0xC3),
                                              ({"mode": 0, "keep_mode": 3}, 0x60),
                                              ({"mode": 1, "ping_pong": True, "marker_enable": 1}, 0x81)])
    def test_start_field(self, awg, kwargs, start):
        b, peer = awg()
        b.reg(numcycles=0, numdelay=5, startdelay=7, channel=3, **kwargs)
        run = peer.settle(b)[0][1]
        assert (run["start"], run["channel"], run["numcycles"], run["numdelay"], run["startdelay"]) == (start, 3, 0, 5, 7)

    def test_test_mode_writes_only_the_test_words(self, awg):
        b, peer = awg()
        b.reg(2, numcycles=9, testWord3=5, unknown="ignored")
        run = peer.settle(b)[0][1]
        assert (run["start"], run["test_words"], run["numcycles"], run["trigger"]) == (2, [0, 0, 5, 0], 0, bytes(3))

    def test_log_line(self, awg):
        b, _ = awg()
        b.reg(1, channel=2, keep_mode=1)
        assert b.logger.lines[-1] == ("INFO", "Send registry option to AWG-T-ch-2, mode: 1, keepmode: 1")

    @pytest.mark.parametrize("kwargs,error,text", [
        ({"mode": 4}, ValueError, "未知模式，模式仅支持0,1,2,3"),
        ({"mode": 1, "keep_mode": 4}, ValueError, "未知模式，keep_mode仅支持0,1,2,3"),
        ({"mode": 1, "marker_enable": 2}, ValueError, "未知模式，marker_enable仅支持0,1"),
        ({"mode": 1, "ping_pong": -1}, ValueError, "未知模式，ping_pong仅支持0,1"),
        ({"mode": 1, "numcycles": -1}, ValueError, "循环次数设置异常，应大于0"),
        ({"mode": 1, "numdelay": -1}, ValueError, "循环延时设置异常，应为非负整数"),
        ({"mode": 1, "startdelay": -1}, ValueError, "启动延时设置异常，应为非负整数"),
        ({"mode": 4, "channel": 4}, ValueError, "通道设置错误，值需为0-3的整型"),  # the channel first
        ({"mode": 1, "sramAdrTrig": -1}, ValueError, "非法sram触发地址"),
        ({"mode": 1, "sramAdrTrig": b"\x01\x02"}, ValueError, "地址bytes长度异常，须为3"),
        ({"mode": 1, "sramAdrTrig": "01020304"}, ValueError, "地址bytes长度异常，须为3"),
        ({"mode": 1, "sramAdrTrig": True}, TypeError, None),
        ({"mode": 1, "sramAdrTrig": 1.0}, TypeError, None),
        ({"mode": 1, "keep_mode": None}, TypeError, None),
        ({"mode": 1, "numcycles": 70000}, ValueError, "值超出范围(0~65535)"),  # refused by the registry
    ])
    def test_refused(self, awg, kwargs, error, text):
        b, peer = awg()
        with pytest.raises(error) as info:
            b.reg(**kwargs)
        if text:
            assert str(info.value) == text
        assert peer.settle(b) == []

    @pytest.mark.parametrize("name", ["mode", "numcycles", "numdelay", "startdelay"])
    def test_type_assertions(self, awg, name):
        b, _ = awg()
        kwargs = {"mode": 1, name: True}
        with pytest.raises(AssertionError) as info:
            b.reg(**kwargs)
        (reason,) = info.value.args
        assert isinstance(reason, TypeError) and str(reason) == name + "仅限使用整型"

    def test_a_failed_command_leaves_nothing_for_the_next(self, awg):
        b, peer = awg()
        with pytest.raises(ValueError):
            b.reg(2, testWord1=7, testWord2=2**33)  # refused after the first test word was written
        assert b.registry.payload == bytearray([0x10]) + bytes(31)
        b.reg(2)
        assert peer.settle(b)[0][1]["test_words"] == [0, 0, 0, 0]

    def test_first_waveform_index_above_the_base_address(self, awg):
        b, _ = awg()
        b.set_firstwave(65)
        with pytest.raises(Exception) as info:
            b.reg(1)
        assert type(info.value).__name__ == "error"  # the packing error of the 3-byte conversion

    @pytest.mark.parametrize("kwargs", [{}, {"sramAdrTrig": 5}])
    def test_replaced_conversion_must_give_three_bytes(self, awg, monkeypatch, kwargs):
        """The trigger fields are read from what the module's uto3bLE gives, which a script may replace."""
        import src.awg.tessik

        b, peer = awg()
        for given, error in (("f2e1d0", TypeError), (b"\x01", ValueError), (b"", ValueError)):
            monkeypatch.setattr(src.awg.tessik, "uto3bLE", lambda value: given)
            with pytest.raises(error):
                b.reg(1, **kwargs)
        monkeypatch.setattr(src.awg.tessik, "uto3bLE", lambda value: bytearray(b"\xd0\xe1\xf2"))
        b.reg(1, **kwargs)
        assert [run["trigger"] for _, run in peer.settle(b)] == [b"\xd0\xe1\xf2"]


@pytest.mark.parametrize("value", [True, 1.0, None])
def test_set_firstwave_takes_exact_integers(awg, value):
    b, _ = awg()
    b.set_firstwave(2)
    with pytest.raises(TypeError, match='"addr"'):
        b.set_firstwave(value)
    assert b._firstwave_index == 2
    b.set_firstwave(0)
    assert b._firstwave_index == 0

