"""A child forked with os.fork after the script used the package ends normally, whatever threads of
the package the parent had: it never waits for them, and it can use the package again (a new image
on a pool of its own, a new transport). The parent goes on working.

Each script forks while a kind of package thread of the parent is at work or waiting, then waits
for the child for a bounded time (a child that hangs is killed and reported), in a child process of
the test with a time limit of its own."""
import os
import subprocess
import sys

import pytest

from leakcheck import script_environment

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
NATIVE = os.path.join(ROOT, "tests", "native")

PROLOGUE = """
import os, signal, sys, threading, time
import numpy as np
from src.infrastructure.kavrel import Kavrel
from src.sram import Sram
from src.wave.sevrin import Sevrin
from tests.support.threads import wait_in_wait

def large_image():
    image = Sram()
    image.addWave(Sevrin(np.linspace(-1.0, 1.0, 1 << 20), name="w", amplitude=1), 1, appendBlank=False)
    return image

def use_the_package():
    assert len(large_image().getSramContent()) >= 1 << 21  # rendered on the worker pool
    with Kavrel("127.0.0.1", 0, "127.0.0.1") as link:
        link.timeout = 0.01
        link.recv_by_type(70)

use_the_package()
sys.path.insert(0, sys.argv[2])
"""

# What the parent's threads do when it forks.
PARENT_THREADS = {
    "the worker pool, rendering": """
busy = threading.Event()
def render():
    image = large_image()
    while True:
        image.getSramContent()
        busy.set()
threading.Thread(target=render, daemon=True).start()
busy.wait()
""",
    "a capture thread": """
from src.infrastructure import pendrel

running = threading.Event()
class Handler:
    def __init__(self, *args):
        self.stopped = threading.Event()
    def __enter__(self):
        return self
    def __exit__(self, *exc):
        return False
    def run(self, callback):
        running.set()
        self.stopped.wait()
    def stop(self):
        self.stopped.set()

pendrel.PcapHandler = Handler
transport = pendrel.Pendrel(bytes.fromhex("02b0a4d0000a"), "lo")
transport.run()
running.wait()
""",
    "a client thread inside a call": """
import exit_probe

inside, released = threading.Event(), threading.Event()
def job():
    inside.set()
    released.wait()
    return 1

client = exit_probe.OwnerProbe()
threading.Thread(target=client.call, args=(job, 60.0), daemon=True).start()
inside.wait()
""",
    "receives waiting on one socket": """
def waits_on_a_condition(thread):  # in futex(2): the receive that does not read the socket
    with open("/proc/self/task/%d/syscall" % thread.native_id) as f:
        return f.read().split()[0] == "202"

link = Kavrel("127.0.0.1", 0, "127.0.0.1")
reader = threading.Thread(target=link.recv_by_type, args=(70, 60.0), daemon=True)
reader.start()
wait_in_wait(reader)
waiter = threading.Thread(target=link.recv_by_type, args=(70, 60.0), daemon=True)
waiter.start()
while not waits_on_a_condition(waiter):
    time.sleep(0.001)
""",
}

FORK = """
pid = os.fork()
if pid == 0:
    use_the_package()
    print("child used the package", flush=True)
    if sys.argv[1] == "sys.exit":
        sys.exit(7)
else:
    deadline = time.monotonic() + 30
    ended, status = os.waitpid(pid, os.WNOHANG)
    while not ended and time.monotonic() < deadline:
        time.sleep(0.01)
        ended, status = os.waitpid(pid, os.WNOHANG)
    if not ended:
        os.kill(pid, signal.SIGKILL)
        os.waitpid(pid, 0)
        print("the child hung", flush=True)
    elif os.WIFEXITED(status):
        print("the child ended with status", os.WEXITSTATUS(status), flush=True)
    else:
        print("the child ended by signal", os.WTERMSIG(status), flush=True)
    use_the_package()
    print("parent used the package", flush=True)
"""

ENDINGS = {"return": 0, "sys.exit": 7}


@pytest.mark.parametrize("ending", list(ENDINGS))
@pytest.mark.parametrize("threads", PARENT_THREADS.values(), ids=list(PARENT_THREADS))
def test_a_forked_child_ends_and_both_processes_use_the_package(threads, ending):
    run = subprocess.run([sys.executable, "-c", PROLOGUE + threads + FORK, ending, NATIVE], cwd=ROOT,
                         env=script_environment(), capture_output=True, text=True, timeout=120)
    assert run.stdout.splitlines() == ["child used the package", "the child ended with status %d" % ENDINGS[ending],
                                       "parent used the package"], run.stderr[-2000:]
    assert run.returncode == 0 and "Fatal" not in run.stderr, run.stderr[-2000:]
