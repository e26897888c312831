"""The exit hook holds what it stops: a script's thread that lets go of the object's owner while
the hook's stop waits without the GIL does not destroy the object under the stop.

Each case is a script whose daemon thread holds the only reference to the owner, waits until the
hook's stop of that object has begun, and then lets go of it, while the stop is sure to be inside
(it waits for that). The object must be destroyed only after its stop has ended."""
import os
import subprocess
import sys

import pytest

from leakcheck import script_environment

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
NATIVE = os.path.join(ROOT, "tests", "native")

# The report is registered before anything of the package is imported, so it runs after the
# package's exit hook (exit handlers run latest first).
PROBE_SCRIPT = """
import atexit, sys, threading
atexit.register(lambda: print("report", sorted(exit_probe.report().items())))
sys.path.insert(0, sys.argv[1])
import exit_probe

def let_go_while_stopping(box):
    if exit_probe.wait_until_stopping(30):
        box.clear()

threading.Thread(target=let_go_while_stopping, args=([exit_probe.ProbeOwner(sys.argv[2])],), daemon=True).start()
"""


def run_script(code, *args):
    return subprocess.run([sys.executable, "-c", code, *args], cwd=ROOT, env=script_environment(),
                          capture_output=True, text=True, timeout=60)


@pytest.mark.parametrize("stage", ["before_close", "after_close"])
def test_an_object_let_go_of_during_its_stop_outlives_the_stop(stage):
    result = run_script(PROBE_SCRIPT, NATIVE, stage)
    assert result.returncode == 0, result.stderr[-2000:]
    assert "report [('destroyed', True), ('destroyed_under_stop', False), ('stopped', True)]" in result.stdout, \
        (result.stdout, result.stderr[-2000:])


# The capture transport's capture thread, stopped by the hook: the stand-in handler's stop lets the
# daemon thread drop the transport, and returns (ending the loop) only once it has.
CAPTURE_SCRIPT = """
import threading
from src.infrastructure import pendrel

stopping, dropped = threading.Event(), threading.Event()

class Handler:
    def __init__(self, *args):
        self.ended = threading.Event()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        return False

    def run(self, callback):
        self.ended.wait(30)

    def stop(self):
        stopping.set()
        dropped.wait(30)
        self.ended.set()

pendrel.PcapHandler = Handler

def drop_while_stopping(box):
    if stopping.wait(30):
        box.clear()
        dropped.set()
        print("dropped")

transport = pendrel.Pendrel(bytes.fromhex("02b0a4d0000a"), "lo")
transport.run()
threading.Thread(target=drop_while_stopping, args=([transport],), daemon=True).start()
del transport
"""


def test_a_capture_transport_dropped_while_the_hook_stops_its_thread():
    result = run_script(CAPTURE_SCRIPT)
    assert result.returncode == 0 and "Fatal" not in result.stderr, result.stderr[-2000:]
    assert result.stdout.split() == ["dropped"], (result.stdout, result.stderr[-2000:])
