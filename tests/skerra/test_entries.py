import struct

import pytest

from src.skerra.skerra import Skerra


def h(text):
    return bytes.fromhex(text)


# (largest index, encoder call, entry bytes)
ENCODED = [
    (255, lambda t: t.idle(100), "000000 000000 400600"),
    (255, lambda t: t.idle(100, 64), "400000 000000 400600"),
    (255, lambda t: t.idle(100, 64, 127, 5), "400000 7f0000 400600"),
    (255, lambda t: t.idle(1048574), "000000 000000 e0ffff"),
    (255, lambda t: t.end(), "000000 000000 0f0000"),
    (255, lambda t: t.trig(64, 127), "400000 7f0000 020000"),
    (255, lambda t: t.fiber(1, 65535), "000000 000000 f7ff0f"),
    (255, lambda t: t.fiber(0, 1048575), "000000 000000 f3ffff"),
    (255, lambda t: t.cycle(5, 2), "000000 000000 2b0500"),
    (255, lambda t: t.realcycle(5, 2), "000000 000000 2e0500"),
    (2047, lambda t: t.cycle(300, 1), "000000 000000 1b2c01"),
    (2047, lambda t: t.realcycle(2047, 3, 10, 20), "0a0000 140000 3eff07"),
    (2047, lambda t: t.jump(300), "000000 000000 0d2c01"),
    (255, lambda t: t.jump(jumpAddress=7), "000000 000000 0d0700"),
    (255, lambda t: t.jump(7, 64), "400000 000000 0d0700"),
    (255, lambda t: t.idle(5, 2 ** 24 + 64), "400000 000000 500000"),
    (2047, lambda t: t.check(64, 0, 300, 2, 1, 5), "400000 000000 292c29"),
    (255, lambda t: t.check(64, 0, 200, 2, 1, 5), "400000 000000 29c800"),
    (2047, lambda t: t.check(64, 0, 10, 2, 1), "400000 000000 290a00"),
    (255, lambda t: t.nop(63), "3f0000 3f0000 050000"),
    (255, lambda t: t.nop(70000), "701101 701101 050000"),
]


@pytest.mark.parametrize("max_index,call,expected", ENCODED)
def test_encoders_build_nine_byte_entries(make_table, max_index, call, expected):
    entry = call(make_table(max_index))
    assert entry == h(expected.replace(" ", ""))
    assert len(entry) == 9


def test_result_kinds_and_mutability(make_table):
    t = make_table()
    assert type(t.idle(1)) is bytes and type(t.jump(1)) is bytes
    assert type(t.check(0, 0, 0, 0, 0)) is bytearray and type(t.nop(1)) is bytearray
    stored = t.nop(63)
    t.append(stored)
    t[0][3] = 0x40
    assert t.view(0)[3] == 0x40 and t.getSkerraContent()[16 + 3] == 0x40
    with pytest.raises(TypeError):
        t.idle(1)[0] = 1


# (largest index, call, exception, exact message or None)
FAILURES = [
    (255, lambda t: t.idle(0), ValueError, "周期数应为20位无符号数，范围为1至2^20-2"),
    (255, lambda t: t.idle(1048575), ValueError, "周期数应为20位无符号数，范围为1至2^20-2"),
    (255, lambda t: t.fiber(2, 0), ValueError, "channel仅支持0或1"),
    (255, lambda t: t.fiber(0, 1 << 20), ValueError, "data仅支持20位int"),
    (255, lambda t: t.cycle(5, 16), OverflowError, "value too large to convert to unsigned char"),
    (255, lambda t: t.jump(300), AssertionError, "jumpAddress仅支持[0, 255]"),
    (2047, lambda t: t.jump(2048), AssertionError, "jumpAddress仅支持[0, 2047]"),
    (255, lambda t: t.jump(-1), AssertionError, "jumpAddress仅支持[0, 255]"),
    # Loop targets are refused like jump targets: a target beyond the table would be stored
    # where the decoder cannot read it and the loop would go to another entry.
    (255, lambda t: t.cycle(300, 1), AssertionError, "jumpAddress仅支持[0, 255]"),
    (2047, lambda t: t.cycle(2048, 1), AssertionError, "jumpAddress仅支持[0, 2047]"),
    (2047, lambda t: t.realcycle(4095, 0), AssertionError, "jumpAddress仅支持[0, 2047]"),
    (255, lambda t: t.check(64, 0, 256, 0, 0), AssertionError, "jumpAddress仅支持[0, 255]"),
    (255, lambda t: t.check(64, 0, 1, 16, 0), AssertionError, "daisyChain仅支持[0,15]"),
    (255, lambda t: t.check(64, 0, 1, 0, 2), AssertionError, "n仅支持 0, 1"),
    (255, lambda t: t.check(64, 0, 1, 0, 0, 8), AssertionError, "feedback_ID仅支持[0,7]"),
    (255, lambda t: t.check(64, 0, 10, True, 1), TypeError, None),
    (255, lambda t: t.check(None, 0, 10, 0, 1), TypeError, None),
    (255, lambda t: t.nop(True), TypeError, None),
    (255, lambda t: t.nop(16777216), OverflowError, "value too large to convert to unsigned char"),
    (255, lambda t: t.nop(-1), OverflowError, "can't convert negative value to unsigned char"),
    (255, lambda t: t.idle(5, -1), struct.error, None),
    (255, lambda t: t.trig(2 ** 32), struct.error, None),
    (255, lambda t: t.trig(1.5), struct.error, None),
    (255, lambda t: t.cycle(5), TypeError, None),
    (255, lambda t: t.idle(64, n=5), TypeError, None),
]


@pytest.mark.parametrize("max_index,call,exception,message", FAILURES)
def test_encoder_failures(make_table, max_index, call, exception, message):
    with pytest.raises(exception) as info:
        call(make_table(max_index))
    if message is not None:
        assert str(info.value) == message


@pytest.mark.parametrize("call,text", [
    (lambda t: t.idle(True), "请使用int类型表示idle的delay数目，当前类型为<class 'bool'>"),
    (lambda t: t.jump(1.0), "请使用int类型表示jumpAddress，当前类型为<class 'float'>"),
    (lambda t: t.fiber(0, None), None),
])
def test_type_assertions_carry_a_type_error(make_table, call, text):
    with pytest.raises(AssertionError) as info:
        call(make_table())
    (inner,) = info.value.args
    assert isinstance(inner, TypeError)
    if text is not None:
        assert str(inner) == text


@pytest.mark.parametrize("max_index", [255, 2047])
def test_every_instruction_decodes_back(make_table, max_index):
    t = make_table(max_index)
    top = max_index
    cases = [
        (t.idle(1000), "IDLE:1000"),
        (t.check(0, 0, top, 15, 1, 7), f"CHECK ID{7 if top == 2047 else 0} jt{top} n1"),
        (t.trig(), "TRIG"),
        (t.fiber(0, 12345), "FIBER0"),
        (t.fiber(1, 12345), "FIBER1"),
        (t.nop(5), "NOP"),
        (t.cycle(top, 3), f"CYCLE=W@3->{top}"),
        (t.realcycle(top, 2), f"CYCLE=J@2->{top}"),
        (t.jump(top), f"JUMP->{top}"),
        (t.end(), "END"),
    ]
    for entry, text in cases:
        assert Skerra.decode(entry[6:9]) == text


def test_address_setters_copy():
    e = bytes(range(1, 10))
    assert Skerra.setFromAddress(e, 128) == bytes([0x80, 0, 0]) + e[3:]
    assert Skerra.setToAddress(e, 128) == e[:3] + bytes([0x80, 0, 0]) + e[6:]
    assert e == bytes(range(1, 10))
    assert Skerra.setToAddress(e[:8], 1) is None and Skerra.setFromAddress(b"", -1) is None


def test_instruction_decorator_makes_encoders(make_table):
    def beep_word(self, tone):
        """a tone"""
        return [tone, 1, 2]

    class Table(Skerra):
        beep = Skerra.instruction(beep_word)
        short = Skerra.instruction(lambda self: b"\x01\x02")

    assert Table.beep.__name__ == "beep_word" and Table.beep.__doc__ == "a tone" and Table.beep.__wrapped__ is beep_word
    assert Skerra.idle.__name__ == "idle"
    make_table()
    t = Table()
    assert t.beep(9, 64, 65) == h("400000 410000 090102".replace(" ", ""))
    assert t.beep(tone=9) == h("000000 000000 090102".replace(" ", ""))
    # The word replaces bytes 6 to 8 as a slice: a shorter word gives a shorter entry.
    assert t.short(3) == h("030000 000000 0102".replace(" ", ""))


def test_nop_takes_the_address_bytes_its_table_makes(make_table):
    make_table()

    class Table(Skerra):
        def _address(self, address):
            return bytes([address, 0, 0])

    class Short(Skerra):
        def _address(self, address):
            return b"\x01"

    assert Table().nop(7) == h("070000 070000 050000".replace(" ", ""))
    # A shorter field shortens the entry, as slice assignment does: no opcode byte is left to set,
    # and nothing is read past the field's end.
    with pytest.raises(IndexError):
        Short().nop(7)
