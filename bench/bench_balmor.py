"""AWG facade.

1. Zero-run compression: `Balmor.split` of an 8e6-sample waveform with long zero runs, against the best
   numpy formulations of the same scan rules (each sample tested once; the faster one is the baseline).
2. A full run of every channel over UDP on loopback, against the machine's limit of the AWG board's
   benchmark: the same payloads the run sends, prebuilt, through a C sendmmsg loop. Two boards: eight
   channels of 1 MiB images (an RFSoC board's page header holds 1024 pages at most) and four channels of
   2 MiB images (a legacy board's page header holds channels 0 to 3 only).

Both downloads go to a sink on another loopback address that is emptied between rounds, outside the
timing (bench_tessik's sink)."""

import numpy as np

from bench_tessik import against_floor, drain, report_download, sink
from common import best_time, report
from src.balmor import Balmor
from src.infrastructure import config
from tests.peers.hosts import free_local_port

N = 8_000_000


def long_zero_runs(n=N, seed=1):
    """Bursts of 1000 to 20000 samples between zero runs of 20000 to 200000 samples."""
    rng = np.random.default_rng(seed)
    wave = np.zeros(n)
    p = 0
    while p < n:
        p += int(rng.integers(20_000, 200_000))
        burst = int(rng.integers(1_000, 20_000))
        wave[p:p + burst] = rng.uniform(-1, 1, len(wave[p:p + burst]))
        p += burst
    return wave


def scan_step(n):
    return 800 if n <= 400000 else 4000 if n <= 1000000 else 8000


def numpy_split_by_index(wave, window):
    """The non-zero positions found once (np.flatnonzero), each window answered by a binary search."""
    n, step = len(wave), scan_step(len(wave))
    if n <= window:
        return [(1, (0, n))]
    nonzero = np.flatnonzero(wave)

    def first_from(q):
        k = int(np.searchsorted(nonzero, q))
        return int(nonzero[k]) if k < len(nonzero) else n

    out, s, i = [], 0, 0
    while i < n - window:
        f = first_from(i)
        if f >= i + window:
            if i > 0 and s != i:
                out.append((1, (s, i)))
            j = i + step
            while j < n and f >= min(j + window, n):
                j += step
            e = j - step + window
            out.append((0, (i, e)))
            s = i = e
        else:
            i += step
    if s < n:
        out.append((1, (s, n)))
    return out


def numpy_split_incremental(wave, window):
    """Each window tested with ndarray.any, each extension only on the samples it adds."""
    n, step = len(wave), scan_step(len(wave))
    if n <= window:
        return [(1, (0, n))]
    out, s, i = [], 0, 0
    while i < n - window:
        if not wave[i:i + window].any():
            if i > 0 and s != i:
                out.append((1, (s, i)))
            j, verified = i + step, i + window
            while j < n:
                end = min(j + window, n)
                if wave[verified:end].any():
                    break
                verified, j = end, j + step
            e = j - step + window
            out.append((0, (i, e)))
            s = i = e
        else:
            i += step
    if s < n:
        out.append((1, (s, n)))
    return out


def bench_split(b):
    wave = long_zero_runs()
    window = b.continuous_zeros_pts
    expected = b.split(wave)
    assert numpy_split_by_index(wave, window) == numpy_split_incremental(wave, window) == expected
    ours = best_time(lambda: b.split(wave), repeat=20)
    base = min(best_time(lambda: f(wave, window), repeat=5) for f in (numpy_split_by_index, numpy_split_incremental))
    report("Balmor.split, 8e6 samples with long zero runs", ours, base, "best numpy formulation", goal=3)


class Recorder:
    """The board's transport, recording every payload it sends."""

    def __init__(self, inner):
        self.inner, self.payloads = inner, []

    def send(self, payload, *args, **kwargs):
        self.payloads.append(payload)
        return self.inner.send(payload, *args, **kwargs)

    def __getattr__(self, name):
        return getattr(self.inner, name)


def bench_run(b, board_sink, address, pages):
    # One waveform whose SRAM image, with its 64-sample blank and the reserved head, fills `pages` pages.
    wave = np.sin(np.linspace(0, 200 * np.pi, (pages - 1) * 512 - 64)) * 0.8

    def run():
        b.run(wave)

    transport = b.handle._sock
    recorder = b.handle._sock = Recorder(transport)
    run()
    b.handle._sock = transport
    payloads = recorder.payloads
    sram_pages = [p for p in payloads if len(p) == 1026]
    assert len(sram_pages) == b.n_channels * pages and drain(board_sink) == len(payloads)

    best = against_floor(run, payloads, board_sink, address, rounds=10)
    report_download("Balmor.run, %d channels of %d MiB over UDP" % (b.n_channels, pages // 1024), best, goal=1 / 1.3)


def facade(version, channels, address):
    config.configure({"version": version, "netif_ip": "127.0.0.1",
                      "boards": {"AWG-B": {"channels": channels, "socket_type": "kavrel", "ip": address,
                                           "port": free_local_port()}}})
    return Balmor("AWG-B")


def main():
    board_sink, address = sink()
    for version, channels, pages in (("v5", 8, 1024), ("v3", 4, 2048)):
        b = facade(version, channels, address)
        if version == "v3":
            bench_split(b)
        bench_run(b, board_sink, address, pages)
        b.handle.close()
    board_sink.close()


if __name__ == "__main__":
    main()
