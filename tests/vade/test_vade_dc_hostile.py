"""The DC-bias facades Nestrum and Ostrand against script code that replaces their attributes from
inside the call that reads them. The table runs in a child interpreter (tests/support/hostile.py): a
crash, a SystemError or a witness used after it was freed fails it."""
from tests.support.hostile import (
    IndexLike, Operating, Reflecting, TextLike, TruthLike, WitnessObject, replacing, run_table, witness)

HOST = "VADE-H"


def board(events, name="board"):
    """A stand-in VADE board that notes every read: it takes the facades' settings without a network."""
    ignore = lambda *args, **kwargs: None  # noqa: E731
    return WitnessObject(name, events, open=ignore, close=ignore, reset=ignore, resetVADE=ignore, play=ignore,
                         setBias=ignore, setOutput=ignore, readback=lambda: None)


def facade(events, name):
    """The facade class `name` of board HOST, its board object a stand-in and its logger a witness."""
    import importlib

    from src.infrastructure import config

    config.configure({"version": "v3", "netif_ip": "127.0.0.1", "netif": "lo", "boards": {HOST: {
        "socket_type": "kavrel", "ip": "127.0.0.1", "port": 0, "mac": "00:11:22:33:44:55"}}})
    made = getattr(importlib.import_module("src." + name.lower()), name)(HOST)
    made.handle.close()
    made.handle = board(events)
    made.logger = WitnessObject("logger", events, info=print, warning=print)
    return made


# ---- Nestrum ------------------------------------------------------------------------------------

def offset_with_max_v_replaced(call):
    """max_v replaced by the reflected comparison of the bias with it."""
    def case(events):
        n = facade(events, "Nestrum")
        n.max_v = witness(5.0, "max_v", events)
        call(n, Reflecting(0.1, replacing(n, "max_v", lambda: 4.0), on=("__gt__",)))
    return case


def offset_with_max_v_replaced_by_its_negation(events):
    n = facade(events, "Nestrum")
    n.max_v = Operating(5.0, replacing(n, "max_v", lambda: witness(4.0, "new max_v", events)))
    n.offset_check(4.5)


# (the store, the calls that write a channel into it)
STORES = [
    ("waves", [lambda n, ch: n.set_waver([0.5], ch), lambda n, ch: n.write("Waveform", [0.5], ch=ch)]),
    ("amplitudes", [lambda n, ch: n.set_amplitude(0.5, ch), lambda n, ch: n.write("Amplitude", 0.5, ch=ch)]),
    ("offsets", [lambda n, ch: n.set_offset(0.5, ch), lambda n, ch: n.write("Offset", 0.5, ch=ch)]),
    ("outputs", [lambda n, ch: n.set_output(False, ch), lambda n, ch: n.write("Output", False, ch=ch)]),
]


def store_replaced_by_the_channel(store, call):
    """The store replaced by the channel's arithmetic (ch - 1) that finds the position in it."""
    def case(events):
        n = facade(events, "Nestrum")
        setattr(n, store, witness([0] * 8, store, events))
        call(n, Operating(2, replacing(n, store, lambda: [0] * 8)))
    return case


def read_with_the_store_replaced_by_the_channel(events):
    n = facade(events, "Nestrum")
    n.waves = witness([0] * 8, "waves", events)
    n.read("Waveform", ch=Operating(2, replacing(n, "waves", lambda: [1] * 8)))


def unknown_name_with_the_logger_replaced_by_the_host(events):
    n = facade(events, "Nestrum")
    n.host = TextLike(HOST, replacing(n, "logger", lambda: WitnessObject("new logger", events, warning=print)))
    n.write("Marker", 1)


def open_with_the_board_replaced_by_try_readback(events):
    n = facade(events, "Nestrum")
    n.open(TruthLike(False, replacing(n, "handle", lambda: board(events, "new board"))))


NESTRUM = [
    ("Nestrum.offset_check, max_v replaced by a comparison", offset_with_max_v_replaced(
        lambda n, value: n.offset_check(value))),
    ("Nestrum.write Offset, max_v replaced by a comparison", offset_with_max_v_replaced(
        lambda n, value: n.write("Offset", value, ch=1))),
    ("Nestrum.offset_check, max_v replaced by its own negation", offset_with_max_v_replaced_by_its_negation),
] + [
    ("Nestrum %s, %s replaced by the channel's arithmetic (call %d)" % (store, store, k),
     store_replaced_by_the_channel(store, call))
    for store, calls in STORES for k, call in enumerate(calls)
] + [
    ("Nestrum.read, the store replaced by the channel's arithmetic", read_with_the_store_replaced_by_the_channel),
    ("Nestrum.write of an unknown name, the logger replaced by the host's __str__",
     unknown_name_with_the_logger_replaced_by_the_host),
    ("Nestrum.open, the board replaced by try_readback's __bool__", open_with_the_board_replaced_by_try_readback),
]


# ---- Ostrand ------------------------------------------------------------------------------------

def close_with_the_logger_replaced_by_the_host(events):
    o = facade(events, "Ostrand")
    o.host = TextLike(HOST, replacing(o, "logger", lambda: WitnessObject("new logger", events, info=print)))
    o.close()


def open_with_board_and_logger_replaced_by_retry(events):
    o = facade(events, "Ostrand")

    def swap():
        o.handle = board(events, "new board")
        o.logger = WitnessObject("new logger", events, info=print)

    o.open(True, IndexLike(2, swap))


OSTRAND = [
    ("Ostrand.close, the logger replaced by the host's __str__", close_with_the_logger_replaced_by_the_host),
    ("Ostrand.open, the board and logger replaced by retry's __index__", open_with_board_and_logger_replaced_by_retry),
]

CASES = NESTRUM + OSTRAND


def test_hostile_cases():
    run_table(__file__)
