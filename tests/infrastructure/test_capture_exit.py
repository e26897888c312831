"""A script that leaves a capture running exits cleanly: the exit hook stops and joins the capture
thread before the interpreter goes, also while frames pour in and another thread waits in a receive."""
import os
import subprocess
import sys
import threading
from concurrent.futures import ThreadPoolExecutor

from tests.peers.rawboard import RawBoardPeer

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

SCRIPT = """
import sys, threading, time
from src.infrastructure.pendrel import Pendrel
transport = Pendrel(bytes.fromhex(sys.argv[1]), sys.argv[2])
transport.run()
threading.Thread(target=transport.recv_batch_by_type, args=(1024, 10 ** 6, None), daemon=True).start()
threading.Thread(target=transport.recv_by_type, args=(7,), daemon=True).start()
time.sleep(float(sys.argv[3]))
"""


def script_environment():
    env = dict(os.environ, PYTHONPATH=ROOT)
    # Under the leak checker, receive threads parked at exit are still alive when it runs, and its
    # walk of their dynamic TLS faults in this toolchain's runtime; their stacks and the heap are
    # still searched.
    if "LSAN_OPTIONS" in env:
        env["LSAN_OPTIONS"] += ":use_tls=0"
    return env


def test_a_script_leaving_a_capture_running_exits_cleanly(veth_pair):
    with RawBoardPeer(veth_pair, record=False) as board:
        stop = threading.Event()

        def stream():
            while not stop.is_set():
                board.send_burst([b"s" * 1024] * 50)

        streamer = threading.Thread(target=stream, daemon=True)
        streamer.start()

        def one_run(i):
            return subprocess.run([sys.executable, "-c", SCRIPT, board.mac.hex(), veth_pair.near, str((i % 4) * 0.05)],
                                  cwd=ROOT, env=script_environment(), capture_output=True, text=True,
                                  timeout=60)

        try:
            with ThreadPoolExecutor(8) as pool:
                runs = list(pool.map(one_run, range(100)))
        finally:
            stop.set()
            streamer.join(5)
    failed = [(r.returncode, r.stderr[-400:]) for r in runs if r.returncode != 0 or "Fatal" in r.stderr]
    assert failed == []
