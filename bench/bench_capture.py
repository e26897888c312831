"""Frames per second through the capture path (the capture handler's loop, the callback and the task
table) against a plain libpcap capture loop in C with the same settings, on the same veth pair in the
same run. A board process in the namespace of the far end sends bursts of 1024-byte payloads as fast
as the link takes them:

- no task waiting: 10^5 frames that nobody waits for, then one frame that a receive waits for (the
  time to it is the time the capture path took for the burst);
- one task waiting for a 10^4-frame batch: the receive must get every frame, in order.

Needs root (a network namespace and packet sockets) and a C compiler; without them it says so and
stops."""
import os
import struct
import subprocess
import sys
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, ROOT)

import native  # noqa: E402
from common import report  # noqa: E402
from tests.peers import netns_pair  # noqa: E402

FREE = 100_000     # frames that no receive waits for
BATCH = 10_000     # frames of the batch a receive waits for
SIZE = 1024        # payload bytes; also the frames' type/length
SENTINEL = 64      # type/length of the frame that ends the burst nobody waits for
ROUNDS = 3
FREE_THREADS = 4   # sender threads of the burst nobody waits for (its order is not checked)
GOAL = 0.5


def build():
    return (native.build("capture/baseline_loop.c", libraries=("pcap",)), native.build("capture/burst_sender.c"))


class Board:
    """The burst sender, running in the namespace of the far end."""

    def __init__(self, program, pair):
        self.pair = pair
        self.process = subprocess.Popen(["ip", "netns", "exec", pair.namespace, program, pair.far],
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        assert self.process.stdout.readline().strip() == "ready"

    def burst(self, type_len, length, count, threads=1):
        self.process.stdin.write("%s %s %d %d %d %d\n" % (self.pair.near_mac.hex(), self.pair.far_mac.hex(), type_len,
                                                           length, count, threads))
        self.process.stdin.flush()
        assert self.process.stdout.readline().strip() == "done"

    def close(self):
        self.process.stdin.close()
        self.process.wait(10)
        self.process.stdout.close()


def c_loop(program, pair, board, count, threads):
    """Seconds from the start of the burst to the last of its `count` frames in the C loop."""
    loop = subprocess.Popen([program, pair.near, pair.far_mac.hex(), str(SIZE), str(count), "60"],
                            stdout=subprocess.PIPE, text=True)
    try:
        assert loop.stdout.readline().strip() == "ready"
        start = time.monotonic()
        board.burst(SIZE, SIZE, count, threads)
        seen, last = loop.stdout.readline().split()
    finally:
        loop.wait(60)
        loop.stdout.close()
    if int(seen) != count:
        raise SystemExit("the C loop lost frames: %s of %d" % (seen, count))
    return float(last) - start


def sender_alone(board, count, threads):
    """Seconds the board takes for a burst of `count` frames that nobody captures."""
    start = time.monotonic()
    board.burst(SIZE, SIZE, count, threads)
    return time.monotonic() - start


def waiting(fn, *args):
    """Runs a receive on a thread; returns the thread and [result, time it returned]."""
    outcome = []

    def body():
        result = fn(*args)
        outcome.extend([result, time.monotonic()])

    thread = threading.Thread(target=body)
    thread.start()
    time.sleep(0.3)  # the receive has registered its task
    return thread, outcome


def ours_no_task(transport, board):
    thread, outcome = waiting(transport.recv_by_type, SENTINEL, 60)
    start = time.monotonic()
    board.burst(SIZE, SIZE, FREE, FREE_THREADS)
    board.burst(SENTINEL, SENTINEL, 1)
    thread.join()
    if outcome[0] is None:
        raise SystemExit("the capture path lost the frame that ends the burst")
    return outcome[1] - start


def ours_batch(transport, board):
    thread, outcome = waiting(transport.recv_batch_by_type, SIZE, BATCH, 5)
    start = time.monotonic()
    board.burst(SIZE, SIZE, BATCH)
    thread.join()
    payloads, count = outcome[0]
    numbers = [struct.unpack_from(">I", p)[0] for p in payloads]
    if count != BATCH or numbers != list(range(BATCH)):
        raise SystemExit("the capture path lost frames of the batch: %d of %d (capture counts: %s)"
                         % (count, BATCH, transport._Pendrel__capture.stats()))
    return outcome[1] - start


def main():
    reason = netns_pair.missing_reason()
    if reason:
        print("skipped: " + reason)
        return
    from src.infrastructure.pendrel import Pendrel

    cases = [("no task waiting", ours_no_task, FREE, FREE_THREADS),
             ("one task waiting for the batch", ours_batch, BATCH, 1)]
    best = {}
    alone = {name: float("inf") for name, *_ in cases}
    loop, sender = build()
    with netns_pair.VethPair() as pair:
        board = Board(sender, pair)
        try:
            for _ in range(ROUNDS):
                # Each side captures alone: the C loop with no transport open, the transport without
                # the C loop.
                c_times = {name: c_loop(loop, pair, board, count, threads) for name, _, count, threads in cases}
                for name, _, count, threads in cases:
                    alone[name] = min(alone[name], sender_alone(board, count, threads))
                transport = Pendrel(pair.far_mac, pair.near)
                transport.run()
                try:
                    deadline = time.monotonic() + 5
                    while not transport._Pendrel__capture.is_running and time.monotonic() < deadline:
                        time.sleep(0.01)
                    for name, ours, count, _ in cases:
                        our_time = ours(transport, board)
                        old = best.get(name, (float("inf"), float("inf"), count))
                        best[name] = (min(old[0], our_time), min(old[1], c_times[name]), count)
                finally:
                    transport.close()
        finally:
            board.close()
    for name, (our_time, c_time, count) in best.items():
        print("  %s: %d frames, ours %.0f frames/s, C loop %.0f frames/s, sender alone (nobody capturing) "
              "%.0f frames/s" % (name, count, count / our_time, count / c_time, count / alone[name]))
        report("capture path, %s" % name, our_time, c_time, "C libpcap loop", goal=GOAL)


if __name__ == "__main__":
    main()
