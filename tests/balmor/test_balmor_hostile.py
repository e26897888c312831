"""Balmor under script code that runs inside its calls: hostile values that rebind the facade's
attributes from inside the call that reads them, and a script's overrides that answer wrongly.

Each case runs in a child interpreter (tests/support/hostile.py): a crash, a SystemError or a witness
used after it was freed fails the table; any other Python exception ends a case as well as success.
The facade drives a stand-in board (its `handle` is a plain attribute), so every case reaches the
site it is about without a wire.
"""
import numpy as np

from tests.support.hostile import IndexNumber, Reflecting, replacing, run_table, witness
from tests.support.stand_in_board import StandInBoard

CONFIG = {"version": "v3", "netif_ip": "127.0.0.1", "netif": "lo", "boards": {"AWG-T": {
    "channels": 4, "socket_type": "kavrel", "ip": "127.0.0.1", "port": 0, "mac": "00:11:22:33:44:55"}}}


def facade(cls=None):
    from src import balmor
    from src.infrastructure import config

    config.configure(CONFIG)
    b = (cls or balmor.Balmor)("AWG-T")
    b.handle.close()
    b.handle = StandInBoard()
    return b


def witnesses(name, value, events, count=4):
    return [witness(value, "%s%d" % (name, k), events) for k in range(count)]


# ---- attributes rebound from inside the call that reads them -------------------------------------

def offset_with_max_v_replaced(events):
    b = facade()
    b.max_v = witness(0.408, "max_v", events)
    b.offsetVToInt(Reflecting(0.1, replacing(b, "max_v", lambda: 0.5), on=("__gt__",)))


def channel_setting(method, attribute, value, start):
    """`method(value, channel)`, the channel's __index__ rebinding the per-channel list `attribute`
    (whose entries are witnesses) as the facade reads or writes the channel's entry."""

    def case(events):
        b = facade()
        setattr(b, attribute, witnesses(attribute, start, events))
        getattr(b, method)(value, IndexNumber(1, replacing(b, attribute, lambda: [start] * 4)))

    return case


def run_with_keep_mode_replaced(events):
    b = facade()
    b.keep_mode = witnesses("keep_mode", 0, events)
    b.run(wave=np.zeros(64), channel=[IndexNumber(1, replacing(b, "keep_mode", lambda: [0] * 4))])


def run_with_log_level_replaced(events):
    b = facade()
    b.log_level = Reflecting(40, replacing(b, "log_level", lambda: 40), on=("__lt__",))
    b.run(wave=np.zeros(64), channel=0)


def envelope_with_srate_replaced(events):
    b = facade()
    b.srate = witness(2e9, "srate", events)
    b.set_envelope(0.5, Reflecting(1e-8, replacing(b, "srate", lambda: 2e9), on=("__rmul__",)))


# ---- a length from one reading, the samples from another ------------------------------------------

class LongerThanItsBuffer(np.ndarray):
    def __len__(self):
        return 1 << 22


def scan_with_conversion_lying(method):
    """`method(wave)` while numpy's ascontiguousarray, which the scan looks up when it runs, answers with
    an array whose len() reaches far past its buffer."""

    def case(events):
        b = facade()
        original = np.ascontiguousarray
        np.ascontiguousarray = lambda array, *args, **kwargs: original(array).view(LongerThanItsBuffer)
        try:
            getattr(b, method)(np.zeros(64), *([0] if method == "set_waver_compressed" else []))
        finally:
            np.ascontiguousarray = original

    return case


# ---- a script's override that answers wrongly ---------------------------------------------------

WRONG_SEGMENTS = [None, 10 ** 30, [(1,)], [(1, (0.5, 64.0))], [(0, (0, 10 ** 30)), (1, (0, 64))]]


def split_answering(answer):
    """set_waver_compressed over a subclass whose split answers `answer`."""

    def case(events):
        from src import balmor

        class Split(balmor.Balmor):
            def split(self, wave):
                return answer

        wave = np.concatenate([np.full(64, 0.25), np.zeros(4096), np.full(64, -0.25)])
        facade(Split).set_waver_compressed(wave, 0)

    return case


CASES = [
    ("offsetVToInt, max_v replaced by a comparison", offset_with_max_v_replaced),
    ("set_keep_mode, keep_mode replaced by the channel's __index__",
     channel_setting("set_keep_mode", "keep_mode", 2, 0)),
    ("set_output, outputs replaced by the channel's __index__", channel_setting("set_output", "outputs", False, 1)),
    ("set_amplitude, amplitudes replaced by the channel's __index__",
     channel_setting("set_amplitude", "amplitudes", 0.5, 1)),
    ("set_offset, offsets replaced by the channel's __index__", channel_setting("set_offset", "offsets", 0.25, 0)),
    ("run, keep_mode replaced by a served channel's __index__", run_with_keep_mode_replaced),
    ("run, log_level replaced by its own comparison", run_with_log_level_replaced),
    ("set_envelope, srate replaced by the duration's reflected multiply", envelope_with_srate_replaced),
    ("split, a conversion whose len() outreaches its buffer", scan_with_conversion_lying("split")),
    ("set_waver_compressed, a conversion whose len() outreaches its buffer",
     scan_with_conversion_lying("set_waver_compressed")),
] + [("set_waver_compressed, split answers %r" % (answer,), split_answering(answer)) for answer in WRONG_SEGMENTS]


def test_hostile_cases():
    run_table(__file__, debug_allocator=True)
