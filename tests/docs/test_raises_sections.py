"""What the "Raises:" sections promise is what the code raises.

A "Raises:" entry names a class and the conditions it is raised for, separated by semicolons; what
follows the conditions as sentences of their own ("Nothing is sent.") says what the call leaves
behind. Each row names a method, a class, words of one documented condition and a call that makes that
condition happen. The test finds the condition among those documented for that class, so a docstring
that moves a condition to another class fails here, and then makes the call and compares the class
raised with it. Every documented condition has its row (or a reason in UNROWED). The methods are those a script meets first:
the compiler, the SRAM image, the boards' run, download and acquisition methods and the DC-bias
setters, on fake boards on loopback where a board is needed."""
import importlib
import json
import logging
import math
import re
import socket
import threading
from concurrent.futures import Executor
from dataclasses import dataclass
from typing import Callable

import numpy as np
import pytest

from src import balmor as balmor_module
from src import brevant as brevant_module
from src import corvell as corvell_module
from src import nestrum as nestrum_module
from src import ostrand as ostrand_module
from src.adc.prennik import Prennik
from src.awg.tessik import Tessik
from src.balmor import Balmor
from src.brevant import Brevant
from src.corvell import Corvell
from src.infrastructure import config
from src.nestrum import Nestrum
from src.ostrand import Ostrand
from src.sardiq import Sardiq
from src.skerra.compiler import Compiler, CycleCounters
from src.sram.sram import Sram
from src.vade.dunbrel import Dunbrel
from src.vade.fennaro import Fennaro
from src.vade.fennix import Fennix
from src.vade.grenlow import Grenlow
from src.wave.sevrin import Sevrin
from src.wave.waver import Waver

OWNERS = {cls.__name__: cls for cls in (
    Compiler, CycleCounters, Sram, Tessik, Balmor, Brevant, Prennik, Corvell, Fennix, Fennaro, Dunbrel,
    Grenlow, Ostrand, Nestrum, Sardiq)}
OWNERS["config"] = config

ENTRY = re.compile(r"^([A-Za-z_][\w.]*(?:, [A-Za-z_][\w.]*)*): (.*)$")


def raises_section(doc):
    """{class name: the condition documented for it} of a docstring's "Raises:" section; an entry
    naming several classes ("ValueError, TypeError: ...") gives each the same condition."""
    lines = doc.splitlines()
    start = next(i for i, line in enumerate(lines) if line.strip() == "Raises:")
    indent = len(lines[start]) - len(lines[start].lstrip())
    section, names = {}, []
    for line in lines[start + 1:]:
        depth = len(line) - len(line.lstrip())
        if not line.strip() or depth <= indent:
            break
        entry = ENTRY.match(line.strip()) if depth == indent + 4 else None
        if entry:
            names = entry.group(1).split(", ")
            for name in names:
                section[name] = entry.group(2)
        else:  # a continuation line of the entry above
            for name in names:
                section[name] += " " + line.strip()
    return section


def conditions(text):
    """The conditions of one "Raises:" entry: its text up to the first sentence that follows them,
    cut at the semicolons; quotes and brackets are read as one piece."""
    pieces, piece, depth, quoted = [], "", 0, False
    for i, ch in enumerate(text):
        quoted = quoted != (ch == '"')
        if not quoted:
            depth += (ch in "([") - (ch in ")]")
        top = depth == 0 and not quoted
        if top and ch == "." and (i + 1 == len(text) or text[i + 1:i + 3].strip()[:1].isupper()):
            break  # the end of the conditions; remarks follow
        if top and ch == ";":
            pieces.append(piece)
            piece = ""
        else:
            piece += ch
    pieces.append(piece)
    return [piece.strip() for piece in pieces if piece.strip()]


def documented(owner):
    cls, name = owner.split(".")
    return raises_section(getattr(OWNERS[cls], name).__doc__)


@dataclass
class Case:
    owner: str        # "Class.method" whose docstring documents the case
    raised: str       # the class named there, as it is written
    condition: str    # words of the condition documented for that class
    call: Callable    # call(bench): makes the case happen
    exact: bool = True  # False where the docstring names a base class (OSError for the errno classes)

    def __str__(self):
        return f"{self.owner}-{self.raised}-{self.condition}"


def misconfigured(b, make, cls):
    """`cls` made for the board of a working configuration (made by `make`) whose generation's text
    is then misspelt."""
    make(b)
    b.config.configure(version="V5")
    return cls("B")


class Bench:
    """Boards on fake peers on loopback, each configured as the board named by its kind, closed after
    the test; an SRAM image and a few files in the test's folder."""

    def __init__(self, config, tmp_path, monkeypatch):
        self.config, self.tmp_path, self.monkeypatch = config, tmp_path, monkeypatch
        self._made = []

    def _configure(self, version, peer, channels=None, **settings):
        from tests.peers.hosts import free_local_port

        board = {"socket_type": "kavrel", "ip": peer.address, "port": free_local_port(),
                 "mac": "00:11:22:33:44:55", "netif_ip": "127.0.0.1", "samplerate": 0, "period": 4.0,
                 "channels": channels, **settings}
        self.config.configure({"version": version, "netif_ip": "127.0.0.1", "netif": "lo",
                               "boards": {"B": board}})

    def _keep(self, thing):
        self._made.append(thing)
        return thing

    def _awg_peer(self, version, channels):
        from tests.peers.awg_board import AwgBoard, UdpAwgBoard

        readback_length = 70 if version == "v3" else 72
        peer = self._keep(UdpAwgBoard(AwgBoard(version=version, readback_length=readback_length, channels=channels)))
        self._configure(version, peer, channels)
        return peer

    def tessik(self, version="v3", channels=4):
        self._awg_peer(version, channels)
        return self._keep(Tessik("B"))

    def balmor(self, version="v3", channels=4):
        self._awg_peer(version, channels)
        facade = Balmor("B")
        self._keep(facade.handle)
        return facade

    def failing(self, board):
        """The board's transport breaks on every send from now on."""
        board._sock = Broken(board._sock)
        return board

    def brevant(self, connect=True):
        facade = Brevant()
        if connect:
            self._awg_peer("v3", 4)
            facade.connect("B")
            self._keep(facade.handle)
        return facade

    def prennik(self, version="v3", drop=None, configured=None, **options):
        """An ADC board whose fake board sends no results, or, with `drop`, all results but the
        datagrams numbered there; `configured` changes the board's configuration."""
        from tests.peers.adc_board import AdcBoard, UdpAdcBoard

        peer = self._keep(UdpAdcBoard(AdcBoard(version=version, readback_length=72)))
        peer.board.acquire = drop is not None
        peer.udp.faults.drop = set(drop or ())
        self._configure(version, peer, **(configured or {}))
        return self._keep(Prennik("B", **options))

    def corvell(self, version="v5", configured=None):
        from tests.peers.adc_board import AdcBoard, UdpAdcBoard

        peer = self._keep(UdpAdcBoard(AdcBoard(version=version, readback_length=72)))
        peer.board.acquire = False
        peer.board.mute.add("readback")
        self._configure(version, peer, **(configured or {}))
        facade = Corvell("B")
        facade._peer = peer
        self._made.append(facade.handle.executor)
        self._keep(facade.handle)
        return facade

    def _vade_peer(self, version):
        from tests.peers.vade_board import UdpVadeBoard, VadeBoard

        peer = self._keep(UdpVadeBoard(VadeBoard()))
        peer.board.mute = True
        self._configure(version, peer)
        return peer

    def dunbrel(self):
        self._vade_peer("v3")
        return self._keep(Dunbrel("B"))

    def grenlow(self):
        self._vade_peer("v6")
        return self._keep(Grenlow("B"))

    def ostrand(self, version="v3"):
        self._vade_peer(version)
        facade = Ostrand("B")
        self._keep(facade.handle)
        return facade

    def nestrum(self):
        self._vade_peer("v3")
        facade = Nestrum("B")
        self._keep(facade.handle)
        return facade

    def no_logger(self, module):
        """The facade module's logger factory makes no logger, and the one it answers has no handlers."""
        bare = logging.getLogger("tests.docs.no-handlers")
        bare.handlers[:] = []
        self.monkeypatch.setattr(module, "getLogger", lambda **keywords: (False, bare))

    def sram(self):
        image = Sram()
        image.addWave(Sevrin(np.full(64, 0.5), "a"), 1)
        return image

    def compiler(self):
        return Compiler(self.sram())

    def compiled(self):
        compiler = self.compiler()
        compiler.compile({"a": {"type": "wave", "waveType": "a"}})
        return compiler

    def file(self, name, text):
        path = self.tmp_path / name
        path.write_text(text)
        return str(path)

    def sram_files(self, change=None):
        """An SRAM file pair of the test's image; `change(description)` edits its JSON first."""
        path = str(self.tmp_path / "image.json")
        self.sram().writeSram(path)
        if change:
            with open(path) as f:
                description = json.load(f)
            change(description)
            with open(path, "w") as f:
                json.dump(description, f)
        return path

    def close(self):
        for thing in reversed(self._made):
            if isinstance(thing, Executor):
                thing.shutdown(wait=True)
            else:
                thing.close()


class Broken:
    """Stands in front of a board's transport: every send fails as a link that is down."""

    def __init__(self, inner):
        self.inner = inner

    def send(self, *args, **kwargs):
        raise OSError("link down")

    def __getattr__(self, name):
        return getattr(self.inner, name)


@pytest.fixture
def bench(board_config, tmp_path, monkeypatch):
    made = Bench(board_config, tmp_path, monkeypatch)
    yield made
    made.close()


def wave(name="a", **fields):
    return {"type": "wave", "waveType": name, **fields}


def compile_(description):
    return lambda b: b.compiler().compile(description)


QUICK = 0.05  # s: the receive time-out of the cases that wait for what a silent board never sends
# s: the receive time-out of the cases whose board sends all but one datagram; the others must have
# come by then, on a loaded machine too, or the receive ends as a plain time-out (nothing arrived)
PARTIAL = 1.0
CHECK = {"type": "check", "daisyChain": 0, "n": 1, "feedback_ID": 0}

COMPILER = [
    Case("Compiler.pruning", "TypeError", "not exactly a dict", lambda b: b.compiler().pruning([])),
    Case("Compiler.pruning", "TypeError", "has no length", lambda b: b.compiler().pruning({"counters": 5})),
    Case("Compiler.check_complete", "TypeError", "not exactly a dict", lambda b: b.compiler().check_complete([])),
    Case("Compiler.check_complete", "AttributeError", "not a mapping", lambda b: b.compiler().check_complete({"a": 5})),
    Case("Compiler.compile", "TypeError", "neither a str nor a dict", compile_(["a"])),
    Case("Compiler.compile", "TypeError", "holds no JSON object", lambda b: b.compiler().compile(b.file("d.json", "[1]"))),
    Case("Compiler.compile", "TypeError", "no wave segment", compile_({"t": {"type": "trig"}})),
    Case("Compiler.compile", "TypeError", "waveType that the image does not hold", compile_({"a": wave("zz")})),
    Case("Compiler.compile", "TypeError", "wave without waveType", compile_({"a": wave(), "b": {"type": "wave"}})),
    Case("Compiler.compile", "TypeError", "toSeg that is not text", compile_({"a": wave(toSeg=3)})),
    Case("Compiler.compile", "TypeError", "count that is no number", compile_({"a": wave(count="x")})),
    Case("Compiler.compile", "FileNotFoundError", "cannot be opened", lambda b: b.compiler().compile(str(b.tmp_path / "none.json"))),
    Case("Compiler.compile", "FileNotFoundError", "parsed", lambda b: b.compiler().compile(b.file("d.json", "{"))),
    Case("Compiler.compile", "KeyError", 'without "type"', compile_({"a": {"waveType": "a"}})),
    Case("Compiler.compile", "KeyError", "cycle, jump or check whose toSeg", compile_({"a": wave(), "c": {"type": "cycle", "toSeg": "zz", "count": 2}})),
    Case("Compiler.compile", "KeyError", "jump whose fromSeg", compile_({"a": wave(), "j": {"type": "jump", "fromSeg": "zz", "toSeg": "a"}})),
    Case("Compiler.compile", "KeyError", "jump without fromSeg", compile_({"a": wave(), "j": {"type": "jump", "toSeg": "a"}})),
    Case("Compiler.compile", "KeyError", "check without one of its four keys", compile_({"a": wave(), "k": {"type": "check", "toSeg": "a"}})),
    Case("Compiler.compile", "KeyError", "read first by an entry aimed at its wave", compile_({"a": wave(), "b": wave("zz")})),
    Case("Compiler.compile", "ValueError", "unknown type", compile_({"a": {"type": "Wave"}})),
    Case("Compiler.compile", "ValueError", "idle count", compile_({"a": wave(), "i": {"type": "idle"}})),
    Case("Compiler.compile", "ValueError", "fiber index", compile_({"a": wave(), "f": {"type": "fiber", "index-fiber": 2}})),
    Case("Compiler.compile", "ValueError", "fiber value", compile_({"a": wave(), "f": {"type": "fiber", "value": 1 << 20}})),
    Case("Compiler.compile", "ValueError", "dds", compile_({"a": wave(dds=(1, 2, 3))})),
    Case("Compiler.compile", "AssertionError", "more than four distinct loop counts",
         compile_({k: wave(count=i) for i, k in enumerate("bcdef", 2)})),
    Case("Compiler.compile", "AssertionError", "wave whose toSeg", compile_({"a": wave(toSeg="zz")})),
    Case("Compiler.compile", "AssertionError", "daisyChain", compile_({"a": wave(), "k": dict(CHECK, daisyChain=16, toSeg="a")})),
    Case("Compiler.compile", "AssertionError", "feedback_ID", compile_({"a": wave(), "k": dict(CHECK, feedback_ID=8, toSeg="a")})),
    Case("Compiler.compile", "AssertionError", "above the configured largest entry index",
         compile_({"a": wave(), **{"f%d" % i: {"type": "fiber"} for i in range(260)}, "z": wave(),
                   "loop": {"type": "cycle", "toSeg": "z", "count": 2}})),
    Case("Compiler.compile", "OverflowError", "before the first wave",
         compile_({**{"t%d" % i: {"type": "nop"} for i in range(70)}, "a": wave()})),
    Case("Compiler.set_dds", "ValueError", "empty", lambda b: b.compiler().set_dds(print, 0)),
    Case("Compiler.get_realtime_lastwave_by_jts", "TypeError", "not exactly an int", lambda b: b.compiled().get_realtime_lastwave_by_jts("1")),
    Case("Compiler.get_jtindex_by_segmentkey", "TypeError", "not exactly a str", lambda b: b.compiled().get_jtindex_by_segmentkey(1)),
    Case("Compiler.get_segment_by_jtindex", "TypeError", "not exactly an int", lambda b: b.compiled().get_segment_by_jtindex("1")),
    Case("Compiler.get_nextwave_by_jtindex", "TypeError", "not exactly an int", lambda b: b.compiled().get_nextwave_by_jtindex("1")),
    Case("Compiler.get_lastwave_by_jtindex", "TypeError", "not exactly an int", lambda b: b.compiled().get_lastwave_by_jtindex("1")),
    Case("Compiler.get_lastwave_by_jts", "TypeError", "not exactly an int", lambda b: b.compiled().get_lastwave_by_jts("1")),
    Case("Compiler.get_jtindex_by_wavekey", "TypeError", "not exactly a str", lambda b: b.compiled().get_jtindex_by_wavekey(1)),
    Case("Compiler.get_jtindex_by_wavekey", "KeyError", "no such key", lambda b: b.compiled().get_jtindex_by_wavekey("zz")),
    Case("Compiler.get_jtindex_by_wavename", "TypeError", "not exactly a str", lambda b: b.compiled().get_jtindex_by_wavename(1)),
    Case("Compiler.get_jtindex_by_nextwavename", "TypeError", "not exactly a str", lambda b: b.compiled().get_jtindex_by_nextwavename(1)),
    Case("Compiler.get_lastwave_setmentkey_by_jtindex", "TypeError", "not exactly an int", lambda b: b.compiled().get_lastwave_setmentkey_by_jtindex("1")),
    Case("Compiler.get_lastwave_setmentkey_by_jts", "TypeError", "not exactly an int", lambda b: b.compiled().get_lastwave_setmentkey_by_jts("1")),
    Case("CycleCounters.set_counter", "TypeError", "not exactly an int", lambda b: CycleCounters().set_counter(1.0)),
    Case("CycleCounters.set_counter", "AssertionError", "fifth", lambda b: [CycleCounters.set_counter(c, n) for c in [CycleCounters()] for n in range(2, 7)]),
    Case("CycleCounters.get_counter", "TypeError", "not exactly an int", lambda b: CycleCounters().get_counter("0")),
    Case("CycleCounters.get_counter", "AssertionError", "below 0", lambda b: CycleCounters().get_counter(-1)),
    Case("CycleCounters.get_counter", "IndexError", "no limit", lambda b: CycleCounters().get_counter(0)),
]


def without(key):
    return lambda description: description.pop(key)


def first_record(change):
    def edit(description):
        change(description["waves"][0] if isinstance(description["waves"], list) else next(iter(description["waves"].values())))
    return edit


SRAM = [
    Case("Sram.__init__", "ZeroDivisionError", "is zero", lambda b: Sram(samplerate=0)),
    Case("Sram.__init__", "TypeError", "cannot be multiplied", lambda b: Sram(samplerate="x")),
    Case("Sram.addWave", "TypeError", "not a real number", lambda b: Sram().addWave(Sevrin(np.zeros(8), "a"), "1")),
    Case("Sram.addWave", "TypeError", "the blank's options are wrong",
         lambda b: Sram().addWave(Sevrin(np.zeros(8), "a"), 1, blank_length=2.0)),
    Case("Sram.addWave", "ValueError", "-1 or below", lambda b: Sram().addWave(Sevrin(np.zeros(8), "a"), -1)),
    Case("Sram.appendBlank", "TypeError", "not exactly an int", lambda b: Sram().appendBlank(Sevrin(np.zeros(8), "a"), 2.0)),
    Case("Sram.appendBlank", "ValueError", "too long", lambda b: Sram().appendBlank(Sevrin(np.zeros(8), "a"), 1 << 62)),
    Case("Sram.appendBlank", "AttributeError", "lacks", lambda b: Sram().appendBlank(object(), 2)),
    Case("Sram.getSramContent", "TypeError", "not exactly an int", lambda b: b.sram().getSramContent(1024.0)),
    Case("Sram.getSramContent", "TypeError", "anything but contiguous bytes", lambda b: listed_samples_image().getSramContent()),
    Case("Sram.getSramContent", "ZeroDivisionError", "is 0", lambda b: b.sram().getSramContent(0)),
    Case("Sram.getSramContent", "ValueError", "negative", lambda b: b.sram().getSramContent(-1000)),
    Case("Sram.getSramContent", "OverflowError", "too large", lambda b: b.sram().getSramContent(1 << 63)),
    Case("Sram.getSramContent", "MemoryError", "cannot be allocated", lambda b: b.sram().getSramContent(1 << 62)),
    Case("Sram.writeSram", "ValueError", "ends in .sram", lambda b: b.sram().writeSram(str(b.tmp_path / "x.sram"))),
    Case("Sram.writeSram", "OSError", "cannot be written", lambda b: b.sram().writeSram(str(b.tmp_path / "no" / "x.json")),
         exact=False),
    Case("Sram.parseSram", "ValueError", "suffix", lambda b: Sram().parseSram(b.file("x.txt", "{}"))),
    Case("Sram.parseSram", "ValueError", "lacks", lambda b: Sram().parseSram(b.sram_files(without("md5")))),
    Case("Sram.parseSram", "FileNotFoundError", "missing", lambda b: Sram().parseSram(str(b.tmp_path / "none.json"))),
    Case("Sram.parseSram", "FileNotFoundError", "digest", lambda b: Sram().parseSram(b.sram_files(lambda d: d.update(md5="0" * 32)))),
    Case("Sram.parseSram", "KeyError", "lacks a key", lambda b: Sram().parseSram(b.sram_files(first_record(lambda r: r.pop("name"))))),
]


class ListedSamples(Waver):
    """A waveform whose getContent gives a list where bytes belong."""

    def __init__(self):
        super().__init__("listed")

    def getContent(self, cycle=1):
        return [0] * 16

    def getArray(self, cycle=1):
        return np.zeros(8, dtype=np.int16)

    def getTicks(self, cycle):
        return 8


def listed_samples_image():
    image = Sram()
    image.addWave(ListedSamples(), 1, False)
    return image


class Unreadable(Waver):
    """A waveform class the SRAM file reader cannot rebuild."""


class Unrecorded:
    """A fragment that a script put into an image's list, whose record holds nothing."""

    name, cls = "unrecorded", "Unrecorded"

    def getInfo(self):
        return {}


def unrecorded_table(b):
    image = b.sram()
    image.wavelist.append(Unrecorded())
    return image.getSramTable()


def recorded_as(b, record):
    """The bench's image whose first fragment's getInfo gives `record`."""
    image = b.sram()
    image.wavelist[0].getInfo = lambda: record
    return image


SRAM += [
    Case("Sram.parseSram", "NotImplementedError", "no file, function or array",
         lambda b: Sram().parseSram(b.sram_files(first_record(lambda r: r.update({"class": "Unreadable"}))))),
    Case("Sram.getSramTable", "KeyError", "lacks a key", unrecorded_table),
    Case("Sram.getSramTable", "TypeError", "getInfo gives no dict", lambda b: recorded_as(b, None).getSramTable()),
    Case("Sram.writeSram", "TypeError", "getInfo gives no dict",
         lambda b: recorded_as(b, None).writeSram(str(b.tmp_path / "x.json"))),
]

SAMPLES = np.full(64, 0.5)


def no_local_address(b, board_class):
    """A board on UDP whose configuration names no local address."""
    b.tessik().close()
    b.config.configure(dict(b.config.table(), netif_ip=None))
    return board_class("B")


def port_taken(b):
    """The board's local port, configured by tessik(), is bound by another socket first."""
    b.tessik().close()
    taken = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    b._made.append(taken)
    taken.bind(("127.0.0.1", b.config.QueryHostPort("B")))
    return Tessik("B")


class ListingRegistry:
    """A registry whose readback decoding answers a list: what a replaced decoder may do."""

    def __init__(self, inner):
        self.inner = inner

    def parseReadBack(self, reply):
        return list(reply)

    def __getattr__(self, name):
        return getattr(self.inner, name)


def listing(board):
    board.registry = ListingRegistry(board.registry)
    return board


def muted(b, kind):
    board = b.tessik()
    b._made[-2].board.mute.add(kind)  # the fake board behind it
    return board


def stored_then_failing(b):
    facade = b.balmor()
    facade.set_waver(SAMPLES, 0)
    b.failing(facade.handle)
    return facade


def run_then_failing(b):
    facade = b.balmor()
    facade.run(SAMPLES, channel=0)
    b.failing(facade.handle)
    return facade


def zero_run_length(facade, points):
    facade.continuous_zeros_pts = points
    return facade


def closed_by_a_failed_open(facade):
    """The facade's open fails its handshake, which closes the board; then the script closes it."""
    with pytest.raises(ConnectionError):
        facade.open(retry=0)
    facade.close()


def closed_twice(facade):
    facade.close()
    facade.close()


def failing_balmor(b):
    facade = b.balmor()
    b.failing(facade.handle)
    return facade


def delayed(facade, delays, channel=1):
    facade.setTriggerDelays(delays, channel)
    return facade


def written(facade, waves, channel=1):
    facade.write_wave(waves, channel)
    return facade

TESSIK = [
    Case("Tessik.__init__", "ValueError", "not a board of the configuration", lambda b: (b.tessik(), Tessik("nope"))),
    Case("Tessik.__init__", "ValueError", "cannot be right", lambda b: misconfigured(b, Bench.tessik, Tessik)),
    Case("Tessik.__init__", "OSError", "cannot be opened", port_taken),
    Case("Tessik.__init__", "ValueError", "no local interface or address", lambda b: no_local_address(b, Tessik)),
    Case("Tessik.idelay", "TypeError", "not a dict", lambda b: listing(b.tessik()).idelay(1)),
    Case("Tessik.adelay", "TimeoutError", "no reply within timeout", lambda b: muted(b, "adelay").adelay(QUICK)),
    Case("Tessik.checkChannel", "ValueError", "any other value", lambda b: b.tessik().checkChannel(4)),
    Case("Tessik.reg", "AssertionError", "not exactly an int", lambda b: b.tessik().reg(1.0)),
    Case("Tessik.reg", "ValueError", "a bad channel", lambda b: b.tessik().reg(1, channel=4)),
    Case("Tessik.reg", "ValueError", "out of its range", lambda b: b.tessik().reg(9)),
    Case("Tessik.reg", "ValueError", "negative or malformed trigger address", lambda b: b.tessik().reg(1, sramAdrTrig=-1)),
    Case("Tessik.reg", "TypeError", "trigger address of another kind", lambda b: b.tessik().reg(1, sramAdrTrig=1.5)),
    Case("Tessik.set_firstwave", "TypeError", "any other value", lambda b: b.tessik().set_firstwave(1.0)),
    Case("Tessik.writeSram", "FileNotFoundError", "nothing at filename", lambda b: b.tessik().writeSram(str(b.tmp_path / "none.sram"))),
    Case("Tessik.writeSram", "ValueError", "a bad channel", lambda b: b.tessik().writeSram(b.file("x.sram", "x"), 4)),
    Case("Tessik.flushSramContent", "TypeError", "pkt_size", lambda b: b.tessik().flushSramContent(bytes(1024), pkt_size=1024.0)),
    Case("Tessik.flushSramContent", "ValueError", "a bad channel", lambda b: b.tessik().flushSramContent(bytes(1024), 4)),
    Case("Tessik.writeSkerra", "FileNotFoundError", "nothing at filename", lambda b: b.tessik().writeSkerra(str(b.tmp_path / "none.jt"))),
    Case("Tessik.writeSkerra", "ValueError", "a bad channel", lambda b: b.tessik().writeSkerra(b.file("x.jt", "x"), 4)),
    Case("Tessik.flushSkerraContent", "ValueError", "a bad channel", lambda b: b.tessik().flushSkerraContent(bytes(1024), 4)),
    Case("Tessik.set_udp_ip", "TypeError", "not exactly a str", lambda b: b.tessik().set_udp_ip(b"1.2.3.4")),
    Case("Tessik.set_udp_ip", "ValueError", "not a decimal integer", lambda b: b.tessik().set_udp_ip("1.2.3.x")),
    Case("Tessik.set_udp_ip", "AssertionError", "not four parts", lambda b: b.tessik().set_udp_ip("1.2.3")),
    Case("Tessik.set_udp_ip", "AssertionError", "outside 0-255", lambda b: b.tessik().set_udp_ip("1.2.3.256")),
    Case("Tessik.adelay_load", "TypeError", "anything but a list", lambda b: b.tessik().adelay_load((0, 0, 0, 0))),
    Case("Tessik.adelay_load", "ValueError", "not four values", lambda b: b.tessik().adelay_load([0, 0, 0])),
    Case("Tessik.adelay_load", "ValueError", "outside 0-255", lambda b: b.tessik().adelay_load([0, 0, 0, 256])),
    Case("Tessik.quillet", "ValueError", "divider outside 1-1045", lambda b: b.tessik().quillet(0, clkout1_4_freq_Hz=1.0)),
    Case("Tessik.quillet", "ValueError", "a value its field cannot hold", lambda b: b.tessik().quillet(0, trigger_width=1 << 40)),
    Case("Tessik.quillet", "AssertionError", "outside 0-255", lambda b: b.tessik().quillet(0, sel_trigger_mode=256)),
    Case("Tessik.quillet", "TypeError", "another kind", lambda b: b.tessik().quillet(0, trigger_width=1.5)),
    Case("Tessik.updateParameter", "ValueError", "a bad channel", lambda b: b.tessik().updateParameter(1, 1, 4)),
    Case("Tessik.updateParameter", "ValueError", "cannot hold", lambda b: b.tessik().updateParameter(1, 1 << 16, 0)),
    Case("Tessik.dds_freq_setting", "AssertionError", "not exactly an int", lambda b: b.tessik().dds_freq_setting(1.0, 0)),
    Case("Tessik.dds_freq_setting", "ValueError", "a bad channel", lambda b: b.tessik().dds_freq_setting(1, 4)),
    Case("Tessik.dds_phase_setting", "AssertionError", "not exactly an int", lambda b: b.tessik().dds_phase_setting(1, 0.0)),
    Case("Tessik.dds_phase_setting", "ValueError", "outside 0-360", lambda b: b.tessik().dds_phase_setting(361, 0)),
    Case("Tessik.dds_phase_setting", "ValueError", "a bad channel", lambda b: b.tessik().dds_phase_setting(1, 4)),
    Case("Tessik.dds_load", "ValueError", "a bad channel", lambda b: b.tessik().dds_load(4, [1], [0.0], [0])),
    Case("Tessik.dds_load", "ValueError", "different lengths", lambda b: b.tessik().dds_load(0, [1, 2], [0.0], [0])),
    Case("Tessik.dds_load", "AssertionError", "not exactly a list or tuple", lambda b: b.tessik().dds_load(0, np.array([1]), [0.0], [0])),
    Case("Tessik.dds_load", "ValueError", "a record the table cannot hold", lambda b: b.tessik().dds_load(0, [1], [1 << 40], [0])),
    Case("Tessik.dds_load", "AssertionError", "a record the table refuses", lambda b: b.tessik().dds_load(0, [256], [1], [0])),
    Case("Tessik.fir_filter_coe_load", "TypeError", "not exactly an int", lambda b: b.tessik().fir_filter_coe_load(0.0, [0.5])),
    Case("Tessik.fir_filter_coe_load", "ValueError", "more than 65 taps", lambda b: b.tessik().fir_filter_coe_load(0, [0.0] * 66)),
    Case("Tessik.fir_filter_coe_load", "ValueError", "a bad channel", lambda b: b.tessik().fir_filter_coe_load(4, [0.5])),
    Case("Tessik.fir_filter_coe_load", "ValueError", "a tap the field cannot hold", lambda b: b.tessik().fir_filter_coe_load(0, [9.0])),
    Case("Tessik.iir_filter_coe_load", "ValueError", "a bad channel", lambda b: b.tessik(channels=8).iir_filter_coe_load(8, 1, 0.5, 0.5, 0.5)),
    Case("Tessik.iir_filter_coe_load", "ValueError", "a channel above 3", lambda b: b.tessik(channels=8).iir_filter_coe_load(4, 1, 0.5, 0.5, 0.5)),
    Case("Tessik.iir_filter_coe_load", "ValueError", "coefficient out of range", lambda b: b.tessik().iir_filter_coe_load(0, 1, 9.0, 0.5, 0.5)),
    Case("Tessik.iir_filter_coe_load", "ValueError", "a NaN", lambda b: b.tessik().iir_filter_coe_load(0, 1, math.nan, 0.5, 0.5)),
    Case("Tessik.iir_filter_coe_load", "AssertionError", "section number outside 1-10", lambda b: b.tessik().iir_filter_coe_load(0, 11, 0.5, 0.5, 0.5)),
    Case("Tessik.iir_filter_coe_load", "OverflowError", "infinite", lambda b: b.tessik().iir_filter_coe_load(0, 1, math.inf, 0.5, 0.5)),
]

BALMOR = [
    Case("Balmor.__init__", "ValueError", "no logger", lambda b: (b.balmor(), b.no_logger(balmor_module), Balmor("B"))),
    Case("Balmor.__init__", "ValueError", "not a board of the configuration", lambda b: (b.balmor(), Balmor("nope"))),
    Case("Balmor.__init__", "ValueError", "cannot be right", lambda b: misconfigured(b, Bench.balmor, Balmor)),
    Case("Balmor.open", "ConnectionError", "no attempt got a reply", lambda b: b.balmor().open(retry=0)),
    Case("Balmor.close", "OSError", "closed already", lambda b: closed_by_a_failed_open(b.balmor())),
    Case("Balmor.write", "IndexError", "no channel of the board", lambda b: b.balmor().write("Amplitude", 1.0, ch=5)),
    Case("Balmor.write", "ValueError", "below 1", lambda b: b.balmor().write("Amplitude", 1.0, ch=0)),
    Case("Balmor.read", "IndexError", "no channel of the board", lambda b: b.balmor().read("Amplitude", ch=5)),
    Case("Balmor.read", "ValueError", "below 1", lambda b: b.balmor().read("Amplitude", ch=0)),
    Case("Balmor.set_iir", "ValueError", "more than 10 sections", lambda b: b.balmor().set_iir([[[0.5, 0.5], [0.5, 0.5]]] * 11, 0)),
    Case("Balmor.set_iir", "ValueError", "a channel or coefficient the board refuses",
         lambda b: b.balmor().set_iir([[[0.5, 0.5], [0.5, 0.5]]], 4)),
    Case("Balmor.set_iir", "TypeError", "not a pair", lambda b: b.balmor().set_iir([5], 0)),
    Case("Balmor.set_iir", "IndexError", "not a pair", lambda b: b.balmor().set_iir([[[0.5], [0.5, 0.5]]], 0)),
    Case("Balmor.set_fir", "ValueError", "refuses the taps", lambda b: b.balmor().set_fir(np.zeros(66), 0)),
    Case("Balmor.set_fir", "TypeError", "refuses the taps or the channel", lambda b: b.balmor().set_fir(np.zeros(8), 0.0)),
    Case("Balmor.set_envelope", "ValueError", "negative", lambda b: b.balmor().set_envelope(1.0, -1.0)),
    Case("Balmor.set_envelope", "TypeError", "among the keywords", lambda b: b.balmor().set_envelope(1.0, 1e-8, wave=1)),
    Case("Balmor.split", "ValueError", "at least 1", lambda b: zero_run_length(b.balmor(), 0).split(SAMPLES)),
    Case("Balmor.split", "TypeError", "without length", lambda b: b.balmor().split(5)),
    Case("Balmor.set_waver_compressed", "TypeError", "not exactly an int", lambda b: b.balmor().set_waver_compressed(SAMPLES, 0.0)),
    Case("Balmor.set_waver_compressed", "ValueError", "a channel the board refuses", lambda b: b.balmor().set_waver_compressed(SAMPLES, 4)),
    Case("Balmor.set_waver_compressed", "ValueError", "negative", lambda b: b.balmor().set_waver_compressed(SAMPLES, 0, jt_cycles=-1)),
    Case("Balmor.set_waver_compressed", "RuntimeError", "download failed",
         lambda b: failing_balmor(b).set_waver_compressed(SAMPLES, 0)),
    Case("Balmor.waveform", "TypeError", "not exactly a str", lambda b: b.balmor().waveform(5)),
    Case("Balmor.waveform", "TypeError", "among the keywords", lambda b: b.balmor().waveform("0", wave=1)),
    Case("Balmor.run", "TypeError", "not exactly an int", lambda b: b.balmor().run(SAMPLES, channel=0, jt_cycles=1.0)),
    Case("Balmor.run", "TypeError", "ping_pong", lambda b: b.balmor().run(SAMPLES, channel=0, ping_pong="x")),
    Case("Balmor.run", "AssertionError", "run_mode", lambda b: b.balmor().run(SAMPLES, channel=0, run_mode=4)),
    Case("Balmor.run", "AssertionError", "keep_mode", lambda b: b.balmor().run(SAMPLES, channel=0, keep_mode=3)),
    Case("Balmor.run", "ValueError", "negative `jt_cycles`", lambda b: b.balmor().run(SAMPLES, channel=0, jt_cycles=-1)),
    Case("Balmor.run", "ValueError", "a negative channel", lambda b: b.balmor().run(SAMPLES, channel=-1)),
    Case("Balmor.run", "IndexError", "channel the board does not have", lambda b: b.balmor().run(SAMPLES, channel=4)),
    Case("Balmor.run", "RuntimeError", "download failed", lambda b: failing_balmor(b).run(SAMPLES, channel=0)),
    Case("Balmor.set_skerra", "TypeError", "not exactly a dict", lambda b: b.balmor().set_skerra([])),
    Case("Balmor.set_skerra", "AttributeError", "no run", lambda b: b.balmor().set_skerra({})),
    Case("Balmor.set_skerra", "RuntimeError", "download failed", lambda b: run_then_failing(b).set_skerra({"a": wave("wave1")}, 0)),
    Case("Balmor.set_waver", "TypeError", "not exactly an int", lambda b: b.balmor().set_waver(SAMPLES, 0.0)),
    Case("Balmor.set_waver", "ValueError", "negative channel", lambda b: b.balmor().set_waver(SAMPLES, -1)),
    Case("Balmor.set_waver", "IndexError", "does not have", lambda b: b.balmor().set_waver(SAMPLES, 4)),
    Case("Balmor.set_waver", "RuntimeError", "download failed", lambda b: failing_balmor(b).set_waver(SAMPLES, 0)),
    Case("Balmor.flash_wave", "ValueError", "below 1", lambda b: b.balmor().flash_wave(0)),
    Case("Balmor.flash_wave", "IndexError", "does not have", lambda b: b.balmor().flash_wave(5)),
    Case("Balmor.flash_wave", "RuntimeError", "download failed", lambda b: stored_then_failing(b).flash_wave(1)),
    Case("Balmor.set_amplitude", "TypeError", "no real number", lambda b: b.balmor().set_amplitude("x", 0)),
    Case("Balmor.set_amplitude", "ValueError", "does not have", lambda b: b.balmor().set_amplitude(0.5, 4)),
    Case("Balmor.set_offset", "TypeError", "no real number", lambda b: b.balmor().set_offset("x", 0)),
    Case("Balmor.set_offset", "ValueError", "does not have", lambda b: b.balmor().set_offset(0.5, 4)),
    Case("Balmor.set_output", "ValueError", "negative", lambda b: b.balmor().set_output(True, -1)),
    Case("Balmor.set_output", "IndexError", "does not have", lambda b: b.balmor().set_output(True, 4)),
    Case("Balmor.set_keep_mode", "ValueError", "negative", lambda b: b.balmor().set_keep_mode(1, -1)),
    Case("Balmor.set_keep_mode", "IndexError", "does not have", lambda b: b.balmor().set_keep_mode(1, 4)),
    Case("Balmor.amplitudePercent2DoubleBytes", "TypeError", "no real number", lambda b: b.balmor().amplitudePercent2DoubleBytes("x")),
    Case("Balmor.amplitudePercent2DoubleBytes", "ValueError", "NaN", lambda b: b.balmor().amplitudePercent2DoubleBytes(math.nan)),
    Case("Balmor.amplitudePercent2DoubleBytes", "OverflowError", "infinite", lambda b: b.balmor().amplitudePercent2DoubleBytes(math.inf)),
    Case("Balmor.offsetPercent2DoubleBytes", "TypeError", "no real number", lambda b: b.balmor().offsetPercent2DoubleBytes("x")),
    Case("Balmor.offsetPercent2DoubleBytes", "ValueError", "NaN", lambda b: b.balmor().offsetPercent2DoubleBytes(math.nan)),
    Case("Balmor.offsetPercent2DoubleBytes", "OverflowError", "infinite", lambda b: b.balmor().offsetPercent2DoubleBytes(math.inf)),
    Case("Balmor.trig", "ValueError", "does not have", lambda b: b.balmor().trig(ch=5)),
    Case("Balmor.trig", "ValueError", "a value out of its range", lambda b: b.balmor().trig(ch=1, start_delay=1 << 40)),
    Case("Balmor.trig", "AssertionError", "not exactly an int", lambda b: b.balmor().trig(start_delay=1.5)),
    Case("Balmor.trig", "TypeError", "trigger address of another kind", lambda b: b.balmor().trig(trig_adr=1.5)),
    Case("Balmor.play", "ValueError", "out of its range", lambda b: b.balmor().play(1, keep_mode=7)),
    Case("Balmor.play", "ValueError", "does not have", lambda b: b.balmor().play(5)),
    Case("Balmor.play", "AssertionError", "not exactly an int", lambda b: b.balmor().play(1, cycles=1.5)),
    Case("Balmor.play", "TypeError", "trigger address of another kind", lambda b: b.balmor().play(1, trig_adr=[1])),
]

BREVANT = [
    Case("Brevant.__init__", "TypeError", "no float value", lambda b: Brevant("x")),
    Case("Brevant.connect", "TypeError", "not a str", lambda b: b.brevant(connect=False).connect(5)),
    Case("Brevant.connect", "ValueError", "no logger", lambda b: (b._awg_peer("v3", 4), b.no_logger(brevant_module), Brevant().connect("B"))),
    Case("Brevant.connect", "ConnectionError", "no attempt got a reply",
         lambda b: (b._awg_peer("v3", 4), b.brevant(connect=False).connect("B", retry=0))),
    Case("Brevant.disconnect", "AttributeError", "never connected", lambda b: b.brevant(connect=False).disconnect()),
    Case("Brevant.setRunMode", "TypeError", "not exactly an int", lambda b: b.brevant().setRunMode(1.0, 1)),
    Case("Brevant.write_offset", "TypeError", "a bool", lambda b: b.brevant().write_offset(0.1, True)),
    Case("Brevant.write_offset", "AttributeError", "not connected", lambda b: b.brevant(connect=False).write_offset(0.1, 1)),
    Case("Brevant.write_wave", "TypeError", "numpy int32", lambda b: b.brevant().write_wave([SAMPLES], np.int32(1))),
    Case("Brevant.write_wave", "ValueError", "jump-table memory", lambda b: delayed(b.brevant(), [4] * 300).write_wave([SAMPLES] * 300, 1)),
    Case("Brevant.write_wave", "AttributeError", "not connected", lambda b: b.brevant(connect=False).write_wave([SAMPLES], 1)),
    Case("Brevant.setTriggerDelays", "TypeError", "a bool", lambda b: b.brevant().setTriggerDelays([4], True)),
    Case("Brevant.setTriggerDelays", "ValueError", "negative delay", lambda b: b.brevant().setTriggerDelays([-4], 1)),
    Case("Brevant.setTriggerDelays", "ValueError", "more entries than",
         lambda b: written(b.brevant(), [SAMPLES]).setTriggerDelays([4 * 32767 * 300], 1)),
    Case("Brevant.setTriggerDelays", "OverflowError", "past the platform's integer", lambda b: b.brevant().setTriggerDelays([1e30], 1)),
    Case("Brevant.setCount", "TypeError", "not exactly an int", lambda b: b.brevant().setCount(1.0, 1)),
    Case("Brevant.start", "AttributeError", "not connected", lambda b: b.brevant(connect=False).start([1])),
    Case("Brevant.stop", "TypeError", "numpy array", lambda b: b.brevant().stop(np.array([1], dtype=np.int32))),
    Case("Brevant.stop", "AttributeError", "not connected", lambda b: b.brevant(connect=False).stop([1])),
]


WINDOWS = [(0, 100)]
FEEDBACK = ([1], [1], [1], [1], [1])


def reg(board, mode, **changes):
    """raw_mode_reg or avg_mode_reg with arguments that pass, but for the changes."""
    arguments = dict(start_delay=0, trig_count=1, width=100, n=1, channel=0)
    arguments.update(changes)
    return getattr(board, mode + "_mode_reg")(**arguments)


def demodulated(board):
    """The board has had its fake board send one demodulation result of one window ("v3" layout: 20
    pairs of one channel), which the receive then reads."""
    board.demodulation_mode_reg(0, 1, WINDOWS)
    return board


def configured(board, mode):
    reg(board, mode)
    return board


PRENNIK = [
    Case("Prennik.__init__", "TypeError", "does not convert to float", lambda b: b.prennik(demod_freq="x")),
    Case("Prennik.__init__", "TypeError", "window_len not exactly an int", lambda b: b.prennik(window_len=1000.0)),
    Case("Prennik.__init__", "ValueError", "configuration does not know", lambda b: (b.prennik(), Prennik("nope"))),
    Case("Prennik.raw_mode", "TypeError", "channel not exactly an int", lambda b: b.prennik().raw_mode(0, 100, True)),
    Case("Prennik.raw_mode", "TypeError", "width not a real number", lambda b: b.prennik().raw_mode(0, "100")),
    Case("Prennik.raw_mode", "ValueError", "fewer samples arrived", lambda b: b.prennik(drop={3}).raw_mode(0, 100, timeout=PARTIAL)),
]
for mode in ("raw", "avg"):
    PRENNIK += [
        Case(f"Prennik.{mode}_mode_reg", "TypeError", "channel not exactly an int", lambda b, m=mode: reg(b.prennik(), m, channel=True)),
        Case(f"Prennik.{mode}_mode_reg", "OverflowError", "channel outside 0 to 255", lambda b, m=mode: reg(b.prennik(), m, channel=256)),
        Case(f"Prennik.{mode}_mode_reg", "ZeroDivisionError", "period is 0", lambda b, m=mode: reg(b.prennik(period=0), m)),
        Case(f"Prennik.{mode}_mode_reg", "ValueError", "2-byte field", lambda b, m=mode: reg(b.prennik(), m, trig_count=1 << 16)),
        Case(f"Prennik.{mode}_mode_reg", "AssertionError", "n out of range", lambda b, m=mode: reg(b.prennik(), m, n=256)),
    ]
PRENNIK += [
    Case("Prennik.__init__", "ValueError", "no samplerate", lambda b: b.prennik("v5", configured={"samplerate": None})),
    Case("Prennik.__init__", "ValueError", "cannot be right", lambda b: b.prennik("v5", configured={"period": 4e-9})),
    Case("Prennik.raw_mode_reg", "ValueError", "no period", lambda b: reg(unclocked(b), "raw")),
    Case("Prennik.avg_mode_reg", "ValueError", "no period", lambda b: reg(unclocked(b), "avg")),
    Case("Prennik.raw_mode", "ValueError", "no period", lambda b: unclocked(b).raw_mode(0, 100)),
    Case("Prennik.avg_mode", "ValueError", "no period", lambda b: unclocked(b).avg_mode(0, 1, 100, 1)),
    Case("Prennik.demodulation_mode_reg", "ValueError", "no period", lambda b: unclocked(b).demodulation_mode_reg(0, 1, WINDOWS)),
    Case("Prennik.demodulation_mode", "ValueError", "no period",
         lambda b: unclocked(b).demodulation_mode({0: []}, {0: 0}, 1, {0: WINDOWS}, 1)),
    Case("Prennik.raw_mode_receive", "TypeError", "not a real number", lambda b: b.prennik().raw_mode_receive(1, "100", 1)),
    Case("Prennik.raw_mode_receive", "ValueError", "fewer samples arrived",
         lambda b: configured(b.prennik(drop={3}), "raw").raw_mode_receive(1, 100, 1, PARTIAL)),
    Case("Prennik.raw_mode_receive", "ValueError", "points is 0", lambda b: b.prennik().raw_mode_receive(0, 100, 1, QUICK)),
    Case("Prennik.raw_mode_receive", "ZeroDivisionError", "n is 0", lambda b: b.prennik().raw_mode_receive(1, 100, 0, QUICK)),
    Case("Prennik.avg_mode_receive", "TypeError", "not a real number", lambda b: b.prennik().avg_mode_receive(1, "100", 1)),
    Case("Prennik.avg_mode_receive", "ValueError", "negative argument", lambda b: b.prennik().avg_mode_receive(-1, 100, 1, QUICK)),
    Case("Prennik.avg_mode_receive", "ZeroDivisionError", "n is 0", lambda b: b.prennik().avg_mode_receive(1, 100, 0, QUICK)),
    Case("Prennik.avg_mode", "TypeError", "channel not exactly an int", lambda b: b.prennik().avg_mode(0, 1, 100, 1, 0.0)),
    Case("Prennik.avg_mode", "TypeError", "width not a real number", lambda b: b.prennik().avg_mode(0, 1, "100", 1)),
    Case("Prennik.avg_mode", "ZeroDivisionError", "n is 0", lambda b: b.prennik().avg_mode(0, 1, 100, 0, timeout=QUICK)),
    Case("Prennik.write_mixtable", "TypeError", "channel not exactly an int", lambda b: b.prennik().write_mixtable([[[1, 1]]], 0.0)),
    Case("Prennik.write_mixtable", "ValueError", "a negative channel", lambda b: b.prennik().write_mixtable([[[1, 1]]], -1)),
    Case("Prennik.write_mixtable", "ValueError", "outside -128 to 127", lambda b: b.prennik().write_mixtable([[[128, 1]]], 0)),
    Case("Prennik.write_mixtable", "ValueError", "a channel of 8 or more", lambda b: b.prennik("v5").write_mixtable([[[1, 1]]], 8)),
    Case("Prennik.write_feedback", "ValueError", "more than 20 entries", lambda b: b.prennik().write_feedback(*([[1] * 21] * 5))),
    Case("Prennik.write_feedback", "ValueError", "out of its field's range", lambda b: b.prennik().write_feedback([1 << 32], [1], [1], [1], [1])),
    Case("Prennik.write_feedback", "IndexError", "shorter than center_i", lambda b: b.prennik().write_feedback([1, 1], [1], [1], [1], [1])),
    Case("Prennik.write_feedback", "AssertionError", "channel outside 0 to 7", lambda b: b.prennik().write_feedback(*FEEDBACK, 8)),
    Case("Prennik.write_feedback", "TypeError", "not an int", lambda b: b.prennik().write_feedback([1.5], [1], [1], [1], [1])),
    Case("Prennik.demodulation_mode_reg", "TypeError", "channel not exactly an int", lambda b: b.prennik().demodulation_mode_reg(0, 1, WINDOWS, channel=0.0)),
    Case("Prennik.demodulation_mode_reg", "TypeError", "does not divide", lambda b: b.prennik().demodulation_mode_reg("0", 1, WINDOWS)),
    Case("Prennik.demodulation_mode_reg", "ValueError", "not a pair", lambda b: b.prennik().demodulation_mode_reg(0, 1, [(0, 100, 1)])),
    Case("Prennik.demodulation_mode_reg", "ValueError", "out of its field's range", lambda b: b.prennik().demodulation_mode_reg(0, 1 << 32, WINDOWS)),
    Case("Prennik.demodulation_mode_reg", "AssertionError", "channel outside 0 to 7", lambda b: b.prennik("v5").demodulation_mode_reg(0, 1, WINDOWS, channel=8)),
    Case("Prennik.demodulation_mode_reg", "OverflowError", "windowsnumber 3",
         lambda b: b.prennik("v5", windowsnumber=3).demodulation_mode_reg(0, 1, WINDOWS, channel=256)),
    Case("Prennik.demodulation_mode_receive", "TypeError", "not exactly an int", lambda b: b.prennik().demodulation_mode_receive(1, 1, 16.0)),
    Case("Prennik.demodulation_mode_receive", "ValueError", "fewer than M packets", lambda b: b.prennik().demodulation_mode_receive(1, 1, timeout=QUICK)),
    Case("Prennik.demodulation_mode_receive", "ValueError", "do not hold freq_cnt * channel_cnt pairs",
         lambda b: demodulated(b.prennik(drop=())).demodulation_mode_receive(1, 1)),
    Case("Prennik.demodulation_mode", "TypeError", "not exactly a dict", lambda b: b.prennik().demodulation_mode({}, [0], 1, {0: WINDOWS}, 1)),
    Case("Prennik.demodulation_mode", "IndexError", "empty mapping", lambda b: b.prennik().demodulation_mode({}, {}, 1, {}, 1)),
    Case("Prennik.demodulation_mode", "ValueError", "fewer than M packets",
         lambda b: b.prennik().demodulation_mode({0: []}, {0: 0}, 1, {0: WINDOWS}, 1, channel_cnt=0, timeout=QUICK)),
    Case("Prennik.mixer_table", "ZeroDivisionError", "sampling_rate is 0", lambda b: b.prennik().mixer_table(sampling_rate=0)),
    Case("Prennik.mixer_table", "ValueError", "no point", lambda b: b.prennik().mixer_table(window_len=0)),
    Case("Prennik.mixer_table", "ValueError", "not finite", lambda b: b.prennik().mixer_table(demod_freq=math.inf)),
    Case("Prennik.mixer_table", "MemoryError", "10^9 points", lambda b: b.prennik().mixer_table(window_len=1e10)),
    Case("Prennik.mixer_table", "TypeError", "does not convert to float", lambda b: b.prennik().mixer_table(demod_freq="x")),
]


class Weight:
    def __init__(self, begin, end):
        self.begin, self.end = begin, end


def window(frequency=100e6, start=0.0, length=200e-9):
    return {"Delta": frequency, "t0": start, "weight": Weight(0.0, length), "phase": 0.0}


def measured(facade, shots=2):
    """A windowed measurement of one window on channel 0, started on the facade."""
    facade.IQ({0: {"wList": [window()]}}, {0: 0.0}, shots, 1)
    return facade


def acquiring(facade):
    """The fake board behind the facade sends results once six channels are programmed."""
    facade._peer.board.acquire = True
    facade._peer.board.demod_registers = 6
    return facade


def programmed(facade, channels=6):
    for channel in range(channels):
        facade.demodulation_mode_reg(0, 2, WINDOWS, channel=channel)
    return facade


NO_PERIOD = {"period": None}  # a "v5" ADC board's configuration without its clock period


def unclocked(b):
    return b.prennik("v5", configured=NO_PERIOD)


def unclocked_facade(b):
    return b.corvell(configured=NO_PERIOD)


CORVELL = [
    Case("Corvell.__init__", "ValueError", "no logger", lambda b: (b.corvell(), b.no_logger(corvell_module), Corvell("B"))),
    Case("Corvell.__init__", "ValueError", "not a board of the configuration", lambda b: (b.corvell(), Corvell("nope"))),
    Case("Corvell.__init__", "ValueError", "cannot be right", lambda b: misconfigured(b, Bench.corvell, Corvell)),
    Case("Corvell.open", "ConnectionError", "no attempt got a reply", lambda b: b.corvell().open(retry=0)),
    Case("Corvell.close", "OSError", "closed already", lambda b: closed_by_a_failed_open(b.corvell())),
    Case("Corvell.readback", "TypeError", "did not answer", lambda b: b.corvell().readback()),
    Case("Corvell.raw_mode_savefigure", "TypeError", "not exactly a str", lambda b: b.corvell().raw_mode_savefigure(b.tmp_path / "x.png")),
    Case("Corvell.avg_mode_savefigure", "TypeError", "not exactly a str", lambda b: b.corvell().avg_mode_savefigure(b.tmp_path / "x.png")),
    Case("Corvell.demodulation_mode_savefigure", "TypeError", "not exactly a str", lambda b: b.corvell().demodulation_mode_savefigure(b.tmp_path / "x.png")),
    Case("Corvell.raw_mode", "TypeError", "not exactly an int", lambda b: b.corvell().raw_mode(0, 100, True)),
    Case("Corvell.avg_mode", "TypeError", "not exactly an int", lambda b: b.corvell().avg_mode(0, 1, 100, 0.0)),
    Case("Corvell.write_mixtable", "TypeError", "not exactly an int", lambda b: b.corvell().write_mixtable([[[1, 1]]], True)),
    Case("Corvell.write_mixtable", "ValueError", "a negative channel", lambda b: b.corvell().write_mixtable([[[1, 1]]], -1)),
    Case("Corvell.write_mixtable", "ValueError", "8 or more", lambda b: b.corvell().write_mixtable([[[1, 1]]], 8)),
    Case("Corvell.write_mixtable", "ValueError", "outside -128 to 127", lambda b: b.corvell().write_mixtable([[[128, 1]]], 0)),
    Case("Corvell.write_feedback", "TypeError", "not exactly a list", lambda b: b.corvell().write_feedback((1,), [1], [1], [1], [1])),
    Case("Corvell.write_feedback", "AssertionError", "outside 0 to 7", lambda b: b.corvell().write_feedback(*FEEDBACK, 8)),
    Case("Corvell.write_feedback", "ValueError", "more than 20", lambda b: b.corvell().write_feedback(*([[1] * 21] * 5))),
    Case("Corvell.generat_mix_table_list", "TypeError", "not exactly a dict", lambda b: b.corvell().generat_mix_table_list([])),
    Case("Corvell.generat_mix_table_list", "ValueError", "not four items", lambda b: b.corvell().generat_mix_table_list({0: [[1, 2, 3]]})),
    Case("Corvell.startcapture", "AttributeError", "no measurement is pending", lambda b: b.corvell().startcapture(0)),
    Case("Corvell.startcapture", "ValueError", "16-slot, 8-channel layout", lambda b: measured(acquiring(b.corvell("v3"))).startcapture(0)),
    Case("Corvell.demodulation_mode_reg", "TypeError", "not exactly an int", lambda b: b.corvell().demodulation_mode_reg(0, 1, WINDOWS, channel=True)),
    Case("Corvell.demodulation_mode_reg", "AssertionError", "outside 0 to 7", lambda b: b.corvell().demodulation_mode_reg(0, 1, WINDOWS, channel=8)),
    Case("Corvell.demodulation_mode_receive", "TypeError", "not exactly an int", lambda b: b.corvell().demodulation_mode_receive(1, 1, 16.0)),
    Case("Corvell.demodulation_mode_receive", "ValueError", "do not have this layout",
         lambda b: programmed(acquiring(b.corvell("v3"))).demodulation_mode_receive(2, 1)),
]
NO_DELTA = {"t0": 0.0, "weight": Weight(0, 1e-7)}
# The windowed measurements plan alike; IQ's ticks end at 599999, the synchronous form's at 1999999.
for method, last_tick, late_start in (("IQ", "599999", 599.9e-6), ("demodulation", "1999999", 2e-3)):
    def measure(b, coefficient, shots=2, win_count=1, m=method):
        return getattr(b.corvell(), m)(coefficient, {0: 0.0}, shots, win_count)

    CORVELL += [
        Case(f"Corvell.{method}", "TypeError", "not exactly a dict", lambda b, f=measure: f(b, [])),
        Case(f"Corvell.{method}", "TypeError", "not exactly an int", lambda b, f=measure: f(b, {}, win_count=1.0)),
        Case(f"Corvell.{method}", "AssertionError", 'without "Delta"', lambda b, f=measure: f(b, {0: {"wList": [NO_DELTA]}})),
        Case(f"Corvell.{method}", "AssertionError", "above 255", lambda b, f=measure: f(b, {0: {"wList": [window()]}}, win_count=256)),
        Case(f"Corvell.{method}", "ValueError", "tick " + last_tick, lambda b, f=measure, t=late_start: f(b, {0: {"wList": [window(start=t)]}})),
        Case(f"Corvell.{method}", "ValueError", "no channel has a window", lambda b, f=measure: f(b, {0: {"wList": []}})),
        Case(f"Corvell.{method}", "ValueError", "no period",
             lambda b, m=method: getattr(unclocked_facade(b), m)({0: {"wList": [window()]}}, {0: 0.0}, 2, 1)),
    ]
for mode in ("raw", "avg"):
    CORVELL += [
        Case(f"Corvell.{mode}_mode_reg", "TypeError", "not exactly an int", lambda b, m=mode: reg(b.corvell(), m, channel=True)),
        Case(f"Corvell.{mode}_mode_reg", "OverflowError", "below 0 or above 255", lambda b, m=mode: reg(b.corvell(), m, channel=-1)),
        Case(f"Corvell.{mode}_mode_reg", "ValueError", "16-bit field", lambda b, m=mode: reg(b.corvell(), m, trig_count=1 << 16)),
        Case(f"Corvell.{mode}_mode_reg", "AssertionError", "`n` outside 0 to 255", lambda b, m=mode: reg(b.corvell(), m, n=256)),
        Case(f"Corvell.{mode}_mode_reg", "ValueError", "no period", lambda b, m=mode: reg(unclocked_facade(b), m)),
    ]
CORVELL += [
    Case("Corvell.raw_mode", "ValueError", "no period", lambda b: unclocked_facade(b).raw_mode(0, 100)),
    Case("Corvell.avg_mode", "ValueError", "no period", lambda b: unclocked_facade(b).avg_mode(0, 1, 100)),
    Case("Corvell.demodulation_mode_reg", "ValueError", "no period",
         lambda b: unclocked_facade(b).demodulation_mode_reg(0, 1, WINDOWS)),
]


def faulty_sequence(editor):
    """An editor holding a sequence of fewer levels than step lengths, as only a direct change makes it."""
    editor.dynamic_biases[0] = [1]
    editor.dynamic_time_lens[0] = [100, 200]
    return editor


def compiled_editor(editor):
    editor.setDynamicBias(1, [1.0], [100])
    editor.compile()
    return editor


def recorded(editor, store, value):
    """The editor holding `value` for channel 1 in `store`, as only a direct change makes it."""
    getattr(editor, store)[0] = value
    return editor


class ShortReplies:
    """Stands in front of a board's transport: every reply received is one byte long."""

    def __init__(self, inner):
        self.inner = inner

    def recv_by_type(self, *args, **kwargs):
        return b"\x03"

    def __getattr__(self, name):
        return getattr(self.inner, name)


def short_replies(board):
    board._sock = ShortReplies(board._sock)
    return board


def first_packet(editor):
    editor.single_channel = 256
    return next(iter(editor.memroyContentIter()))


VADE = []
for editor in ("Fennix", "Fennaro"):
    make = {"Fennix": Fennix, "Fennaro": Fennaro}[editor]
    VADE += [
        Case(f"{editor}.setBias", "ValueError", "outside about -5 V to 5 V", lambda b, e=make: e().setBias(1, 6.0)),
        Case(f"{editor}.setBias", "TypeError", "not a number", lambda b, e=make: e().setBias(1, "1")),
        Case(f"{editor}.setDynamicBias", "ValueError", "a level outside", lambda b, e=make: e().setDynamicBias(1, [6.0], [100])),
        Case(f"{editor}.setDynamicBias", "ValueError", "not finite", lambda b, e=make: e().setDynamicBias(1, [1.0], [math.inf])),
        Case(f"{editor}.setDynamicBias", "IndexError", "more step lengths than levels", lambda b, e=make: e().setDynamicBias(1, [1.0], [100, 200])),
        Case(f"{editor}.setDynamicBias", "TypeError", "not a number", lambda b, e=make: e().setDynamicBias(1, [1.0], ["100"])),
        Case(f"{editor}.makeTimeTable", "IndexError", "fewer levels than step lengths", lambda b, e=make: faulty_sequence(e()).makeTimeTable()),
        Case(f"{editor}.compile", "IndexError", "fewer levels than step lengths", lambda b, e=make: faulty_sequence(e()).compile()),
    ]
VADE += [
    Case("Fennix.setMode", "AssertionError", "outside 0 to 255", lambda b: Fennix().setMode(1, 256)),
    Case("Fennix.setMode", "TypeError", "not a plain int", lambda b: Fennix().setMode(1, 1.0)),
    Case("Fennix.setMode", "ValueError", "not one hex byte", lambda b: Fennix().setMode(1, "zz")),
    Case("Fennix.setDynamicBias", "ValueError", "trigger count the 24-bit field refuses", lambda b: Fennix().setDynamicBias(1, [1.0], [100], 1 << 24)),
    Case("Fennix.setDynamicBias", "TypeError", "trigger count that is not a plain int", lambda b: Fennix().setDynamicBias(1, [1.0], [100], 1.0)),
    Case("Fennix.memroyContentIter", "OverflowError", "outside 0 to 255", lambda b: first_packet(compiled_editor(Fennix()))),
    Case("Fennaro.reg_without_compile", "AssertionError", "outside 0 to 255", lambda b: Fennaro().reg_without_compile(readback_mode=256)),
    Case("Fennaro.reg_without_compile", "ValueError", "readback_cycles", lambda b: Fennaro().reg_without_compile(readback_cycles=1 << 16)),
    Case("Fennaro.reg_without_compile", "TypeError", "not a plain int", lambda b: Fennaro().reg_without_compile(reset=1.0)),
    Case("Fennaro.reg", "AssertionError", "outside 0 to 255", lambda b: Fennaro().reg(delay=256)),
    Case("Fennaro.reg", "ValueError", "readback_cycles", lambda b: Fennaro().reg(readback_cycles=-32769)),
    Case("Fennaro.reg", "ValueError", "mode text", lambda b: recorded(Fennaro(), "modes", "zz").reg()),
    Case("Fennaro.reg", "ValueError", "bias code", lambda b: recorded(Fennaro(), "biases", 1 << 30).reg()),
    Case("Fennaro.reg", "TypeError", "not a plain int", lambda b: Fennaro().reg(delay=True)),
    Case("Dunbrel.__init__", "ValueError", "does not know the board", lambda b: (b.dunbrel(), Dunbrel("nope"))),
    Case("Dunbrel.__init__", "ValueError", "cannot be right", lambda b: misconfigured(b, Bench.dunbrel, Dunbrel)),
    Case("Dunbrel.readback", "ValueError", "readback_cycles", lambda b: b.dunbrel().readback(readback_cycles=1 << 16)),
    Case("Dunbrel.readback", "AssertionError", "readback_mode", lambda b: b.dunbrel().readback(readback_mode=256)),
    Case("Dunbrel.readback", "TypeError", "not a plain int", lambda b: b.dunbrel().readback(readback_mode=1.0)),
    Case("Dunbrel.readback", "ValueError", "too short", lambda b: short_replies(b.dunbrel()).readback()),
    Case("Dunbrel.play", "IndexError", "fewer levels than step lengths", lambda b: [faulty_sequence(d._vade) and d.play() for d in [b.dunbrel()]]),
    Case("Dunbrel.setBias", "ValueError", "outside about -5 V to 5 V", lambda b: b.dunbrel().setBias(1, -6.0)),
    Case("Dunbrel.setBias", "TypeError", "not a number", lambda b: b.dunbrel().setBias(1, None)),
    Case("Dunbrel.setDynamicBias", "ValueError", "a level outside", lambda b: b.dunbrel().setDynamicBias(1, [6.0], [100])),
    Case("Dunbrel.setDynamicBias", "ValueError", "trigger count", lambda b: b.dunbrel().setDynamicBias(1, [1.0], [100], 1 << 24)),
    Case("Dunbrel.setDynamicBias", "ValueError", "not finite", lambda b: b.dunbrel().setDynamicBias(1, [1.0], [math.inf])),
    Case("Dunbrel.setDynamicBias", "IndexError", "more step lengths than levels", lambda b: b.dunbrel().setDynamicBias(1, [1.0], [100, 200])),
    Case("Dunbrel.setDynamicBias", "TypeError", "not a number", lambda b: b.dunbrel().setDynamicBias(1, ["1"], [100])),
    Case("Dunbrel.setRunMode", "AssertionError", "outside 0 to 255", lambda b: b.dunbrel().setRunMode(1, 256)),
    Case("Dunbrel.setRunMode", "ValueError", "not one hex byte", lambda b: b.dunbrel().setRunMode(1, "zz")),
    Case("Dunbrel.setRunMode", "TypeError", "not a plain int", lambda b: b.dunbrel().setRunMode(1, 2.0)),
    Case("Grenlow.__init__", "ValueError", "does not know the board", lambda b: (b.grenlow(), Grenlow("nope"))),
    Case("Grenlow.__init__", "ValueError", "cannot be right", lambda b: misconfigured(b, Bench.grenlow, Grenlow)),
    Case("Grenlow.reg", "AssertionError", "outside 0 to 255", lambda b: b.grenlow().reg(256, 0, 0)),
    Case("Grenlow.reg", "ValueError", "readback_cycles", lambda b: b.grenlow().reg(0, 0, 1 << 16)),
    Case("Grenlow.reg", "TypeError", "not a plain int", lambda b: b.grenlow().reg(0, 0.0, 0)),
    Case("Grenlow.readback", "AssertionError", "readback_mode", lambda b: b.grenlow().readback(256)),
    Case("Grenlow.readback", "ValueError", "readback_cycles", lambda b: b.grenlow().readback(1, 1 << 16)),
    Case("Grenlow.readback", "TypeError", "not a plain int", lambda b: b.grenlow().readback(1.0)),
    Case("Grenlow.readback", "ValueError", "too short", lambda b: short_replies(b.grenlow()).readback()),
    Case("Grenlow.play", "IndexError", "fewer levels than step lengths", lambda b: [faulty_sequence(g._vade) and g.play() for g in [b.grenlow()]]),
    Case("Grenlow.play", "AssertionError", "delay", lambda b: b.grenlow().play(256)),
    Case("Grenlow.play", "ValueError", "readback_cycles", lambda b: b.grenlow().play(0, 0, 1 << 16)),
    Case("Grenlow.play", "TypeError", "not a plain int", lambda b: b.grenlow().play(0.0)),
    Case("Grenlow.setBias", "ValueError", "outside about -5 V to 5 V", lambda b: b.grenlow().setBias(1, 6.0)),
    Case("Grenlow.setBias", "TypeError", "not a number", lambda b: b.grenlow().setBias(1, "1")),
    Case("Grenlow.setDynamicBias", "ValueError", "a level outside", lambda b: b.grenlow().setDynamicBias(1, [6.0], [100])),
    Case("Grenlow.setDynamicBias", "ValueError", "not finite", lambda b: b.grenlow().setDynamicBias(1, [1.0], [math.inf])),
    Case("Grenlow.setDynamicBias", "IndexError", "more step lengths than levels", lambda b: b.grenlow().setDynamicBias(1, [1.0], [100, 200])),
    Case("Grenlow.setDynamicBias", "TypeError", "not a number", lambda b: b.grenlow().setDynamicBias(1, [1.0], [None])),
    Case("Ostrand.__init__", "ValueError", "no logger", lambda b: (b.ostrand(), b.no_logger(ostrand_module), Ostrand("B"))),
    Case("Ostrand.__init__", "ValueError", "not a board of the configuration", lambda b: (b.ostrand(), Ostrand("nope"))),
    Case("Ostrand.__init__", "ValueError", "cannot be right", lambda b: misconfigured(b, Bench.ostrand, Ostrand)),
    Case("Ostrand.open", "ConnectionError", "no attempt got a reply", lambda b: b.ostrand().open(retry=0)),
    Case("Ostrand.setOutput", "TypeError", "does not compare with numbers", lambda b: b.ostrand().setOutput("1", False)),
    Case("Nestrum.__init__", "ValueError", "no logger", lambda b: (b.nestrum(), b.no_logger(nestrum_module), Nestrum("B"))),
    Case("Nestrum.__init__", "ValueError", "not a board of the configuration", lambda b: (b.nestrum(), Nestrum("nope"))),
    Case("Nestrum.__init__", "ValueError", "cannot be right", lambda b: misconfigured(b, Bench.nestrum, Nestrum)),
    Case("Nestrum.open", "ConnectionError", "did not answer", lambda b: b.nestrum().open()),
    Case("Nestrum.close", "OSError", "closed already", lambda b: closed_twice(b.nestrum())),
]
for version in ("v3", "v6"):
    VADE += [
        Case("Ostrand.setBias", "ValueError", "outside about -5 V to 5 V", lambda b, v=version: b.ostrand(v).setBias(1, 6.0)),
        Case("Ostrand.setBias", "TypeError", "not a number", lambda b, v=version: b.ostrand(v).setBias(1, "1")),
        Case("Ostrand.setBias", "TypeError", "does not compare with numbers", lambda b, v=version: b.ostrand(v).setBias("1", 1.0)),
        Case("Ostrand.setDynamicBias", "ValueError", "a level outside", lambda b, v=version: b.ostrand(v).setDynamicBias(1, [6.0], [100])),
        Case("Ostrand.setDynamicBias", "ValueError", "not finite", lambda b, v=version: b.ostrand(v).setDynamicBias(1, [1.0], [math.inf])),
        Case("Ostrand.setDynamicBias", "IndexError", "more durations than levels", lambda b, v=version: b.ostrand(v).setDynamicBias(1, [1.0], [100, 200])),
        Case("Ostrand.setDynamicBias", "TypeError", "not a number", lambda b, v=version: b.ostrand(v).setDynamicBias(1, [1.0], ["100"])),
        Case("Ostrand.setRunMode", "TypeError", "does not compare with numbers", lambda b, v=version: b.ostrand(v).setRunMode("1", 1)),
        Case("Ostrand.setDynamicBias", "TypeError", "does not compare with numbers",
             lambda b, v=version: b.ostrand(v).setDynamicBias("1", [1.0], [100])),
    ]
VADE += [
    Case("Ostrand.setDynamicBias", "TypeError", "extra argument on a Grenlow", lambda b: b.ostrand("v6").setDynamicBias(1, [1.0], [100], 5)),
    Case("Ostrand.setRunMode", "AssertionError", "outside 0 to 255", lambda b: b.ostrand().setRunMode(1, 256)),
    Case("Ostrand.setRunMode", "ValueError", "not one hex byte", lambda b: b.ostrand().setRunMode(1, "zz")),
    Case("Ostrand.setRunMode", "TypeError", "not a plain int", lambda b: b.ostrand().setRunMode(1, 2.0)),
]


def refusing_peer(b):
    """A loopback address and port where nothing listens."""
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def closing_peer(b):
    """A loopback port whose listener takes each connection and closes it at once."""
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)
    b._made.append(listener)

    def close_one():
        connection, _ = listener.accept()
        connection.close()

    threading.Thread(target=close_one, daemon=True).start()
    return listener.getsockname()[1]


SARDIQ = [
    Case("Sardiq.__init__", "TypeError", "of another type", lambda b: Sardiq("127.0.0.1", "9904")),
    Case("Sardiq.__init__", "ConnectionRefusedError", "nothing listens", lambda b: Sardiq("127.0.0.1", refusing_peer(b))),
    Case("Sardiq.__init__", "socket.gaierror", "port` is negative", lambda b: Sardiq("127.0.0.1", -1)),
    Case("Sardiq.__init__", "EOFError", "closes the connection", lambda b: Sardiq("127.0.0.1", closing_peer(b))),
]


CONFIG = [
    Case("config.configure", "TypeError", "not iterable", lambda b: b.config.configure(5)),
    Case("config.configure", "TypeError", "items are not sequences", lambda b: b.config.configure([1, 2])),
    Case("config.configure", "TypeError", "not iterable", lambda b: b.config.configure(transparent=5)),
    Case("config.configure", "ValueError", "other than two items", lambda b: b.config.configure(["abc"])),
    Case("config.configure", "ValueError", "other than two items", lambda b: b.config.configure(transparent="ab")),
]

CASES = COMPILER + SRAM + TESSIK + BALMOR + BREVANT + PRENNIK + CORVELL + VADE + SARDIQ + CONFIG


def named_class(name):
    """The class a docstring names: a builtin, or a dotted name of a module ("socket.gaierror")."""
    module, _, attribute = name.rpartition(".")
    return getattr(importlib.import_module(module or "builtins"), attribute)


def check(case, bench):
    section = documented(case.owner)
    assert case.raised in section, f"{case.owner} documents no {case.raised}: {section}"
    matching = [c for c in conditions(section[case.raised]) if case.condition in c]
    assert len(matching) == 1, (
        f"{case.owner}: {case.raised} is documented for {conditions(section[case.raised])}, "
        f"{len(matching)} of them with the words {case.condition!r}")
    with pytest.raises(Exception) as caught:
        case.call(bench)
    expected, raised = named_class(case.raised), type(caught.value)
    assert raised is expected or (not case.exact and issubclass(raised, expected)), (
        f"{case.owner} raised {raised.__module__}.{raised.__qualname__} where its docstring names {case.raised}: "
        f"{caught.value!r}")


# One class per area, so that a parallel run spreads them over its shards.
class TestCompilerAndImage:
    @pytest.mark.parametrize("case", COMPILER + SRAM, ids=str)
    def test_a_documented_case_raises_the_class_its_docstring_names(self, case, bench):
        check(case, bench)


class TestAwgBoards:
    @pytest.mark.parametrize("case", TESSIK + BALMOR + BREVANT, ids=str)
    def test_a_documented_case_raises_the_class_its_docstring_names(self, case, bench):
        check(case, bench)


class TestAdcBoards:
    @pytest.mark.parametrize("case", PRENNIK + CORVELL, ids=str)
    def test_a_documented_case_raises_the_class_its_docstring_names(self, case, bench):
        check(case, bench)


class TestDcBiasBoardsRemoteClientAndConfiguration:
    @pytest.mark.parametrize("case", VADE + SARDIQ + CONFIG, ids=str)
    def test_a_documented_case_raises_the_class_its_docstring_names(self, case, bench):
        check(case, bench)


# Documented conditions no row makes happen, each with its reason: (method, class, words of the
# condition). Ctrl-C (KeyboardInterrupt) is shown by the tests that interrupt long calls, not here.
UNROWED = {
    ("Sardiq.__init__", "TimeoutError", "does not answer the connection"): "a host that never answers takes six tries of 3 s",
    ("Sardiq.__init__", "TimeoutError", "within 600 s"): "a service that never answers takes 600 s",
}


def documented_conditions():
    """(method, class, condition) of every "Raises:" entry of the methods of OWNERS."""
    for owner, cls in OWNERS.items():
        for name in (["__init__"] if cls is Sardiq else vars(cls)):
            doc = getattr(getattr(cls, name), "__doc__", None) or ""
            if not any(line.strip() == "Raises:" for line in doc.splitlines()):
                continue
            for raised, text in raises_section(doc).items():
                if raised != "KeyboardInterrupt":
                    for condition in conditions(text):
                        yield f"{owner}.{name}", raised, condition


def test_every_documented_condition_has_a_row():
    """A condition added to a "Raises:" section of these methods gets its row here, or a reason above."""
    rows = {}
    for case in CASES:
        rows.setdefault((case.owner, case.raised), []).append(case.condition)
    unrowed = {(owner, raised): [] for owner, raised, _ in UNROWED}
    for owner, raised, words in UNROWED:
        unrowed[owner, raised].append(words)
    missing, reasoned = [], set()
    for owner, raised, condition in documented_conditions():
        if any(words in condition for words in rows.get((owner, raised), [])):
            assert not any(words in condition for words in unrowed.get((owner, raised), [])), (
                f"a row makes {owner} {raised} {condition!r} happen now: drop it from UNROWED")
            continue
        reason = [words for words in unrowed.get((owner, raised), []) if words in condition]
        if reason:
            reasoned.add((owner, raised, reason[0]))
        else:
            missing.append(f"{owner} {raised}: {condition}")
    assert not missing, "documented, made to happen by no row:\n" + "\n".join(missing)
    assert reasoned == set(UNROWED), f"UNROWED names conditions no docstring documents: {set(UNROWED) - reasoned}"
