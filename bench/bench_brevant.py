"""Operation-table AWG facade.

1. Sample scaling: `Brevant`'s scale-and-clip of 8e6 samples into the normalised range, against numpy's
   `np.clip(samples * factor, -1.0, 1.0)` (and its in-place form; the faster one is the baseline).
2. `write_wave` on every channel of a four-channel board over UDP on loopback (2 MiB image and its program
   per channel, the delays set beforehand), against the machine's limit of the AWG board's benchmark: the
   same payloads, prebuilt, through a C sendmmsg loop into the same sink (bench_tessik's), which is
   emptied between rounds, outside the timing."""

import numpy as np

from bench_balmor import Recorder
from bench_tessik import against_floor, drain, report_download, sink
from common import best_time, report
from src.brevant import Brevant
from src.infrastructure import config
from tests.peers.hosts import free_local_port

N = 8_000_000
PAGES = 2048


def bench_scaling(b):
    rng = np.random.default_rng(1)
    samples = rng.uniform(-60000, 60000, N)
    factor = b.amp_trans_factor
    scale = b._Brevant__trans_waver
    assert np.array_equal(scale(samples), np.clip(samples * factor, -1.0, 1.0))
    scratch = np.empty_like(samples)

    def in_place():
        np.multiply(samples, factor, out=scratch)
        np.clip(scratch, -1.0, 1.0, out=scratch)

    ours = best_time(lambda: scale(samples), repeat=20)
    base = min(best_time(lambda: np.clip(samples * factor, -1.0, 1.0), repeat=10), best_time(in_place, repeat=10))
    report("Brevant sample scaling, 8e6 samples", ours, base, "numpy multiply and clip")


def bench_write_wave(b, board_sink, address):
    # One segment whose image, with its 64-sample blank and the reserved head, fills PAGES pages.
    wave = np.sin(np.linspace(0, 200 * np.pi, (PAGES - 1) * 512 - 64)) * 30000
    channels = range(1, b.TOTAL_CHANNEL + 1)
    for channel in channels:
        b.setTriggerDelays([400], channel)

    def write():
        for channel in channels:
            b.write_wave([wave], channel)

    transport = b.handle._sock
    recorder = b.handle._sock = Recorder(transport)
    write()
    b.handle._sock = transport
    payloads = recorder.payloads
    assert sum(len(p) == 1026 for p in payloads) == len(channels) * PAGES
    assert sum(len(p) == 594 for p in payloads) == len(channels) and drain(board_sink) == len(payloads)

    best = against_floor(write, payloads, board_sink, address, rounds=10)
    report_download("Brevant.write_wave, 4 channels of 2 MiB with their programs over UDP", best)


def main():
    board_sink, address = sink()
    config.configure({"version": "v3", "netif_ip": "127.0.0.1",
                      "boards": {"AWG-B": {"channels": 4, "socket_type": "kavrel", "ip": address,
                                           "port": free_local_port()}}})
    b = Brevant(log_level="ERROR")
    bench_scaling(b)
    b.connect("AWG-B", False)
    bench_write_wave(b, board_sink, address)
    b.handle.close()
    board_sink.close()


if __name__ == "__main__":
    main()
