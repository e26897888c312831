"""The transports against the script code their calls run, by kind.

A receive formats its warnings with the script's own time-out and batch size (their __format__), reads
its time-out (__float__) and logs the board's address (a text's __str__, or a signal handler that runs
at any bytecode boundary of that code); a receive of the RPC transport logs the text of the error its
queue raised. Each of these may rebind the transport's attributes, its logger above all: the call
goes on with what it holds and logs through the logger as it is then, never through one freed under
it. The old loggers are witnesses that note every use and their end.

Each table runs in a child interpreter (tests/support/hostile.py), so a crash fails the case that
caused it; the transports face real peers: a fake UDP board, the local loopback interface, the RPC
transport's local services.
"""
import contextlib
import os
import signal
import socket
import time
import types

import pytest

from tests.peers.hosts import free_local_port
from tests.peers.udp_board import QueueProbe, UdpBoard
from tests.support.hostile import FloatLike, TextLike, WitnessObject, formatting, replacing, run_table, witness

BOARD_MAC = bytes.fromhex("02b0a4d0000a")
KEY = "test-key-script-state"


def logger(name, events):
    """A logger witness: every level method does nothing."""
    quiet = lambda *args, **kwargs: None  # noqa: E731
    return WitnessObject(name, events, debug=quiet, info=quiet, warning=quiet, error=quiet,
                         isEnabledFor=lambda level: True)


def rebinding_logger(transport, events):
    """The act that puts a new logger in the transport's place of the old one."""
    return replacing(transport, "logger", lambda: logger("new logger", events))


# ---- transports that face a peer, each closed after its case ---------------------------------------


@contextlib.contextmanager
def kavrel(events, port=None):
    """The UDP transport of a fake board (`board` on the transport), with a logger witness."""
    from src.infrastructure.kavrel import Kavrel
    with UdpBoard() as board:
        k = Kavrel(board.address, port or free_local_port(), "127.0.0.1", logger=logger("old logger", events))
        k.board = board
        try:
            yield k
        finally:
            k.close()


def pendrel(events):
    from src.infrastructure.pendrel import Pendrel
    return contextlib.closing(Pendrel(BOARD_MAC, "lo", logger=logger("old logger", events)))


def haldrun(events):
    from src.infrastructure import haldrun as module
    module.platform = types.SimpleNamespace(system=lambda: "Windows")
    module.get_device_name = lambda mac: "lo"
    return contextlib.closing(module.Haldrun(BOARD_MAC, "lo", host_mac="02:b0:a4:d0:00:0a",
                                             logger=logger("old logger", events)))


def kelvo(events):
    from src.infrastructure.kelvo import Kelvo
    return contextlib.closing(Kelvo(BOARD_MAC, "lo", logger=logger("old logger", events)))


# ---- a receive's warnings, formatted with the script's values --------------------------------------


def warned_the_held_logger(events):
    """The warning went to the logger the call held while the line was formatted, which was freed once
    the call let go of it (the table's check: never used after)."""
    assert ("old logger", "warning") in events and ("old logger", "freed") in events, events


def timeout_formatted(transport):
    """recv_by_type times out; the time-out's __format__, run for the warning, rebinds the logger."""
    def case(events):
        with transport(events) as t:
            assert t.recv_by_type(5, formatting(0.01, rebinding_logger(t, events))) is None
        warned_the_held_logger(events)
    return case


def batch_size_formatted(transport):
    """A short batch; the batch size's __format__, run for the warning, rebinds the logger."""
    def case(events):
        with transport(events) as t:
            assert t.recv_batch_by_type(5, formatting(2, rebinding_logger(t, events)), 0.01) == ([], 0)
        warned_the_held_logger(events)
    return case


# ---- the UDP transport's log of strangers ----------------------------------------------------------


def queue_stranger_datagram(port):
    """A datagram of another sender waits on the transport's socket: the receive drops it and logs it."""
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as stranger:
        stranger.bind(("127.0.0.1", 0))
        probe = QueueProbe("127.0.0.1", ("127.0.0.1", port))
        stranger.sendto(b"x" * 5, ("127.0.0.1", port))
        while probe.queued() == 0:
            time.sleep(0.001)


def rebinding_address_and_logger(k, events):
    def rebind():
        k.ip = k.board.address
        k.logger = logger("new logger", events)
    return rebind


def kavrel_address_text(make_ip):
    """A typed receive that drops a stranger's datagram, whose board address is `make_ip(...)`: the
    log of the stranger reads the address's text, and then the logger as it is."""
    def case(events):
        port = free_local_port()
        with kavrel(events, port) as k:
            k.ip = make_ip(k.board.address, rebinding_address_and_logger(k, events))
            queue_stranger_datagram(port)
            k.recv_batch_by_type(5, 1, 0.01)
        assert ("old logger", "freed") in events and ("new logger", "debug") in events, events
    return case


class Alarming(str):
    """Text whose __str__ makes SIGALRM pending: the handler runs at the next bytecode boundary,
    inside the __str__ that the receive's log called."""

    def __str__(self):
        os.kill(os.getpid(), signal.SIGALRM)
        return str.__str__(self)


def alarm_handler_rebinding(address, rebind):
    def handler(signum, frame):
        signal.signal(signal.SIGALRM, signal.SIG_DFL)
        rebind()
    signal.signal(signal.SIGALRM, handler)
    return Alarming(address)


def kavrel_timeout_read(events):
    """recv() reads its time-out, whose __float__ rebinds the logger and the board's address: the receive
    goes on with those it took."""
    port = free_local_port()
    with kavrel(events, port) as k:
        k.ip = witness(k.board.address, "old ip", events)
        k.timeout = FloatLike(30.0, rebinding_address_and_logger(k, events))
        queue_stranger_datagram(port)
        k.board.send([b"reply"], ("127.0.0.1", port))
        assert k.recv() == (b"reply", 5)
    assert ("old logger", "debug") in events and ("old logger", "freed") in events, events
    assert ("old ip", "__str__") in events and ("old ip", "freed") in events, events


CASES = [
    ("Kavrel.recv_by_type, the time-out's __format__ rebinds the logger", timeout_formatted(kavrel)),
    ("Kavrel.recv_batch_by_type, the batch size's __format__ rebinds the logger", batch_size_formatted(kavrel)),
    ("Kavrel stranger log, the address's __str__ rebinds address and logger",
     kavrel_address_text(lambda address, rebind: TextLike(address, rebind))),
    ("Kavrel stranger log, a SIGALRM handler in the address's __str__ rebinds address and logger",
     kavrel_address_text(alarm_handler_rebinding)),
    ("Kavrel.recv, the time-out's __float__ rebinds address and logger", kavrel_timeout_read),
    ("Pendrel.recv_by_type, the time-out's __format__ rebinds the logger", timeout_formatted(pendrel)),
    ("Haldrun.recv_by_type, the time-out's __format__ rebinds the logger", timeout_formatted(haldrun)),
]


def test_transport_calls_hold_what_the_script_code_they_run_rebinds():
    assert run_table(__file__, debug_allocator=True, must_complete=True) == [label for label, _ in CASES]


KELVO_CASES = [
    ("Kelvo.recv_by_type, the time-out's __format__ rebinds the logger", timeout_formatted(kelvo)),
    ("Kelvo.recv_batch_by_type, the batch size's __format__ rebinds the logger", batch_size_formatted(kelvo)),
]


@pytest.mark.skipif(os.geteuid() != 0, reason="packet sockets need root")
def test_packet_socket_calls_hold_what_the_script_code_they_run_rebinds():
    ran = run_table(__file__, "KELVO_CASES", debug_allocator=True, must_complete=True)
    assert ran == [label for label, _ in KELVO_CASES]


# ---- the RPC transport's log of its queue's error --------------------------------------------------


def merrow_queue_error_text(events):
    """The board's queue (a script's, in the transport's place) raises an error whose text rebinds the
    logger: the receive logs that text as its reason."""
    from src.infrastructure import netif
    from src.infrastructure.merrow import Merrow

    netif.net_if_addrs = lambda: {"eth0": [(0, "02:00:00:00:00:01")]}
    t = Merrow(BOARD_MAC, "eth0", logger=logger("old logger", events))
    try:
        class Broken(Exception):
            def __str__(self):
                t.logger = logger("new logger", events)
                return "the queue is gone"

        class Queue:
            def get(self, block, timeout):
                raise Broken()

        t._msg_queue = Queue()
        assert t.recv_batch_by_type(5, 1, 0.01) == ([], 0)
    finally:
        t.close()
    assert ("old logger", "error") in events and ("old logger", "freed") in events, events


MERROW_CASES = [
    ("Merrow receive, the queue error's __str__ rebinds the logger", merrow_queue_error_text),
]


@pytest.fixture
def services(monkeypatch):
    """The RPC transport's local services, started here (not in the child, whose crash would leave them
    running), and their key for the child."""
    from tests.peers.rpc_services import KEY_VARIABLE, RpcServices

    monkeypatch.setenv(KEY_VARIABLE, KEY)
    with RpcServices(key=KEY.encode()) as running:
        yield running


def test_rpc_calls_hold_what_the_script_code_they_run_rebinds(services):
    ran = run_table(__file__, "MERROW_CASES", debug_allocator=True, must_complete=True)
    assert ran == [label for label, _ in MERROW_CASES]


# ---- overridable steps that misbehave --------------------------------------------------------------
# The transports look their helpers up on their module at call time, so a script may replace one; one
# that gives the wrong kind of value ends the call in an exception that names it, never in a frame
# dropped unseen, a count that disagrees with the payloads, or an unnamed error.


def pendrel_with(monkeypatch, **replaced):
    from src.infrastructure import pendrel
    for name, value in replaced.items():
        monkeypatch.setattr(pendrel, name, value)
    return pendrel.Pendrel(BOARD_MAC, "lo")


def relay_pendrel(monkeypatch, pack=None, unpack=None):
    """A capture transport in relay mode whose module's Transparent is the script's."""
    t = pendrel_with(monkeypatch, QueryTransparent=lambda mac: "02:00:00:00:00:01",
                     Transparent=types.SimpleNamespace(pack=pack, unpack=unpack))
    t.transparency = True
    return t


def haldrun_with(monkeypatch, **replaced):
    from src.infrastructure import haldrun
    monkeypatch.setattr(haldrun, "platform", types.SimpleNamespace(system=lambda: "Windows"))
    monkeypatch.setattr(haldrun, "get_device_name", lambda mac: "lo")
    for name, value in replaced.items():
        monkeypatch.setattr(haldrun, name, value)
    return haldrun.Haldrun(BOARD_MAC, "lo")


class Rounding:
    """A time-out whose math.ceil gives `value`."""

    def __init__(self, value):
        self.value = value

    def __ceil__(self):
        return self.value


def relay_pack(monkeypatch, timeout):
    from src.infrastructure import transparent
    monkeypatch.setattr(transparent, "QueryTransparent", lambda mac: "02:00:00:00:00:01")
    return transparent.Transparent.pack(BOARD_MAC, bytes(6), b"abc", timeout)


# (label, the call, the exception, a part of its text)
OVERRIDES = [
    ("Pendrel, TaskScheduler gives None", lambda mp: pendrel_with(mp, TaskScheduler=lambda: None),
     TypeError, "task scheduler must be a src.infrastructure.task.TaskScheduler, not NoneType"),
    ("Haldrun, TaskSchedulerMyri gives a text", lambda mp: haldrun_with(mp, TaskSchedulerMyri=lambda: "tasks"),
     TypeError, "TaskSchedulerMyri, not str"),
    ("Transparent.pack, the time-out rounds up to a float", lambda mp: relay_pack(mp, Rounding(2.5)),
     TypeError, "round up to an int, not float"),
    ("Transparent.pack, the time-out rounds up to None", lambda mp: relay_pack(mp, Rounding(None)),
     TypeError, "round up to an int, not NoneType"),
    ("Transparent.pack, the time-out rounds up to a huge int", lambda mp: relay_pack(mp, Rounding(10 ** 30)),
     OverflowError, "0 to 65535 seconds"),
    ("Pendrel relay send, Transparent.pack gives None",
     lambda mp: relay_pendrel(mp, pack=lambda *args, **kwargs: None).send(b"abc"),
     TypeError, "Transparent.pack must return bytes, not NoneType"),
    ("Pendrel relay send, Transparent.pack gives a text",
     lambda mp: relay_pendrel(mp, pack=lambda *args, **kwargs: "frame").send(b"abc"),
     TypeError, "Transparent.pack must return bytes, not str"),
    ("Pendrel relay receive, Transparent.unpack gives None",
     lambda mp: relay_pendrel(mp, unpack=lambda frames: None).recv_batch_by_type(5, 1, 0.01),
     TypeError, "Transparent.unpack must return a list, not NoneType"),
    ("Pendrel relay receive, Transparent.unpack gives a list of the wrong length",
     lambda mp: relay_pendrel(mp, unpack=lambda frames: [b"payload"]).recv_batch_by_type(5, 1, 0.01),
     ValueError, "returned 1 payloads for 0 frames"),
]


@pytest.mark.parametrize("call, error, text", [pytest.param(*row[1:], id=row[0]) for row in OVERRIDES])
def test_a_replaced_step_that_misbehaves_ends_the_call_in_a_named_error(monkeypatch, call, error, text):
    with pytest.raises(error, match=text):
        call(monkeypatch)
