"""The ADC facade against script code that fights back: attributes replaced, and lists emptied, from
inside the call that reads them; and a script's overrides that answer with the wrong thing. Each
table runs in a child interpreter (tests/support/hostile.py): a crash, a SystemError or a witness
used after it was freed fails it."""
from concurrent.futures import Future
from types import SimpleNamespace

from tests.support.hostile import (
    MappingLike, Operating, WitnessObject, comparing, emptying, reading, replacing, run_table, witness)

HOST = "ADC-H"
# One window of 100 ns at 10 ns on channel 0: a measurement of one hardware window.
TRIGGER_DELAYS = {0: 10e-9}


class Weight:
    def __init__(self, begin, end):
        self.begin, self.end = begin, end


def window(delta=1e8, t0=10e-9):
    return {"Delta": delta, "t0": t0, "weight": Weight(0.0, 100e-9)}


def results(wid_count=1, freq_cnt=16, shots=3):
    import numpy as np

    return np.zeros((wid_count, freq_cnt, 8, 2, shots))


def board(events, name="board", **answers):
    """A stand-in for the facade's ADC board that notes every read (a WitnessObject): it answers what
    the planning, the tables, the views and the handshake ask, without a network."""
    import numpy as np

    made = dict(sampling_rate=2.56, period=4.0, channelnumber=6,
                mixer_table=lambda frequency, phase, width, rate: [frequency, phase, width],
                _generate_mixtable=list, write_mixtable=lambda table, channel: None,
                demodulation_mode_reg=lambda *args, **kwargs: None,
                demodulation_mode_receive=lambda m, wid_count, freq_cnt: results(wid_count, freq_cnt, m),
                demodulation_mode=lambda **kwargs: results(kwargs["wid_count"], 16, kwargs["M"]),
                readback=lambda: None, open=lambda: None, close=lambda: None,
                marrik=SimpleNamespace(parseReadBack=lambda reply: {"reply": reply}),
                _raw_mode_data=np.zeros((8, 4)), _demo_mode_data=results(2))
    made.update(answers)
    return WitnessObject(name, events, **made)


def facade(events, cls=None, **answers):
    """A Corvell of board HOST whose board object is `board(events, **answers)`; `cls` a subclass."""
    from src.corvell import Corvell
    from src.infrastructure import config

    config.configure({"version": "v5", "netif_ip": "127.0.0.1", "netif": "lo", "boards": {HOST: {
        "socket_type": "kavrel", "ip": "127.0.0.1", "port": 0, "samplerate": 0, "period": 4.0,
        "mac": "02:00:00:00:00:01"}}})
    c = (cls or Corvell)(HOST)
    c.handle.executor.shutdown(wait=True)
    c.handle.close()
    c.handle = board(events, **answers)
    return c


def pending(c, data):
    """The facade as an IQ leaves it, its receive done with `data`."""
    done = Future()
    done.set_result(data)
    c.f = done
    return c


def measured(events, **answers):
    c = facade(events, **answers)
    c.IQ({0: {"wList": [window()]}}, dict(TRIGGER_DELAYS), 3, 1)
    c.f.result()
    return c


# ---- attributes replaced, lists emptied, from inside the call that reads them --------------------

def startcapture_with_ans_replaced_by_the_channel(events):
    c = measured(events)
    c.ans = {0: witness([(0, 0.1)], "windows of channel 0", events)}
    c.startcapture(comparing(0, replacing(c, "ans", dict)))


def mix_tables_with_the_board_replaced_by_its_rate(events):
    c = facade(events)
    c.handle = board(events, "acting board",
                     sampling_rate=reading(2.56, replacing(c, "handle", lambda: board(events, "new board"))))
    c.generat_mix_table_list({0: [[0.1, 0.0, 100, 2.56]]})


def iq_with_last_iqparams_replaced_by_its_own_store(events):
    c = facade(events)
    c.last_iqparams = MappingLike({}, replacing(c, "last_iqparams", dict))
    c.IQ({0: {"wList": [window()]}}, dict(TRIGGER_DELAYS), 3, 1)


def iq_with_the_windows_emptied_by_a_frequency(events):
    c = facade(events)
    records = []
    records.append(window(Operating(1e8, emptying(records))))
    c.IQ({0: {"wList": records}}, dict(TRIGGER_DELAYS), 3, 1)
    c.startcapture(0)


def iq_with_the_board_replaced_by_a_frequency(events):
    c = facade(events)
    replace = replacing(c, "handle", lambda: board(events, "new board"))
    c.IQ({0: {"wList": [window(Operating(1e8, replace))]}}, dict(TRIGGER_DELAYS), 3, 1)


def startcapture_before_any_iq(events):
    pending(facade(events), results()).startcapture(0)


def startcapture_without_seat2seat(events):
    c = pending(facade(events), results())
    c.ans = {5: [(0, 0.1)]}
    c.startcapture(5)


def open_with_the_board_and_logger_replaced_by_retry(events):
    from tests.support.hostile import IndexLike

    c = facade(events)
    c.logger = WitnessObject("logger", events, info=print)

    def swap():
        c.handle = board(events, "new board")
        c.logger = WitnessObject("new logger", events, info=print)

    c.open(True, IndexLike(1, swap))


def draw_with_the_windows_emptied_by_a_window(events):
    from tests.support.hostile import IndexLike

    c = facade(events)
    windows = [0, 1]
    windows[0] = IndexLike(0, emptying(windows))
    figure = WitnessObject("figure", events, scatter=lambda *args, **kwargs: None, clf=lambda: None)
    c.demodulation_mode_draw(results(2), figure, windows, [0, 1], [0, 1])


CASES = [
    ("startcapture, ans replaced by the channel's comparison", startcapture_with_ans_replaced_by_the_channel),
    ("generat_mix_table_list, the board replaced by its sampling_rate", mix_tables_with_the_board_replaced_by_its_rate),
    ("IQ, last_iqparams replaced by its own item assignment", iq_with_last_iqparams_replaced_by_its_own_store),
    ("IQ, the window list emptied by a frequency's division", iq_with_the_windows_emptied_by_a_frequency),
    ("IQ, the board replaced by a frequency's division", iq_with_the_board_replaced_by_a_frequency),
    ("startcapture before any IQ, a future the script set", startcapture_before_any_iq),
    ("startcapture with ans the script set and no IQ's seats", startcapture_without_seat2seat),
    ("open, the board and logger replaced by retry's __index__", open_with_the_board_and_logger_replaced_by_retry),
    ("demodulation_mode_draw, the window list emptied by a window's __index__",
     draw_with_the_windows_emptied_by_a_window),
]


# ---- overridable steps that answer with the wrong thing ------------------------------------------

WRONG = {"None": None, "a text": "text", "a huge int": 10 ** 400, "a list of the wrong length": [1, 2, 3]}


def subclass(name, answer):
    """A script's Corvell whose step `name` answers `answer`."""
    from src.corvell import Corvell

    return type("Script", (Corvell,), {name: lambda self, *args, **kwargs: answer})


def measurement_through(step, answer, call):
    def case(events):
        c = facade(events, subclass(step, answer))
        if call == "IQ":
            c.IQ({0: {"wList": [window()]}}, dict(TRIGGER_DELAYS), 3, 1)
            c.startcapture(0)
        else:
            c.demodulation({0: {"wList": [window()]}}, dict(TRIGGER_DELAYS), 3, 1)
    return case


# The board's answer each facade call reads: (attribute, whether it is a method, the call).
BOARD_READS = [
    ("sampling_rate", False, lambda c: c.IQ({0: {"wList": [window()]}}, dict(TRIGGER_DELAYS), 3, 1)),
    ("period", False, lambda c: c.IQ({0: {"wList": [window()]}}, dict(TRIGGER_DELAYS), 3, 1)),
    ("channelnumber", False, lambda c: c.raw_mode_parse(None, [0, 1])),
    ("readback", True, lambda c: c.readback()),
    ("mixer_table", True, lambda c: c.generat_mix_table_list({0: [[0.1, 0.0, 100, 2.56]]})),
    ("_generate_mixtable", True, lambda c: c.IQ({0: {"wList": [window()]}}, dict(TRIGGER_DELAYS), 3, 1)),
]


def board_answering(attribute, method, call, answer):
    def case(events):
        call(facade(events, **{attribute: (lambda *args: answer) if method else answer}))
    return case


OVERRIDES = [
    ("%s answers %s (%s)" % (step, label, call), measurement_through(step, answer, call))
    for step, calls in [("generat_mix_table_list", ("IQ", "demodulation")), ("toComplex", ("IQ", "demodulation")),
                        ("demodulation_mode", ("demodulation",)), ("demodulation_mode_receive", ("IQ",))]
    for call in calls
    for label, answer in WRONG.items()
] + [
    ("the board's %s answers %s" % (attribute, label), board_answering(attribute, method, call, answer))
    for attribute, method, call in BOARD_READS
    for label, answer in WRONG.items()
]


def test_hostile_cases():
    run_table(__file__)


def test_faulty_overrides():
    run_table(__file__, "OVERRIDES")
