"""The AWG register and parameter command modules: builders of exact byte strings, reply parsers."""
import pytest

from src.awg import parameter as P
from src.awg import registry as R
from src.infrastructure.generator import Generator


def test_run_command_builder(logger):
    r = R.Registry(logger=logger)
    assert isinstance(r, Generator) and r.logger is logger
    r.setField(R.CHANNEL, 3)
    r.setDoubleBytes(R.NUM_CYCLES, 0x0102)
    r.setWord(R.TEST_WORD_4, "0a0b0c0d")
    payload = r.getPayload()
    assert type(payload) is bytes and len(payload) == 32
    assert payload[:5] == bytes([0x10, 3, 0, 0x02, 0x01]) and payload[28:] == bytes.fromhex("0a0b0c0d")
    assert r.getPayload() == bytes([0x10]) + bytes(31)  # cleared, the tag kept


@pytest.mark.parametrize("build,length,head", [
    (lambda: R.Registry.reset(5), 8, [0x11, 5]),
    (lambda: R.Registry.idelay(1, 10000, 200, 300, 7), 20, [0x12, 1, 0x10, 0x27, 0, 0, 200, 0x2C, 1, 7]),
    (lambda: R.Registry.udp_ip_payload([192, 168, 1, 10]), 12, [0x15, 192, 168, 1, 10]),
    (lambda: R.Registry.adelay_load([1, 2, 3, 4]), 11, [0x13, 1, 2, 3, 4]),
    (lambda: R.Registry.adelay(), 9, [0x14]),
    (lambda: P.Parameter.readback(2), 10, [0x21, 2]),
])
def test_whole_commands(build, length, head):
    payload = build()
    assert type(payload) is bytes and len(payload) == length and list(payload[:len(head)]) == head


@pytest.mark.parametrize("build,error", [
    (lambda: R.Registry.reset(256), Exception),
    (lambda: R.Registry.udp_ip_payload([1, 2, 3]), ValueError),
    (lambda: R.Registry.adelay_load([1, 2, 3, 300]), ValueError),
])
def test_values_that_do_not_fit(build, error):
    with pytest.raises(error):
        build()


def test_readback_reply():
    reply = bytearray(72)
    reply[0:2] = bytes([7, 8])
    reply[2:6] = bytes([192, 0, 2, 21])
    reply[6:12] = bytes.fromhex("001122aabbcc")
    reply[12:16] = (1234).to_bytes(4, "little")
    reply[23] = 0b101
    reply[38:42] = bytes([1, 2, 3, 4])
    reply[70:72] = (9).to_bytes(2, "little")
    fields = R.Registry.parseReadBack(bytes(reply))
    assert (fields["version"], fields["channels"], fields["ip"], fields["mac"], fields["trigger_count"],
            fields["running"], fields["adelay"], fields["sequence"]) == (
        7, 8, "192.0.2.21", "00:11:22:aa:bb:cc", 1234, [0, 2], [4, 3, 2, 1], 9)
    assert "sequence" not in R.Registry.parseReadBack(bytes(reply[:70]))
    with pytest.raises(ValueError):
        R.Registry.parseReadBack(bytes(71))


def test_overflow_report():
    report = bytearray(50)
    report[2] = 0b100
    report[16:20] = (5).to_bytes(4, "little")
    assert R.Registry.parseOverFlow(bytes(report)) == ["通道2：输出溢出，溢出采样点数5"]
    assert R.Registry.parseOverFlow(bytes(50)) == [] and R.Registry.parseOverFlow(None) == []


def test_parameter_command(logger):
    p = P.Parameter(logger=logger)
    p.setValue(P.OFFSET, -2, 3, 2)
    assert p.getPayload() == bytes([0x20, 3, 2, 0, 2, 0, 0, 0, 0xFE, 0xFF]) + bytes(6)
    p.setValue(P.OUTPUT_FREQ, 2 ** 40, 0, 8)
    with pytest.raises(ValueError):
        p.setValue(P.AMPLITUDE, 70000, 1, 2)  # refused whole: the command stays as it was
    assert p.getPayload()[8:] == (2 ** 40).to_bytes(8, "little")
    with pytest.raises(ValueError):
        p.setValue(P.AMPLITUDE, 1, 0, 3)
    assert P.Parameter.decodeOptName(P.DDS_FREQ) == "0x0004(DDS_FREQ)"
    assert len({P.AMPLITUDE, P.OFFSET, P.DDS_FREQ, P.DDS_PHASE, P.RESET_TRIGGER, P.OUTPUT_FREQ}) == 6


def test_package_provides_the_parameter_module():
    import src.awg

    assert src.awg.parameter is P
