"""Window planning of the ADC facade's windowed measurements: the merge held against a tick-by-tick
reading, the planning of IQ and demodulation on random trigger-delay sets, and its edge cases."""
import math
import os
import random
import sys
from collections import UserDict
from fractions import Fraction

import numpy as np
import pytest

from corvell_reference import IQ_SCAN_END, SYNC_SCAN_END, Weight, merge, pad, plan, record

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(__file__)), "native"))
import window_plan  # noqa: E402


# ---- the merge against the tick scan -------------------------------------------------------------

def random_windows(rng, scan_end):
    """Windows around a short scan: overlapping, touching, negative widths, past the end."""
    windows = []
    for _ in range(rng.randrange(0, 9)):
        start = rng.randrange(-20, scan_end + 20)
        width = rng.choice([rng.randrange(-3, 0), 0, rng.randrange(0, 40)])
        windows.append((start, width))
        if windows and rng.random() < 0.3:   # one that touches the last window's end
            s, w = windows[-1]
            windows.append((s + max(w, 0) + 1, rng.randrange(0, 10)))
    return windows


def test_merge_matches_the_tick_scan_on_random_windows():
    rng = random.Random(20)
    for case in range(600):
        scan_end = rng.choice([60, 300])
        windows = random_windows(rng, scan_end)
        hardware, seats = merge(windows, scan_end)
        assert window_plan.merge(windows, scan_end) == (hardware, seats), (case, windows)
        count = rng.randrange(0, 8)
        assert window_plan.plan([windows], scan_end, count)[0] == (pad(hardware, count), seats), (case, windows)


def test_many_channels_planned_at_once_each_as_alone():
    rng = random.Random(21)
    channels = [random_windows(rng, 300) for _ in range(300)]
    hardware, hardware_offsets, seats, seat_offsets = window_plan.plan_arrays(channels, 300, 5)
    hardware, seats = [tuple(r) for r in hardware.tolist()], [tuple(r) for r in seats.tolist()]
    assert hardware_offsets[-1] == len(hardware) and seat_offsets[-1] == len(seats)
    for k, windows in enumerate(channels):
        alone_hardware, alone_seats = merge(windows, 300)
        assert hardware[hardware_offsets[k]:hardware_offsets[k + 1]] == pad(alone_hardware, 5), (k, windows)
        assert seats[seat_offsets[k]:seat_offsets[k + 1]] == alone_seats, (k, windows)


@pytest.mark.parametrize("windows,hardware,seats", [
    ([(0, 100), (50, 100), (300, 100)], [(0, 150), (300, 100)], [(0, 0), (1, 0), (2, 1)]),
    ([(0, 100), (101, 50)], [(0, 151)], [(0, 0), (1, 0)]),                # touching: one window
    ([(0, 100), (102, 50)], [(0, 100), (102, 50)], [(0, 0), (1, 1)]),     # one free tick between
    ([(300, 10), (0, 10)], [(0, 10), (300, 10)], [(1, 0), (0, 1)]),       # numbered by start tick
    ([(7, 0)], [(7, 0)], [(0, 0)]),
    ([(5, -3), (9, 2)], [(5, -1), (9, 2)], [(1, 1)]),                     # a free first tick
    ([(IQ_SCAN_END - 5, 10)], [], [(0, 0)]),                              # never closed
    ([(IQ_SCAN_END, 10)], [], []),
])
def test_merge_cases(windows, hardware, seats):
    assert window_plan.merge(windows, IQ_SCAN_END) == (hardware, seats)


def test_merge_of_far_apart_ticks_costs_nothing_per_tick():
    # A tick scan would walk 10^18 ticks here.
    windows = [(-10 ** 18, 5), (100, 5)]
    assert window_plan.merge(windows, IQ_SCAN_END) == ([(-10 ** 18, 5), (100, 5)], [(0, 0), (1, 1)])


def test_dummy_windows_follow_the_last_window():
    assert window_plan.plan([[(100, 200)], []], IQ_SCAN_END, 4) == [
        ([(100, 200), (380, 20), (480, 20), (580, 20)], [(0, 0)]), ([], [])]


# ---- the facade's planning on random trigger-delay sets -------------------------------------------

def random_measurement(rng, channels, iq):
    coefficient, delays = {}, {}
    for channel in channels:
        records = []
        for i in range(rng.randrange(1, 6)):
            t0 = rng.choice([rng.uniform(0, 8e-6), (i * 300 + rng.randrange(0, 3)) * 1e-9])
            length = rng.choice([rng.uniform(1e-8, 5e-6), 1e-7, 2e-7])
            records.append(record(rng.uniform(1e7, 3e8), t0, length, phase=rng.uniform(0, 6)))
        coefficient[channel] = {"wList": records}
        if iq and rng.random() < 0.5:
            coefficient[channel]["start"] = rng.uniform(0, 1e-7)
        delays[channel] = rng.uniform(0, 2e-6)
    return coefficient, delays


@pytest.mark.parametrize("seed", [1, 2, 3])
def test_iq_plans_as_the_tick_scan_on_random_trigger_delays(corvell, seed):
    rng = random.Random(seed)
    c, peer = corvell()
    peer.board.acquire = False
    coefficient, delays = random_measurement(rng, rng.sample(range(6), 3), iq=True)
    expected_delays = dict(delays)
    dmo_settings, seat2seat, count = plan(coefficient, expected_delays, 4, iq=True)
    c.IQ(coefficient, delays, 10, 4)
    assert c.last_iqparams["dmo_settings"] == dmo_settings
    assert list(c.seat2seat.items()) == list(seat2seat.items())
    assert delays == expected_delays and c.last_iqparams["start_delays"] == expected_delays
    assert c.last_iqparams["wid_count"] == count == 4


@pytest.mark.parametrize("seed", [4, 5])
def test_demodulation_plans_as_the_tick_scan_on_random_trigger_delays(corvell, seed):
    rng = random.Random(seed)
    c, _ = corvell()
    coefficient, delays = random_measurement(rng, rng.sample(range(6), 2), iq=False)
    expected_delays = dict(delays)
    dmo_settings, _, count = plan(coefficient, expected_delays, 5, iq=False)
    run = RecordedRun(c, 5, 7)
    c.demodulation(coefficient, delays, 7, 5)
    assert run.calls[0]["dmo_settings"] == dmo_settings
    assert delays == expected_delays and run.calls[0]["start_delays"] == expected_delays
    assert run.calls[0]["wid_count"] == count


def numbers_of_every_kind(rng, coefficient, delays):
    """The same measurement with its numbers given as ints (where whole), numpy floats, fractions or
    floats, and some records as mappings that are no dict: the facade computes exact floats and reads
    plain dicts itself, and leaves every other kind to the host."""
    def kind(value):
        choice = rng.randrange(4)
        if choice == 0 and float(value).is_integer():
            return int(value)
        return [float, np.float64, Fraction, float][choice](value)

    for parameters in coefficient.values():
        for r in parameters["wList"]:
            begin = rng.choice([0, 1e-6, 2.5])
            r.update(Delta=kind(r["Delta"]), t0=kind(r["t0"]),
                     weight=Weight(kind(begin), kind(begin + (r["weight"].end - r["weight"].begin))))
        parameters["wList"] = [UserDict(r) if rng.random() < 0.3 else r for r in parameters["wList"]]
    for channel in delays:
        delays[channel] = kind(rng.choice([delays[channel], 0, 1e-6]))


@pytest.mark.parametrize("iq", [True, False])
def test_records_and_numbers_of_every_kind_plan_as_the_host_computes_them(corvell, iq):
    rng = random.Random(8)
    c, peer = corvell()
    peer.board.acquire = False
    for _ in range(4):
        coefficient, delays = random_measurement(rng, rng.sample(range(6), 3), iq=iq)
        numbers_of_every_kind(rng, coefficient, delays)
        expected_delays = dict(delays)
        dmo_settings, seat2seat, _ = plan(coefficient, expected_delays, 4, iq=iq)
        if iq:
            c.IQ(coefficient, delays, 5, 4)
            assert c.last_iqparams["dmo_settings"] == dmo_settings
            assert list(c.seat2seat.items()) == list(seat2seat.items())
        else:
            run = RecordedRun(c, 4, 5)
            c.demodulation(coefficient, delays, 5, 4)
            assert run.calls[0]["dmo_settings"] == dmo_settings
        assert delays == expected_delays


class RecordedRun:
    """Stands in for the facade's synchronous run (`demodulation_mode`, looked up on the facade):
    records its arguments and answers with a result array whose every value tells where it lies."""

    def __init__(self, facade, windows, shots):
        self.calls = []
        h, f, ch, iq, m = np.indices((windows, 16, 8, 2, shots))
        self.data = (h * 10000 + f * 1000 + ch * 100 + iq * 10 + m % 10).astype(float)
        facade.demodulation_mode = self

    def __call__(self, mix_table_parameters, start_delays, M, dmo_settings, wid_count, **rest):
        self.calls.append({"mix_table_parameters": mix_table_parameters, "start_delays": start_delays, "M": M,
                           "dmo_settings": dmo_settings, "wid_count": wid_count, "rest": rest})
        return self.data


# ---- planning edge cases --------------------------------------------------------------------------

def iq_plan(c, records, win_count=4, delay=10e-9, **parameters):
    delays = {0: delay}
    c.IQ({0: dict(parameters, wList=records)}, delays, 5, win_count)
    return c.last_iqparams["dmo_settings"].get(0), dict(c.seat2seat)


@pytest.mark.parametrize("records,windows,seats", [
    # the worked example: 0 and 1 overlap, 2 stands alone; two dummies follow
    ([record(1e8, 0, 100e-9), record(1e8, 50e-9, 100e-9), record(1e8, 300e-9, 100e-9)],
     [(0, 150), (300, 100), (480, 20), (580, 20)], {0: 0, 1: 0, 2: 1}),
    ([record(1e8, 0, 100e-9), record(1e8, 101e-9, 50e-9)], [(0, 151), (231, 20), (331, 20), (431, 20)],
     {0: 0, 1: 0}),
    ([record(1e8, 0, 100e-9), record(1e8, 102e-9, 50e-9)], [(0, 100), (102, 50), (232, 20), (332, 20)],
     {0: 0, 1: 1}),
    ([record(1e8, 300e-9, 10e-9), record(1e8, 0, 10e-9)], [(0, 10), (300, 10), (390, 20), (490, 20)],
     {1: 0, 0: 1}),
    ([record(1e8, 100e-9, 5e-6)], [(100, 4000), (4180, 20), (4280, 20), (4380, 20)], {0: 0}),
    ([record(1e8, 100e-9, 200e-9)], [(100, 200), (380, 20), (480, 20), (580, 20)], {0: 0}),
    # windows from index win_count on are not planned
    ([record(1e8, k * 1e-6, 1e-7) for k in range(6)], [(k * 1000, 100) for k in range(4)],
     {0: 0, 1: 1, 2: 2, 3: 3}),
])
def test_iq_window_planning(corvell, records, windows, seats):
    c, peer = corvell()
    peer.board.acquire = False
    assert iq_plan(c, records) == (windows, seats)


def test_iq_reads_start_and_trigger_delay_in_seconds(corvell):
    c, peer = corvell()
    peer.board.acquire = False
    delays = {0: 2e-6, 1: 1e-6, 7: 5.0}
    c.IQ({0: {"start": 5e-7, "wList": [record(1e8, 0, 1e-7)]}, 1: {"wList": [record(1e8, 0, 1e-7)]}}, delays, 5, 1)
    assert delays == {0: pytest.approx(1500.0), 1: 1000.0, 7: 5.0}
    assert c.last_iqparams["start_delays"] == delays and c.last_iqparams["start_delays"] is not delays
    # the same mapping again converts again, and the board's register refuses the start delay
    with pytest.raises(ValueError, match="65535"):
        c.IQ({1: {"wList": [record(1e8, 0, 1e-7)]}}, delays, 5, 1)
    assert delays[1] == 1000.0 * 1e9


@pytest.mark.parametrize("iq", [True, False])
def test_a_window_the_scan_cannot_close_is_refused_before_anything_is_sent(corvell, iq):
    c, peer = corvell()
    peer.board.acquire = False
    scan_end = IQ_SCAN_END if iq else SYNC_SCAN_END
    rate = c.handle.sampling_rate
    length = 1e-7
    width = int(length * 1e9) if iq else int((length * rate) * 1e9)

    def measure(last_tick):
        # half a tick off, so that rounding up (IQ) or down (demodulation) lands on the tick
        t0 = (last_tick - width + (-0.5 if iq else 0.5)) * 1e-9
        if iq:
            c.IQ({0: {"wList": [record(1e8, t0, length)]}}, {0: 0.0}, 5, 2)
        else:
            run = RecordedRun(c, 2, 5)
            c.demodulation({0: {"wList": [record(1e8, t0, length)]}}, {0: 0.0}, 5, 2)
            return run.calls[0]["dmo_settings"][0]
        return c.last_iqparams["dmo_settings"][0]

    for last_tick in (scan_end - 1, scan_end + 50):
        before = dict(c.last_iqparams)
        with pytest.raises(ValueError, match="must end before tick %d" % (scan_end - 1)):
            measure(last_tick)
        assert c.last_iqparams == before and c.f is None
    assert peer.udp.received == []
    assert measure(scan_end - 2)[0] == (scan_end - 2 - width, width)


@pytest.mark.parametrize("coefficient,delays,shots,win_count,error", [
    ({0: {"wList": [{"t0": 0, "weight": None}]}}, {0: 0.0}, 5, 1, AssertionError),
    ({0: {"wList": [{"Delta": None, "t0": 0}]}}, {0: 0.0}, 5, 1, AssertionError),
    ({0: {"wList": [{"Delta": 1e8, "weight": None}]}}, {0: 0.0}, 5, 1, TypeError),       # no t0
    ({0: {"wList": [{"Delta": 1e8, "t0": 0}]}}, {0: 0.0}, 5, 1, AttributeError),        # no weight
    ({0: {"wList": [record(1e8, 0, 1e-7)]}}, {1: 0.0}, 5, 1, KeyError),
    ({0: {"wList": [record(1e8, 0, 1e-7)]}}, [0.0], 5, 1, TypeError),                     # copy of a list
    ({0: {"wList": []}, 1: {}}, {0: 0.0, 1: 0.0}, 5, 3, ValueError),
    ({}, {}, 5, 3, ValueError),
    ({0: {"wList": [record(1e8, 0, 1e-7)]}}, {0: 0.0}, 5, 0, ValueError),
    ({0: {"wList": [record(1e8, 0, 0.0)]}}, {0: 0.0}, 5, 1, ValueError),                  # a table of no point
    ({0: {"wList": [record(1e8, -1e21, 1e-7)]}}, {0: 0.0}, 5, 1, ValueError),             # a tick past 64 bits
    ({0: [1]}, {0: 0.0}, 5, 1, AttributeError),
    ([], {}, 5, 1, TypeError),
    (__import__("collections").OrderedDict(), {}, 5, 1, TypeError),
    ({}, {}, True, 1, TypeError),
    ({}, {}, 5, None, TypeError),
    ({0: {"wList": [record(1e8, 0, 1e-7)]}}, {0: 0.0}, 5, 256, AssertionError),         # beyond the count's byte
    ({0: {"wList": [record(1e8, 0, 1e-7)]}}, {0: 0.0}, 5, 10**12, AssertionError),
])
def test_iq_refusals_send_nothing(corvell, coefficient, delays, shots, win_count, error):
    c, peer = corvell()
    c.last_iqparams["kept"] = 1
    with pytest.raises(error):
        c.IQ(coefficient, delays, shots, win_count)
    assert c.last_iqparams == {"kept": 1} and c.f is None
    assert peer.udp.received == []


def test_demodulation_window_count_beyond_its_byte_is_refused_before_planning(corvell):
    c, peer = corvell()
    with pytest.raises(AssertionError, match="win_count 4096"):
        c.demodulation({0: {"wList": [record(1e8, 0, 1e-7)]}}, {0: 0.0}, 5, 4096)
    assert peer.udp.received == []


def test_iq_argument_count_and_names(corvell):
    c, _ = corvell()
    with pytest.raises(TypeError):
        c.IQ({}, {}, 5)
    with pytest.raises(TypeError):
        c.IQ({}, {}, 5, 1, 4, False, 7)
    with pytest.raises(TypeError):
        c.IQ({}, {}, 5, 1, timeout=3)


# ---- phases and mixer tables ---------------------------------------------------------------------

def test_iq_refers_each_window_phase_to_the_trigger(corvell):
    c, peer = corvell()
    peer.board.acquire = False
    records = [record(1e8, 0, 100e-9, phase=0.5), record(1e8, 50e-9, 100e-9), record(1e8, 300e-9, 100e-9)]
    c.IQ({0: {"wList": records}}, {0: 10e-9}, 5, 4)
    period, rate = c.handle.period, c.handle.sampling_rate
    start_delay = c.last_iqparams["start_delays"][0]
    phases = [(r.get("phase", 0) + 2 * math.pi * 0.1 * (math.ceil(start_delay / period)
               + math.ceil(r["t0"] * 1e9 / period)) * period) for r in records]
    assert phases[2] == pytest.approx(2 * math.pi * 0.1 * 312)
    tables = c.handle._generate_mixtable([c.handle.mixer_table(0.1, p, 100, rate) for p in phases])
    assert c.last_iqparams["mix_table"] == {0: tables}
    assert dict(c.ans) == {0: [(0, 0.1), (1, 0.1), (2, 0.1)]}


def test_demodulation_worked_example(corvell):
    c, _ = corvell()
    run = RecordedRun(c, 4, 3)
    records = [record(1e8, 0, 1e-7), record(2e8, 2e-7, 1e-7, phase=0.25), record(1e8, 1e-6, 1e-7)]
    delays = {0: 1e-6, 5: 7.0}
    result = c.demodulation({0: {"start": 1.0, "wList": records}}, delays, 3, 4)
    call = run.calls[0]
    assert call["dmo_settings"] == {0: [(1000, 456), (2000, 256), (2336, 20), (2436, 20)]}
    assert call["mix_table_parameters"] == {0: [[0.1, 0, 256, 2.56], [0.2, 0.25, 256, 2.56], [0.1, 0, 256, 2.56]]}
    assert delays == {0: 1000.0, 5: 7.0} == call["start_delays"] and call["start_delays"] is not delays
    assert (call["M"], call["wid_count"], call["rest"]) == (3, 4, {})
    assert list(result) == [0]
    for got, block in zip(result[0], [run.data[0][0][0], run.data[0][1][0], run.data[1][2][0]]):
        np.testing.assert_array_equal(got, (block[0] + 1j * block[1]).reshape(-1, 1))


@pytest.mark.parametrize("t0,length,window", [(3e-7, 1e-7, (1299, 256)), (2e-7, 1e-6, (1200, 2560)),
                                              (0.0, 5e-6, (1000, 10240))])
def test_demodulation_ticks_are_cut_and_widths_count_samples(corvell, t0, length, window):
    c, _ = corvell()
    run = RecordedRun(c, 1, 2)
    c.demodulation({0: {"wList": [record(1e8, t0, length)]}}, {0: 1e-6}, 2, 1)
    assert run.calls[0]["dmo_settings"] == {0: [window]}
    assert run.calls[0]["mix_table_parameters"][0][0][2] == window[1]
