"""Lunder, the base of the frame transports: construction, base operations, scope, derivation."""
import abc
import logging

import pytest

from leakcheck import assert_no_leaks_at_exit
from src.infrastructure import lunder
from src.infrastructure.lunder import Lunder

BOARD = bytes.fromhex("001122334455")


@pytest.fixture
def eth(interfaces):
    interfaces({"eth0": ["192.0.2.1", "0a:1b:2c:3d:4e:5f"], "ip-only": ["192.0.2.9"]})
    return "eth0"


@pytest.fixture
def calls(factory):
    return factory(lunder)


class TestConstruction:
    def test_defaults(self, eth, calls):
        t = Lunder(BOARD, eth)
        assert (t.dst, t.netif, t.src) == (BOARD, "eth0", bytes.fromhex("0a1b2c3d4e5f"))
        assert t.transparency is False and t.timeout == 3
        assert calls == [{"name": "Lunder", "log_level": "INFO"}]
        assert t.logger is logging.getLogger("tests.transport.Lunder")

    def test_options(self, eth, calls):
        given = logging.getLogger("given")
        t = Lunder(dst="any value", netif=eth, logger=given, log_level="DEBUG", timeout=None, other=1)
        assert t.logger is given and t.timeout is None and t.dst == "any value" and calls == []
        Lunder(BOARD, eth, logger=None, log_level="ERROR", timeout=0.5)
        assert calls == [{"name": "Lunder", "log_level": "ERROR"}]

    @pytest.mark.parametrize("name", ["eth1", "ETH0", "ip-only", None])
    def test_interface_without_mac(self, eth, calls, name):
        with pytest.raises(ValueError, match="网络设备状态异常"):
            Lunder(BOARD, name)
        assert calls == []

    def test_unknown_system_reaches_the_caller(self, eth, system):
        system("Plan9")
        with pytest.raises(SystemError, match="未知系统类型"):
            Lunder(BOARD, eth)


def test_base_operations_do_nothing_on_class_and_object(eth):
    t = Lunder(BOARD, eth)
    for owner in (Lunder, t):
        assert owner.send(b"abc", 1, total=2) is None
        assert owner.recv_by_type(70) is None and owner.recv_by_type(70, timeout=1) is None
        assert owner.recv_batch_by_type(70, 3) is None and owner.recv_batch_by_type(70, 3, 1) is None


def test_scope_open_close(eth):
    t = Lunder(BOARD, eth)
    with pytest.raises(RuntimeError):
        with t as entered:
            assert entered is t
            raise RuntimeError("goes on")
    assert t.open() is None and t.close() is None
    t.transparency = True
    t.note = "dynamic"
    assert t.send(b"still usable") is None


def test_python_subclass_dispatch(eth, calls):
    seen = []

    class Scoped(Lunder):
        def __enter__(self):
            seen.append("enter")
            return self

        def __exit__(self, *exc):
            seen.append(exc)
            return True

    t = Scoped(BOARD, eth)
    assert t.open() is None and t.close() is None
    assert seen == ["enter", (None, None, None)]
    assert calls[-1]["name"] == "Scoped"
    assert isinstance(t, abc.ABC) and issubclass(Scoped, abc.ABC)


class TestDerivedInAnotherModule:
    """A transport derived from Lunder in C++, in a second extension module."""

    @pytest.fixture
    def loop(self, eth):
        import derived_transport
        return derived_transport.LoopTransport(BOARD, eth, timeout=7)

    def test_is_a_lunder_with_base_attributes(self, loop):
        assert isinstance(loop, Lunder) and isinstance(loop, abc.ABC)
        assert (loop.dst, loop.src, loop.timeout, loop.transparency) == (BOARD, bytes.fromhex("0a1b2c3d4e5f"), 7, False)
        assert loop.logger.name.endswith("LoopTransport")

    def test_own_operations_read_base_attributes(self, loop):
        loop.send(b"abc")
        loop.transparency = True          # set by a script at any time; read by C++ at the next send
        loop.send(b"de")
        frames = loop.frames()
        assert frames[0] == BOARD + bytes.fromhex("0a1b2c3d4e5f") + b"\x00\x03abc"
        assert frames[1].startswith(b"RELAY")
        assert loop.recv_by_type(3) == b"abc" and loop.recv_by_type(3) is None

    def test_open_close_reach_the_derived_scope(self, loop):
        assert loop.open() is None and loop.entered
        assert loop.close() is None and loop.exited
        assert Lunder.send(b"x") is None  # the base stays a no-op

    def test_base_constructor_runs_first(self, eth):
        import derived_transport
        with pytest.raises(ValueError, match="网络设备状态异常"):
            derived_transport.LoopTransport(BOARD, "eth9")


def test_reference_cycles_through_transports_are_freed():
    assert_no_leaks_at_exit(
        "import gc, sys\n"
        "sys.path.insert(0, 'tests/native')\n"
        "from src.infrastructure import lunder, netif\n"
        "import derived_transport\n"
        "netif.net_if_addrs = lambda: {'eth0': [(0, '02:00:00:00:00:01')]}\n"
        "a = lunder.Lunder(b'', 'eth0'); a.logger = a\n"
        "b = derived_transport.LoopTransport(b'', 'eth0'); b.cycle = b\n"
        "del a, b\n"
        "gc.collect()\n"
    )
