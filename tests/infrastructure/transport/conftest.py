import collections
import logging
import os
import stat
import sys

import pytest

from src.infrastructure import netif

TESTS = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
NATIVE = os.path.join(TESTS, "native")
if NATIVE not in sys.path:
    sys.path.insert(0, NATIVE)

Addr = collections.namedtuple("Addr", "family address netmask broadcast ptp")


def addrs(*texts):
    """Address records of one interface, in order (only the address text is read)."""
    return [Addr(0, t, None, None, None) for t in texts]


@pytest.fixture
def interfaces(monkeypatch):
    """Replaces the system's interface list: call with a mapping of name -> address texts."""
    def install(table):
        monkeypatch.setattr(netif, "net_if_addrs", lambda: {name: addrs(*texts) for name, texts in table.items()})
    return install


@pytest.fixture
def system(monkeypatch):
    """Pretends the running system is another one (platform.system())."""
    import platform

    def pretend(name):
        monkeypatch.setattr(platform, "system", lambda: name)
    return pretend


@pytest.fixture
def commands(tmp_path, monkeypatch):
    """Puts small shell scripts on PATH in place of system commands: commands(name=script_body).
    The PATH holds only them and the basic tools the scripts use, so absent commands are absent."""
    bin_dir = tmp_path / "bin"
    bin_dir.mkdir()
    for tool in ("cat", "printf", "echo", "grep", "sh"):
        for where in ("/usr/bin", "/bin"):
            if os.path.exists(os.path.join(where, tool)):
                os.symlink(os.path.join(where, tool), bin_dir / tool)
                break
    monkeypatch.setenv("PATH", str(bin_dir))

    def install(**scripts):
        for name, body in scripts.items():
            path = bin_dir / name
            path.write_text("#!/bin/sh\n" + body + "\n")
            path.chmod(path.stat().st_mode | stat.S_IEXEC)
        return bin_dir
    return install


class FactoryCalls(list):
    """Keyword sets of the calls a patched logger factory received."""


@pytest.fixture
def factory(monkeypatch):
    """Replaces getLogger on a module: factory(module) -> the list of the calls' keywords."""
    def patch(module):
        calls = FactoryCalls()

        def getLogger(**keywords):
            calls.append(keywords)
            return True, logging.getLogger("tests.transport." + str(keywords.get("name")))
        monkeypatch.setattr(module, "getLogger", getLogger)
        return calls
    return patch


class RecordingLogger:
    """A logger that keeps (level, message) pairs; transports only call its level methods."""

    def __init__(self):
        self.lines = []

    def _log(self, level, message, *args):
        self.lines.append((level, message % args if args else message))

    def debug(self, message, *args):
        self._log("debug", message, *args)

    def info(self, message, *args):
        self._log("info", message, *args)

    def warning(self, message, *args):
        self._log("warning", message, *args)

    def error(self, message, *args):
        self._log("error", message, *args)

    def at(self, level):
        return [message for lvl, message in self.lines if lvl == level]


@pytest.fixture
def log():
    return RecordingLogger()


@pytest.fixture
def board():
    """A fake UDP board on its own loopback address, stopped after the test."""
    from tests.peers.udp_board import UdpBoard

    with UdpBoard() as b:
        yield b
