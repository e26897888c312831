"""The interpreter's end of a thread never aborts the process, and the exit hook's run is bounded.

From Python 3.8 to 3.13 a thread that takes the GIL while the interpreter finalises is ended with a
forced unwind through every C++ frame on its stack. Each script here leaves a daemon thread inside
a call of ours, in script code that waits until the interpreter finalises (`finalising`, set by a
slow finaliser that only finalisation collects): what the call holds then (array views, buffer
exports, the GIL of a capture thread) is unwound, and the process must still end with its status.

A thread that does not stop when the exit hook asks is given up once the hook's time is spent, and
Ctrl-C during the hook ends it. Each case runs in a child process with a time limit."""
import os
import signal
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor

import pytest

from leakcheck import assert_exits_cleanly_while_finalising, script_environment

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
NATIVE = os.path.join(ROOT, "tests", "native")

PROLOGUE = """
import logging, sys, threading
import numpy as np
finalising, inside = threading.Event(), threading.Event()

def until_finalising():
    inside.set()
    finalising.wait()
"""

# Each starts `call(*args)` on a daemon thread, which reaches script code that waits for the
# interpreter's finalisation while the call holds what the name says.
HELD_ON_THE_UNWIND = {
    "array views of a rendering, while the cycle compares": """
from src.wave.sevrin import Sevrin

class Cycle:
    def __eq__(self, other):
        until_finalising()
        return True
    __hash__ = object.__hash__

call, args = Sevrin(np.linspace(-1.0, 1.0, 64)).getContent, (Cycle(),)
""",
    "array views and a buffer export of an image, while its fill warning is logged": """
from src.sram import Sram
from src.wave.sevrin import Sevrin

class Fragment:
    def getContent(self):
        return bytearray(6), 6

class WritingHandler(logging.StreamHandler):
    def handle(self, record):  # without the handler's lock, which logging's own exit handler takes
        until_finalising()
        self.emit(record)

logger = logging.getLogger("image")
logger.addHandler(WritingHandler(sys.stderr))
logger.propagate = False
image = Sram()
image.addWave(Sevrin(np.linspace(-1.0, 1.0, 100), name="w", amplitude=1), 1, appendBlank=False)
image.wavelist.append(Fragment())
image.logger = logger
call, args = image.getSramContent, (1024,)
""",
}


@pytest.mark.parametrize("held", HELD_ON_THE_UNWIND.values(), ids=list(HELD_ON_THE_UNWIND))
def test_a_thread_ended_inside_a_call_that_holds_python_objects_parks(held):
    assert_exits_cleanly_while_finalising(
        PROLOGUE + held +
        "threading.Thread(target=call, args=args, daemon=True).start()\n"
        "inside.wait()\n")


# Threads that do not stop when the exit hook asks: their script code waits for the interpreter's
# finalisation, which comes only after the hook has given them up.
PAST_THE_HOOK = {
    "a capture thread whose handler ignores stop": """
from src.infrastructure import pendrel

class Handler:
    def __init__(self, *args):
        pass
    def __enter__(self):
        return self
    def __exit__(self, *exc):
        return False
    def run(self, callback):
        until_finalising()
        sys.stderr.write("the capture thread ran on\\n")
    def stop(self):
        print("stopping", flush=True)

pendrel.PcapHandler = Handler
transport = pendrel.Pendrel(bytes.fromhex("02b0a4d0000a"), "lo")
transport.run()
inside.wait()
""",
    "a client thread whose call does not end": """
sys.path.insert(0, sys.argv[1])
import exit_probe

def job():
    until_finalising()
    return 1

client = exit_probe.OwnerProbe()
threading.Thread(target=client.call, args=(job, 60.0), daemon=True).start()
inside.wait()
""",
}

CAPTURE_LOOP = """
import socket
from src.infrastructure import pcap

def callback(*frame):
    until_finalising()

handler = pcap.PcapHandler("lo", None).__enter__()
threading.Thread(target=handler.run, args=(callback,), daemon=True).start()
with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as sender:
    while not inside.wait(0.05):
        sender.sendto(b"frame", ("127.0.0.1", 9))
"""


@pytest.mark.parametrize("script", PAST_THE_HOOK.values(), ids=list(PAST_THE_HOOK))
def test_a_thread_past_the_hooks_limit_is_given_up_and_the_process_ends(script):
    assert_exits_cleanly_while_finalising(PROLOGUE + script, NATIVE)


@pytest.mark.skipif(os.geteuid() != 0, reason="a capture on the loopback device needs root")
def test_a_capture_loop_whose_callback_does_not_return_is_given_up():
    assert_exits_cleanly_while_finalising(PROLOGUE + CAPTURE_LOOP)


def test_ctrl_c_during_the_exit_hook_ends_it():
    script = PROLOGUE + PAST_THE_HOOK["a capture thread whose handler ignores stop"]
    child = subprocess.Popen([sys.executable, "-c", script], cwd=ROOT, env=script_environment(),
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        assert child.stdout.readline() == "stopping\n"  # the hook asks the handler to stop
        child.send_signal(signal.SIGINT)
        out, err = child.communicate(timeout=60)
    finally:
        child.kill()
    assert "KeyboardInterrupt" in err and "Fatal" not in err and "terminate" not in err, err[-2000:]
    assert child.returncode == 0, err[-2000:]


# A thread back from a wait without the GIL asked in time whether Python is closed to it, then waits
# for the GIL while other threads hold it past the exit hook's wait for such calls (each sorted()
# holds it for over a second). The sorts are let go at exit (their gates open in exit handlers), and
# the renderers' waits end while the last exit handler before the hook, itself a sort, holds the GIL.
# Whether the interpreter's finalisation or a renderer gets the GIL first after a sort is chance: a
# run shows the fault 7 times in 8, so four runs at once miss it once in 4096. A run takes a minute
# beside a loaded machine's other work under the sanitizers, so they run in one round, each within
# the test's own time limit.
GIL_HELD_PAST_THE_HOOK = """
import atexit, random, threading
import numpy as np
from src.wave.sevrin import Sevrin

wave = Sevrin(np.linspace(-1.0, 1.0, 1 << 20))
rendered = threading.Event()

def render():
    while True:
        wave.getContent()
        rendered.set()

numbers = [random.random() for _ in range(3_000_000)]

def hold_the_gil(gate):
    with gate:
        sorted(numbers)

for _ in range(4):
    threading.Thread(target=render, daemon=True).start()
rendered.wait()
atexit.register(sorted, numbers[:300_000])
for _ in range(8):
    gate = threading.Lock()
    gate.acquire()
    threading.Thread(target=hold_the_gil, args=(gate,), daemon=True).start()
    atexit.register(gate.release)
"""
RUNS = 4


def test_a_thread_waiting_for_the_gil_when_finalisation_starts_parks():
    def one_run(_):
        return subprocess.run([sys.executable, "-c", GIL_HELD_PAST_THE_HOOK], cwd=ROOT, env=script_environment(),
                              capture_output=True, text=True, timeout=100)

    with ThreadPoolExecutor(RUNS) as pool:
        runs = list(pool.map(one_run, range(RUNS)))
    failed = [(r.returncode, r.stderr[-400:]) for r in runs if r.returncode != 0 or "Fatal" in r.stderr]
    assert failed == []
