import logging
import struct
import sys
import os

import numpy as np
import pytest

from leakcheck import assert_no_leaks_at_exit
from src.infrastructure import generator as generator_module
from src.infrastructure.generator import Generator

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(__file__)), "native"))


def payload_after(pkt_len, setter, *args):
    g = Generator(pkt_len)
    getattr(g, setter)(*args)
    return g.getPayload().hex()


def test_reset_cycle():
    g = Generator(4)
    assert g.getPayload() == bytes(4) and g.getPayload() == bytes(4)
    g.setField(1, 7)
    kept = g.payload
    assert g.getPayload() == bytes.fromhex("00070000")
    assert g.getPayload() == bytes(4)
    assert kept == bytearray(b"\x00\x07\x00\x00") and g.payload is not kept  # replaced, not zeroed


@pytest.mark.parametrize("pkt_len,setter,args,expected", [
    (8, "setWord", (2, 258), "0000020100000000"),
    (8, "setWord", (2, 258, "big"), "0000000001020000"),
    (8, "setWord", (2, 258, "Little"), "0000000001020000"),
    (8, "setWord", (2, 258, None), "0000000001020000"),
    (2, "setDoubleBytes", (0, b"\x12\x34"), "1234"),
    (2, "setDoubleBytes", (0, b"\x12\x34", "big"), "3412"),
    (3, "setThreeBytes", (0, "0a0b0c"), "0a0b0c"),
    (3, "setThreeBytes", (0, "0A 0B 0C"), "0a0b0c"),
    (2, "setDoubleBytes", (0, 65535), "ffff"),
    (2, "setDoubleBytes", (0, -32768), "0080"),
    (3, "setThreeBytes", (0, -2**23 - 1), "ffff7f"),
    (3, "setThreeBytes", (0, -16777215), "010000"),
    (3, "setThreeBytes", (0, -8388608), "000080"),
    (4, "setWord", (0, -2147483648), "00000080"),
    (4, "setWord", (0, 4294967295), "ffffffff"),
    (8, "setLongLong", (0, 2**48), "0000000000000100"),
    (1, "setField", (0, 255), "ff"),
    (1, "setField", (0, b"\x7f"), "7f"),
    (5, "setWord", (1, 1), "0001000000"),  # key == pkt_len - N
])
def test_setters_write(pkt_len, setter, args, expected):
    assert payload_after(pkt_len, setter, *args) == expected


@pytest.mark.parametrize("pkt_len,setter,args,error,message", [
    (3, "setThreeBytes", (0, "0a0b0c0d"), AssertionError, "值长度异常，仅限三个字节"),
    (3, "setThreeBytes", (0, "0a0b0"), ValueError, None),
    (2, "setDoubleBytes", (0, 65536), ValueError, "值超出范围(0~65535)"),
    (2, "setDoubleBytes", (0, -2**15 - 1), ValueError, "值超出范围(0~65535)"),
    (3, "setThreeBytes", (0, 16777216), ValueError, "值超出范围"),
    (3, "setThreeBytes", (0, -16777216), ValueError, "值超出范围"),
    (4, "setWord", (0, -2**31 - 1), struct.error, None),
    (4, "setWord", (0, 4294967296), ValueError, "值超出范围"),
    (4, "setWord", (0, -4294967296), ValueError, "值超出范围"),
    (8, "setLongLong", (0, 2**48 + 1), ValueError, "值超出范围"),
    (8, "setLongLong", (0, -1), ValueError, "值超出范围"),
    (8, "setLongLong", (0, 2**80), ValueError, "值超出范围"),
    (1, "setField", (0, 256), AssertionError, "值超出范围(0~255)"),
    (1, "setField", (0, -1), AssertionError, "值超出范围(0~255)"),
    (1, "setField", (0, b"ab"), AssertionError, "值长度异常，仅限一个字节"),
    (8, "setLongLong", (0, b"abc"), AssertionError, "值长度异常，仅限8个字节"),
    (4, "setWord", (0, b"ab"), AssertionError, None),
    (4, "setWord", (0, "abcd"), AssertionError, None),
    (5, "setWord", (2, 1), AssertionError, "字段超出范围"),
    (5, "setWord", (-1, 1), AssertionError, "字段超出范围"),
    (2, "setWord", (0, 1), AssertionError, "字段超出范围"),
])
def test_setter_errors_leave_payload(pkt_len, setter, args, error, message):
    g = Generator(pkt_len)
    g.payload[:] = b"\x5a" * pkt_len
    before = g.payload
    with pytest.raises(error) as info:
        getattr(g, setter)(*args)
    if message:
        assert str(info.value) == message
    assert g.payload is before and g.payload == b"\x5a" * pkt_len


@pytest.mark.parametrize("value", [True, np.int64(1), 1.0, bytearray(b"\x01"), [1], memoryview(b"\x01"), None])
@pytest.mark.parametrize("setter", ["setField", "setDoubleBytes", "setThreeBytes", "setWord", "setLongLong"])
def test_value_kind_refused(setter, value):
    g = Generator(8)
    with pytest.raises(TypeError, match="值类型异常，仅支持int或者bytes"):
        getattr(g, setter)(0, value)


def test_offset_tested_before_value():
    with pytest.raises(AssertionError, match="字段超出范围"):
        Generator(2).setWord(0, object())


@pytest.mark.parametrize("pkt_len,setter,args", [
    (-2**63, "setField", (0, 1)), (-2**63 + 1, "setLongLong", (0, 1, "little")), (-1, "setWord", (0, 1, "little")),
    (2**63 - 1, "setField", (2**63 - 1, 1)), (2**63 - 1, "setWord", (2**63 - 4, 1, "little")),
])
def test_offset_test_holds_at_the_ends_of_the_length_range(pkt_len, setter, args):
    g = Generator(8)
    g.pkt_len = pkt_len  # a script may set any length after the payload is made
    with pytest.raises((AssertionError, IndexError)):
        getattr(g, setter)(*args)
    assert g.payload == bytearray(8)


def test_payload_is_plain_bytearray_writable_by_others():
    g = Generator(6)
    assert type(g.payload) is bytearray
    g.payload[0] = 1
    g.payload[2:4] = b"\x02\x03"
    g.setField(5, 9)
    assert g.getPayload() == bytes([1, 0, 2, 3, 0, 9])
    g.pkt_len = 3  # read at every reset
    g.clear()
    assert g.payload == bytearray(3)


def test_negative_length_fails_when_payload_is_made():
    with pytest.raises(ValueError):
        Generator(-1)


def test_logger_option_is_used_unchanged(monkeypatch):
    calls = []
    monkeypatch.setattr(generator_module, "getLogger", lambda **kw: calls.append(kw))
    marker = object()
    assert Generator(2, logger=marker).logger is marker and calls == []


def test_logger_factory_keywords(monkeypatch):
    seen = {}
    real = logging.getLogger("t-generator")

    def factory(**kw):
        seen.update(kw)
        return True, real

    monkeypatch.setattr(generator_module, "getLogger", factory)
    g = Generator(2, log_level="INFO", extra=1)
    assert g.logger is real
    assert seen == {"name": "Registry_Generator", "kwargs": {"log_level": "INFO", "extra": 1}}


def test_logger_pair_not_created(monkeypatch):
    with_handlers = logging.getLogger("t-generator-handlers")
    with_handlers.addHandler(logging.NullHandler())
    messages = []
    monkeypatch.setattr(with_handlers, "warning", messages.append)
    monkeypatch.setattr(generator_module, "getLogger", lambda **kw: (False, with_handlers))
    Generator(2)
    assert messages == ["Logger for registry already exists"]

    bare = logging.getLogger("t-generator-bare")
    monkeypatch.setattr(generator_module, "getLogger", lambda **kw: (False, bare))
    with pytest.raises(ValueError, match="Problem creating logger for registry"):
        Generator(2)

    monkeypatch.setattr(generator_module, "getLogger", lambda **kw: (True,))
    with pytest.raises(ValueError):
        Generator(2)


def test_subclass_clear_runs_through_the_object():
    class Counting(Generator):
        cleared = 0

        def clear(self):
            Counting.cleared += 1
            Generator.clear(self)

    g = Counting(2)
    g.extra = "dynamic attributes work"
    g.getPayload()
    assert Counting.cleared == 1


class TestBuilderInAnotherModule:
    """A builder derived from Generator in C++ in a second extension module."""

    def test_is_a_generator_with_inherited_setters(self):
        import derived_builder

        r = derived_builder.RegisterPacket()
        assert isinstance(r, Generator) and r.pkt_len == 12
        r.setField(11, 0xEE)
        assert r.build(1, 258, 5, 7) == bytes.fromhex("01 0102 05000000 070000 00 ee")

    def test_failed_operation_leaves_payload_as_found(self):
        import derived_builder

        r = derived_builder.RegisterPacket()
        r.setField(0, 9)
        before = r.payload
        with pytest.raises(ValueError, match="值超出范围"):
            r.build(1, 2, 3, 2**25)
        assert r.payload is before and r.payload == bytearray([9] + [0] * 11)


def test_reference_cycles_through_builders_are_freed():
    """A builder (or entry list) in a reference cycle is collected, not leaked at exit."""
    assert_no_leaks_at_exit(
        "import gc, sys\n"
        "sys.path.insert(0, 'tests/native')\n"
        "from src.infrastructure.generator import Generator\n"
        "from src.skerra.list import Node, SingleLinkList\n"
        "import derived_builder\n"
        "g = Generator(4, logger=None); g.logger = g\n"
        "d = derived_builder.RegisterPacket(logger=None); d.logger = d\n"
        "l = SingleLinkList(); l.append(l)\n"
        "n = Node(None); n.next = n\n"
        "del g, d, l, n\n"
        "gc.collect()\n"
    )
