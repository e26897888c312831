import logging

import pytest

from src.awg import quillet as quillet_module
from src.awg.quillet import Quillet

DIVIDER_MESSAGE = ("各输出通道的始终频率配置：\n"
                   "当前PLL的VCO频率固定为2500MHz，故输出时钟可配置的频率范围为2500MHz/(1~1045)。")
VCO = 2.5e9


@pytest.fixture
def q(logger):
    return Quillet(logger=logger)


def test_default_command(q):
    cmd = q.quillet(1)
    expected = bytes(5) + b"\x01" + bytes.fromhex("10270000") + b"\xc8" + bytes(26) + bytes.fromhex("0a00") * 5 + bytes(11)
    assert cmd == expected and len(cmd) == 58
    assert q.payload == bytearray(58)


def test_every_field_lands_at_its_offset(q):
    cmd = q.quillet(4, 0x11223344, 0x55, 0x6677, 0x01020304, 0x05060708, 0x090A0B0C, 0x0D, 0x0E, 0x0F, 0x10,
                    0x11121314, 0x15, 0x16, 0x17, 0x18, [VCO / 2, VCO / 3, VCO / 4, VCO / 5, VCO / 6], 1)
    assert cmd.hex() == (
        "0000000000" "04" "44332211" "55" "7766" "04030201" "08070605" "0c0b0a09" "0d0e0f10" "14131211"
        "15161718" "0200" "0300" "0400" "0500" "0600" "01" + "00" * 10)
    assert quillet_module.CLKOUT_DIV_EN == 47 and quillet_module.SYNC_IDELAY == 5


def test_second_command_holds_nothing_of_the_first(q):
    q.quillet(2, cnt=1, idelay_width=2, odelay=9, freq_Hz=[VCO] * 5, clkout_div_en=1)
    assert q.quillet(1) == Quillet(logger=q.logger).quillet(1)


@pytest.mark.parametrize("kwargs,offset,expected", [
    ({"idelay_download": 65535}, 11, "ffff"),
    ({"idelay_download": -1}, 11, "ffff"),
    ({"cnt": -1}, 6, "ffffffff"),
    ({"cnt": b"\x01\x02\x03\x04"}, 6, "01020304"),     # bytes are written in the order given
    ({"delay": "0a0b0c0d"}, 29, "0a0b0c0d"),           # so is hex text
    ({"sync_idelay": 3}, 5, "03"),                     # any byte is accepted as the check mode
])
def test_values_the_setters_accept(q, kwargs, offset, expected):
    kwargs.setdefault("sync_idelay", 1)
    cmd = q.quillet(**kwargs)
    assert cmd[offset:offset + len(expected) // 2].hex() == expected


@pytest.mark.parametrize("freq,divider", [
    (2.5e9, 1), (250e6, 10), (VCO / 1045, 1045), (VCO / 1045 * 1.0000001, 1044), (VCO / 3.5, 3), (1_250_000_000, 2),
])
def test_clock_divider_truncates(q, freq, divider):
    cmd = q.quillet(1, freq_Hz=(250e6, 250e6, 250e6, 250e6, freq))
    assert int.from_bytes(cmd[45:47], "little") == divider


@pytest.mark.parametrize("kwargs,error,message", [
    ({"freq_Hz": [VCO / 1046] * 5}, ValueError, DIVIDER_MESSAGE),
    ({"freq_Hz": [250e6] * 4 + [3e9]}, ValueError, DIVIDER_MESSAGE),
    ({"freq_Hz": [-250e6] * 5}, ValueError, DIVIDER_MESSAGE),
    ({"freq_Hz": [250e6] * 4}, ValueError, None),
    ({"freq_Hz": [250e6] * 6}, ValueError, None),
    ({"freq_Hz": [250e6] * 5 + [3e9]}, ValueError, DIVIDER_MESSAGE),  # a sixth item is still converted
    ({"freq_Hz": [0] * 5}, ZeroDivisionError, None),
    ({"freq_Hz": ["250e6"] * 5}, TypeError, None),
    ({"freq_Hz": 250e6}, TypeError, None),
    ({"sync_idelay": 256}, AssertionError, "值超出范围(0~255)"),
    ({"cnt": 2**32}, ValueError, "值超出范围"),
    ({"idelay_download": 65536}, ValueError, "值超出范围(0~65535)"),
    ({"odelay": True}, TypeError, "值类型异常，仅支持int或者bytes"),
    ({"delay": 1.0}, TypeError, "值类型异常，仅支持int或者bytes"),
    ({"clkout_div_en": None}, TypeError, "值类型异常，仅支持int或者bytes"),
])
def test_refused_command_leaves_payload_as_it_was(q, prefill, kwargs, error, message):
    before = prefill(q)
    kept = q.payload
    kwargs.setdefault("sync_idelay", 1)
    with pytest.raises(error) as info:
        q.quillet(**kwargs)
    if message is not None:
        assert str(info.value) == message
    assert q.payload is kept and bytes(q.payload) == before


def test_parameters_by_position_and_limit(q):
    assert q.quillet(1, 10000, 200) == q.quillet(sync_idelay=1)
    with pytest.raises(TypeError):
        q.quillet()
    with pytest.raises(TypeError):
        q.quillet(*([0] * 16), [250e6] * 5, 0, 0)  # 19 arguments


def reply_with(**fields):
    reply = bytearray(113)
    for offset, data in fields.values():
        reply[offset:offset + len(data)] = data
    return bytes(reply)


def rows_of(table):
    return {row[1]: (row[0], row[2]) for row in table.rows}


def test_reply_table_layout(q):
    table = q.phasePulse(bytes(113))
    assert table.field_names == ["字节", "字段", "字段值"]
    assert len(table.rows) == 46 and all(row[2] == 0 for row in table.rows)
    names = [row[1] for row in table.rows]
    assert names[:3] == ["ODELAY1", "ODELAY2", "ODELAY3"] and names[20:27] == [f"DELAY{i}" for i in range(1, 8)]
    assert names[-6:] == ["START_UP", "START_END", "BUILD", "SYNC_FAIL", "FAIL_TIME", "CNT_VALUE_OUT"]
    rows = rows_of(table)
    assert rows["ODELAY1"][0] == "D(0)" and rows["DELAY1"][0] == "D(20-24)" and rows["DELAY6"][0] == "D(40-44)"
    assert rows["DELAY7"][0] == "D(57-61)" and rows["DELAY20"][0] == "D(109-113)"
    assert rows["START_UP"][0] == "D(44-45)" and rows["BUILD"][0] == "D(51)"


def test_reply_values(q):
    reply = reply_with(od=(19, b"\x07"), d1=(20, b"\x01\x00\x00\x00"), d6=(40, b"\x00\x00\x00\x80"),
                       start=(44, b"\x03"), end=(46, b"\x04"), build=(51, b"\x05"), fail=(52, b"\x06"),
                       time=(53, b"\x08"), cnt=(55, b"\x09"), d20=(109, b"\xff" * 4))
    rows = rows_of(q.phasePulse(reply))
    assert rows["ODELAY20"][1] == 7 and rows["DELAY1"][1] == 1 and rows["DELAY6"][1] == 2**31
    assert rows["DELAY20"][1] == 4294967295
    assert [rows[n][1] for n in ("START_UP", "START_END", "BUILD", "SYNC_FAIL", "FAIL_TIME", "CNT_VALUE_OUT")] == [
        3, 4, 5, 6, 8, 9]


def test_reply_bytes_not_shown(q):
    base = reply_with(d1=(20, b"\x01\x00\x00\x00"))
    noisy = bytearray(base)
    for offset in (45, 47, 48, 49, 50, 54, 56):
        noisy[offset] = 0xEE
    assert q.phasePulse(bytes(noisy)).rows == q.phasePulse(base).rows
    assert q.phasePulse(bytearray(base)).rows == q.phasePulse(base).rows


@pytest.mark.parametrize("length", [70, 112, 114, 0])
def test_reply_of_wrong_length(q, caplog, length):
    with caplog.at_level(logging.WARNING, logger=q.logger.name):
        text = q.phasePulse(bytes(length))
    assert text == f"readback返回包数据帧长度异常：{length},应为113"
    assert [r.getMessage() for r in caplog.records] == [text]
