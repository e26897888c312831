"""A call keeps alive what it read from the script's objects until it is done with it.

A receive that waits with the interpreter unlocked, a handshake that asks the board, a walk over a
list, a stop that waits for a capture thread, a render of samples: meanwhile a script thread, or the
script's own code that the call runs (a logger, an override, a number's __float__ or __eq__), may
rebind the attribute the call read or empty the list it walks. The call goes on with the object it
started with, never with one freed under it.

Every case makes the swap at a moment the call is sure to be inside: the receiving thread sits in
its wait, or the swap is made by the script code that the call itself runs. The objects swapped out
note when they are freed, and every case checks that nothing happened to an object after that.
"""
import socket
import threading
import time
import types

import numpy as np
import pytest

from tests.peers.hosts import free_local_port
from tests.peers.udp_board import QueueProbe, UdpBoard
from tests.support.threads import wait_in_wait

BOARD = bytes.fromhex("02b0a4d0000a")
CONNECTED = "设备初始化成功，可以连接至设备"


class Events(list):
    """(name, what) in the order it happened, "freed" among them."""

    def freed(self, name):
        return (name, "freed") in self

    def assert_nothing_after_freeing(self):
        for name in {name for name, what in self if what == "freed"}:
            after = self[self.index((name, "freed")) + 1:]
            assert [e for e in after if e[0] == name] == [], "%s was used after it was freed: %r" % (name, self)


class Witness:
    """A logger with every level on: it notes each line, and when it is freed."""

    def __init__(self, name, events):
        self.name, self.events = name, events

    def isEnabledFor(self, level):
        return True

    def _line(self, message, *args):
        self.events.append((self.name, message % args if args else message))

    debug = info = warning = error = _line

    def __del__(self):
        self.events.append((self.name, "freed"))


class Text(str):
    """Text that notes when it is freed."""

    @classmethod
    def made(cls, value, name, events):
        text = cls(value)
        text.name, text.events = name, events
        return text

    def __del__(self):
        self.events.append((self.name, "freed"))


@pytest.fixture
def udp_board_config(board_config):
    """Board "B" of generation v3 on the UDP transport, facing a fake board that answers nothing."""
    with UdpBoard() as peer:
        board_config.configure({"version": "v3", "netif": "lo", "netif_ip": "127.0.0.1", "boards": {"B": {
            "socket_type": "kavrel", "ip": peer.address, "port": free_local_port(), "mac": "00-11-22-33-44-55",
            "channels": 4, "samplerate": 2e9, "period": 4e-9, "delay": 0}}})
        yield peer


# ---- a receive that waits with the interpreter unlocked --------------------------------------------


def kavrel(board, port, events):
    from src.infrastructure.kavrel import Kavrel
    return Kavrel(Text.made(board.address, "old ip", events), port, "127.0.0.1",
                  logger=Witness("old logger", events))


def pellane(board, port, events):
    from src.infrastructure.pellane import Pellane
    return Pellane(Text.made(board.address, "old ip", events), str(port), "127.0.0.1")


def new_logger(board, events):
    return Witness("new logger", events)


def new_ip(board, events):
    return Text.made(board.address, "new ip", events)


# (label, the board's port, how to build the transport, the receive, attribute, its new value, old name)
RECEIVES = [
    ("Kavrel.recv logger", 10000, kavrel, lambda t: t.recv(), "logger", new_logger, "old logger"),
    ("Kavrel.recv ip", 10000, kavrel, lambda t: t.recv(), "ip", new_ip, "old ip"),
    ("Pellane.recv ip", 5081, pellane, lambda t: t.recv(100, 30), "ip", new_ip, "old ip"),
]


@pytest.mark.parametrize("board_port, make, receive, attribute, new_value, old",
                         [pytest.param(*row[1:], id=row[0]) for row in RECEIVES])
def test_an_attribute_rebound_while_a_receive_waits(board_port, make, receive, attribute, new_value, old):
    events = Events()
    with UdpBoard(port=board_port) as board, socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as stranger:
        port = free_local_port()
        transport = make(board, port, events)
        try:
            # A stranger's datagram waits first: the receive drops it and logs it once it is done.
            stranger.bind(("127.0.0.1", 0))
            stranger.sendto(b"x" * 5, ("127.0.0.1", port))
            queue = QueueProbe("127.0.0.1", ("127.0.0.1", port))
            while queue.queued() == 0:
                time.sleep(0.001)
            got = {}
            waiting = threading.Thread(target=lambda: got.update(reply=receive(transport)))
            waiting.start()
            wait_in_wait(waiting)
            setattr(transport, attribute, new_value(board, events))
            held_while_waiting = not events.freed(old)
            board.send([b"reply"], ("127.0.0.1", port))
            waiting.join()
        finally:
            getattr(transport, "close", lambda: None)()
    assert held_while_waiting, events
    assert got["reply"][0] == b"reply"
    assert events.freed(old)
    events.assert_nothing_after_freeing()


# ---- a facade's handshake, whose board rebinds the facade's logger and board -----------------------


class Stub:
    """Whatever a facade calls on it does nothing."""

    def __getattr__(self, name):
        return lambda *args, **kwargs: None


class HandshakeBoard:
    """A board in the facade's place. Its readbacks answer in turn from `answers`; the first one
    rebinds the facade's logger and board, as a script's code run meanwhile may."""

    def __init__(self, events, answers):
        self.events, self.answers, self.facade = events, list(answers), None

    def open(self):
        pass

    def readback(self, *args, **kwargs):
        self.events.append(("old board", "readback"))
        facade, self.facade = self.facade, None
        if facade is not None:
            logger = Witness("new logger", self.events)
            if isinstance(getattr(facade, "kwargs", None), dict):
                facade.kwargs["logger"] = logger  # the options that hand the logger on hold it too
            facade.logger = logger
            facade.handle = Stub()
        return self.answers.pop(0)

    def __del__(self):
        self.events.append(("old board", "freed"))


def opened_facade(module, name, open_call, attempts):
    """A facade of board "B" whose board is a HandshakeBoard answering the last of `attempts` readbacks."""
    def make(events, monkeypatch):
        import importlib
        facade = getattr(importlib.import_module(module), name)("B")
        facade.logger = Witness("old logger", events)
        board = HandshakeBoard(events, [None] * (attempts - 1) + [{"version": 1}])
        board.facade, facade.handle = facade, board
        return facade, board, lambda: open_call(facade)
    return make


def connected_brevant(events, monkeypatch):
    """A Brevant that connects to board "B"; its logger is the one connect takes from the factory."""
    import src.brevant as brevant
    facade = brevant.Brevant(1.0)
    board = HandshakeBoard(events, [None, {"version": 1}])
    board.facade = facade
    monkeypatch.setattr(brevant, "getLogger", lambda **keywords: (True, Witness("old logger", events)))
    monkeypatch.setattr(brevant, "Tessik", lambda host, **options: board)
    return facade, board, lambda: facade.connect("B", True, 2)


# (label, how to build the facade, its board and the handshake)
HANDSHAKES = [
    ("Balmor", opened_facade("src.balmor", "Balmor", lambda f: f.open(True, 2), 2)),
    ("Corvell", opened_facade("src.corvell", "Corvell", lambda f: f.open(True, 2), 2)),
    ("Ostrand", opened_facade("src.ostrand", "Ostrand", lambda f: f.open(True, 2), 2)),
    ("Nestrum", opened_facade("src.nestrum", "Nestrum", lambda f: f.open(True), 1)),
    ("Brevant", connected_brevant),
]


@pytest.mark.parametrize("make", [pytest.param(m, id=label) for label, m in HANDSHAKES])
def test_a_handshake_whose_board_rebinds_the_facade(udp_board_config, monkeypatch, make):
    events = Events()
    facade, board, handshake = make(events, monkeypatch)
    del board
    handshake()
    del facade, handshake
    assert ("old logger", CONNECTED) in events, events
    assert events.index(("old logger", CONNECTED)) < events.index(("old logger", "freed"))
    events.assert_nothing_after_freeing()


# ---- a walk over a list that the code it runs empties (the cases are in CALLS below) ---------------


def board_class(events):
    """Boards of "B" that answer for a relay and note when they are freed, each under its label."""
    from src.infrastructure.orrund import Orrund

    class Board(Orrund):
        host_mac = "00:11:22:33:44:55"

        def __init__(self, label):
            super().__init__("B")
            self.label = label

        def __del__(self):
            events.append((self.label, "freed"))
    return Board


def transparent_construction(events, monkeypatch):
    from src.infrastructure.transparent import Transparent
    device = []

    class Trap:
        """Looked at as a board, it empties the list it came in."""

        @property
        def __class__(self):
            device.clear()
            return Trap

    device += [Trap(), board_class(events)("board")]
    relay = Transparent(device)
    assert [type(b).__name__ for b in relay.handles] == ["Board"]


def transparent_enable(events, monkeypatch):
    from src.infrastructure import transparent
    Board = board_class(events)
    relay = transparent.Transparent([Board("board 1"), Board("board 2")])

    def query(mac):
        events.append(("relay", "asked"))
        relay.handles.clear()
        return "02:e1:a7:00:00:01"
    monkeypatch.setattr(transparent, "QueryTransparent", query)
    relay.enable()
    assert events.count(("relay", "asked")) == 2


def transparent_disable(events, monkeypatch):
    from src.infrastructure.transparent import Transparent
    relay = None

    class Board(board_class(events)):
        def get_sock(self):
            events.append((self.label, "asked"))
            relay.handles.clear()
            return super().get_sock()
    relay = Transparent([Board("board 1"), Board("board 2")])
    relay.disable()
    assert ("board 1", "asked") in events and ("board 2", "asked") in events


def mixer_tables(events, monkeypatch):
    from src.adc.prennik import Prennik
    tables = []

    class Pair:
        """An (I, Q) pair that empties the list it came in when it is unpacked."""

        def __iter__(self):
            tables.clear()
            return iter(([1, 2], [3, 4]))

    tables += [Pair(), ([5], [6])]
    assert Prennik._generate_mixtable(tables) == [[[[1, 3], [2, 4]]], [[[5, 6]]]]



# ---- a stop that waits for the capture thread, while the transport starts capturing again -----------


class RestartingHandler:
    """A capture handler whose loop runs until the `restart_at`-th stop. That stop has the transport
    start capturing again, once the old loop has ended: the transport's capture thread is then
    replaced while the stop that asked waits for the old one."""

    restart_at = 1

    def __init__(self, *args):
        self.enters, self.stops, self.transport = 0, 0, None
        self.stopped = threading.Event()
        RestartingHandler.made = self

    def __enter__(self):
        self.enters += 1

    def __exit__(self, *exc):
        return False

    def run(self, callback):
        self.stopped.wait(30)

    def stop(self):
        self.stops += 1
        if self.stops < self.restart_at:
            return
        self.stopped.set()
        if self.stops == self.restart_at and self.transport is not None:
            deadline = time.monotonic() + 30
            while self.enters == 1:  # the old loop leaves on its own thread, then run() starts anew
                assert time.monotonic() < deadline, "the capture thread did not leave its loop"
                self.transport.run()
                time.sleep(0.001)


def pendrel_transport(monkeypatch):
    from src.infrastructure import pendrel
    monkeypatch.setattr(pendrel, "PcapHandler", RestartingHandler)
    return pendrel.Pendrel(BOARD, "lo")


def haldrun_transport(monkeypatch):
    from src.infrastructure import haldrun
    monkeypatch.setattr(haldrun, "platform", types.SimpleNamespace(system=lambda: "Windows"))
    monkeypatch.setattr(haldrun, "get_device_name", lambda mac: "lo")
    monkeypatch.setattr(haldrun, "PcapHandlerMyri", RestartingHandler)
    return haldrun.Haldrun(BOARD, "lo", host_mac="02:b0:a4:d0:00:0a")


# (label, how to build the transport, the stop, the stop at which the handler restarts the capture)
STOPS = [
    ("Pendrel leaving its scope", pendrel_transport, lambda t: t.__exit__(None, None, None), 2),
    ("Haldrun.stop", haldrun_transport, lambda t: t.stop(), 1),
    ("Haldrun leaving its scope", haldrun_transport, lambda t: t.__exit__(None, None, None), 1),
]


@pytest.mark.parametrize("make, stop, restart_at", [pytest.param(*row[1:], id=row[0]) for row in STOPS])
def test_a_capture_started_again_while_a_stop_waits(monkeypatch, make, stop, restart_at):
    monkeypatch.setattr(RestartingHandler, "restart_at", restart_at)
    monkeypatch.setattr(RestartingHandler, "made", None, raising=False)
    transport = make(monkeypatch)
    transport.run()
    handler = RestartingHandler.made
    handler.transport = transport
    stop(transport)
    assert handler.enters == 2
    handler.transport = None
    transport.close()


# ---- values rebound by the script's numbers while a call reads them (the cases are in CALLS below) --


def sevrin_class(events, name):
    from src.wave.sevrin import Sevrin

    class Watched(Sevrin):
        def __del__(self):
            events.append((name, "freed"))
    return Watched


def sram_content(events, monkeypatch):
    """The image renders a fragment's samples, and the amplitude's __float__ unplaces the waveform."""
    from src.sram import Sram
    sram = Sram(2e9, 4e-9)

    class Amplitude:
        def __float__(self):
            sram.wavelist[0].waver = None
            events.append(("swap", "held" if not events.freed("old waveform") else "freed"))
            return 1000.0

    sram.addWave(sevrin_class(events, "old waveform")(np.ones(32), "w", Amplitude()), 1)
    content = sram.getSramContent()
    assert (1000).to_bytes(2, "little") * 32 in content
    assert ("swap", "held") in events


def sram_placement(events, monkeypatch):
    """A waveform is placed in the image, and its name, read for the placement, rebinds the image's rate."""
    from src.sram import Sram
    from src.wave.sevrin import Sevrin
    sram = Sram(2e9, 4e-9)

    class Rate(float):
        def __del__(self):
            events.append(("old rate", "freed"))

    class Named(Sevrin):
        @property
        def name(self):
            if isinstance(sram.samplerate, Rate):
                sram.samplerate = 2e9
                events.append(("swap", "held" if not events.freed("old rate") else "freed"))
            return "w"

    sram.samplerate = Rate(2e9)
    sram.addWave(Named(np.ones(32), "w", 1), 1, False)
    assert sram.wavelist[0].ticksPerClock == 8
    assert ("swap", "held") in events


def placed_content(events, monkeypatch):
    """A placement hands its waveform its cycle, whose __eq__ rebinds the placement's cycle."""
    from src.wave.plimsk import Plimsk

    class Cycle(float):
        __hash__ = float.__hash__

        def __eq__(self, other):
            placement.cycle = 2.0
            events.append(("old cycle", "compared"))
            return float.__eq__(self, other)

        def __floordiv__(self, other):
            events.append(("old cycle", "divided"))
            return float.__floordiv__(self, other)

        def __del__(self):
            events.append(("old cycle", "freed"))

    placement = Plimsk(0, sevrin_class(events, "waveform")(np.ones(8), "w", 1), Cycle(2.0))
    content, length = placement.getContent()
    assert length == 32 and ("old cycle", "divided") in events


def sevrin_samples(events, monkeypatch):
    """A waveform reads its samples, whose __len__ rebinds the waveform's samples."""
    from src.wave.sevrin import Sevrin
    owner = []

    class Samples:
        def __len__(self):
            if owner:
                owner[0].setWave(np.zeros(4))
            return 4

        def __array__(self, dtype=None, copy=None):
            events.append(("old samples", "read"))
            return np.ones(4)

        def __del__(self):
            events.append(("old samples", "freed"))

    owner.append(Sevrin(Samples(), "w", 1))
    assert owner[0].getContent(1) == (1).to_bytes(2, "little") * 4
    assert ("old samples", "read") in events


def prennik_windows(events, monkeypatch):
    """The window table is written while the script's windows rebind the board's clock period."""
    from src.adc.prennik import Prennik
    board = Prennik("B")

    class Period(float):
        def __del__(self):
            events.append(("old period", "freed"))

    class Windows:
        passes = 0

        def __iter__(self):
            Windows.passes += 1
            if Windows.passes == 2:  # the table's pass, after the board counted the windows
                board.period = 4.0
                events.append(("swap", "held" if not events.freed("old period") else "freed"))
            return iter([(8, 40)])

    board.period = Period(4.0)
    try:
        board.demodulation_mode_reg(0, 1, Windows())
    finally:
        board.close()
    assert ("swap", "held") in events


def prennik_receiver(events, monkeypatch):
    """A demodulated batch comes through the receiver, and the batch size's __gt__ replaces it."""
    from src.adc.prennik import Prennik
    board = Prennik("B")

    class Receiver:
        def __init__(self, name):
            self.name = name

        def recv_batch_by_type(self, type_len, batch_size, timeout=None):
            events.append((self.name, "received"))
            return [bytes(type_len)], 1

        def __del__(self):
            events.append((self.name, "freed"))

    class Shots(int):
        def __gt__(self, other):
            board.haldrun = Receiver("new receiver")
            events.append(("swap", "held" if not events.freed("old receiver") else "freed"))
            return int.__gt__(self, other)

    board.version = "v9"  # results through the receiver
    board.haldrun = Receiver("old receiver")
    try:
        board.demodulation_mode_receive(Shots(1), 1, 1, 1, 1)
    finally:
        board.close()
    assert ("swap", "held") in events and ("old receiver", "received") in events


def fennaro_registry(events, monkeypatch):
    """A channel's output switch, looked at while the registry packet is written, rebinds the packet's
    builder; the write then fails, and the builder it began with gets its packet back."""
    from src.vade.fennaro import Fennaro
    from src.vade.yarrel import Yarrel
    editor = Fennaro()

    class Watched(Yarrel):
        def __del__(self):
            events.append(("old builder", "freed"))

    class Switch:
        def __bool__(self):
            editor.calvent = Yarrel()
            events.append(("swap", "held" if not events.freed("old builder") else "freed"))
            return True

    editor.calvent = Watched()
    packet = editor.calvent.payload
    before = bytes(packet)
    editor.setOutput(1, Switch())
    with pytest.raises(AssertionError):
        editor.reg(999)  # a delay outside 0 to 255
    assert ("swap", "held") in events and bytes(packet) == before


def fennix_compile(events, monkeypatch):
    """A step length's __float__, read while the operation table is compiled, rebinds the table."""
    from src.vade.brassok import Brassok
    from src.vade.fennix import Fennix
    editor = Fennix()

    class Watched(Brassok):
        def __del__(self):
            events.append(("old table", "freed"))

    class Length:
        armed = False

        def __float__(self):
            if Length.armed:
                Length.armed = False
                editor.opt_table = Brassok()
                events.append(("swap", "held" if not events.freed("old table") else "freed"))
            return 400.0

    editor.opt_table = Watched()
    editor.setDynamicBias(1, [1.0], [Length()])
    Length.armed = True
    assert editor.compile()
    assert ("swap", "held") in events


# ---- the script code a call runs empties the list it walks, or rebinds what it reads ---------------

# (label, the call and its own checks)
CALLS = [
    ("Transparent construction", transparent_construction),
    ("Transparent.enable", transparent_enable),
    ("Transparent.disable", transparent_disable),
    ("Prennik._generate_mixtable", mixer_tables),
    ("Sram.getSramContent", sram_content),
    ("Sram.addWave", sram_placement),
    ("Plimsk.getContent", placed_content),
    ("Sevrin.getContent", sevrin_samples),
    ("Prennik.demodulation_mode_reg", prennik_windows),
    ("Prennik.demodulation_mode_receive", prennik_receiver),
    ("Fennaro.reg", fennaro_registry),
    ("Fennix.compile", fennix_compile),
]


@pytest.mark.parametrize("call", [pytest.param(c, id=label) for label, c in CALLS])
def test_what_the_script_code_a_call_runs_rebinds_or_empties(udp_board_config, monkeypatch, call):
    events = Events()
    call(events, monkeypatch)
    events.assert_nothing_after_freeing()
