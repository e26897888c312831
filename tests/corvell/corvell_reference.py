"""A plain reading of the window planning of the ADC facade's windowed measurements, tick by tick,
for the tests to hold the facade and its merge against; and small builders of window records."""
import math
from collections import defaultdict

SENTINEL = 10 ** 37 - 1
IQ_SCAN_END = 600000
SYNC_SCAN_END = 2000000


class Weight:
    def __init__(self, begin, end):
        self.begin, self.end = begin, end


def record(delta, t0, length, phase=None, begin=0.0):
    """A window record: frequency in Hz, start and length in s."""
    r = {"Delta": delta, "t0": t0, "weight": Weight(begin, begin + length)}
    if phase is not None:
        r["phase"] = phase
    return r


def scan(occupancy, earliest, scan_end, seat2seat):
    """The tick scan of one channel: the hardware windows it records; fills seat2seat."""
    windows = []
    open_run, run_start, n = True, earliest, 0
    t = earliest
    while t < scan_end:
        holders = occupancy.get(t)
        if not holders:
            if open_run:
                windows.append((run_start, (t - 1) - run_start))
                n += 1
            open_run, run_start = False, scan_end
        else:
            run_start = min(run_start, t)
            for i in holders:
                seat2seat[i] = n
            open_run = True
        t += 1
    return windows


def merge(logical, scan_end):
    """(hardware windows, [(logical index, hardware index), ...] in dict order) of (start, width)
    windows, by the tick scan."""
    occupancy = defaultdict(list)
    earliest = SENTINEL
    for i, (start, width) in enumerate(logical):
        earliest = min(earliest, start)
        for t in range(start, start + width + 1):
            occupancy[t].append(i)
    seats = {}
    return scan(occupancy, earliest, scan_end, seats), list(seats.items())


def pad(windows, count):
    if windows:
        end = windows[-1][0] + windows[-1][1]
        windows.extend((end + 80 * (k + 1) + 20 * k, 20) for k in range(count - len(windows)))
    return windows


def plan(coefficient, trigger_delays, win_count, iq=True, sampling_rate=2.56):
    """(dmo_settings, seat2seat, window count) as a windowed measurement plans them; rewrites
    trigger_delays in place."""
    scan_end = IQ_SCAN_END if iq else SYNC_SCAN_END
    seat2seat, dmo_settings = {}, {}
    for channel, parameters in coefficient.items():
        start = float(parameters.get("start", 0))
        records = parameters.get("wList", [])
        occupancy, earliest = defaultdict(list), SENTINEL
        i = 0
        while i < win_count and i < len(records):
            w = records[i]
            assert w.get("Delta") is not None, "频率未设置"
            length = min(w["weight"].end - w["weight"].begin, 4e-6)
            if iq:
                s, p = math.ceil(w.get("t0") * 1e9), int(length * 1e9)
            else:
                s, p = int((trigger_delays[channel] + w.get("t0")) * 1e9), int((length * sampling_rate) * 1e9)
            earliest = min(earliest, s)
            for t in range(s, s + p + 1):
                occupancy[t].append(i)
            i += 1
        if iq:
            trigger_delays[channel] = (trigger_delays[channel] - start) * 1e9
        windows = scan(occupancy, earliest, scan_end, seat2seat)
        if not iq:
            trigger_delays[channel] = trigger_delays[channel] * 1e9
        if windows:
            dmo_settings[channel] = windows
    for windows in dmo_settings.values():
        pad(windows, win_count)
    return dmo_settings, seat2seat, max(len(w) for w in dmo_settings.values())
