"""Checks that objects left in reference cycles are collected rather than reported as leaked at exit."""
import os
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def script_environment():
    """The environment of a script a test runs: the repository on the path. Under the leak checker,
    threads that a script leaves parked at exit are still alive when it runs, and its walk of their
    dynamic thread-local storage faults in this toolchain's runtime: that walk is skipped (their
    stacks and the heap are still searched)."""
    env = dict(os.environ, PYTHONPATH=ROOT)
    if "LSAN_OPTIONS" in env:
        env["LSAN_OPTIONS"] += ":use_tls=0"
    return env


# Asks nanobind for its list of what is still alive at exit, which a script's exit leaves out.
LEAK_LIST = {"SRC_LEAK_WARNINGS": "1"}


def assert_no_leaks_at_exit(code, *args):
    """Runs `code` in a fresh interpreter from the repository root, with nanobind's list of what is
    alive at exit turned on, and checks that it ends cleanly with nothing reported as leaked."""
    result = subprocess.run([sys.executable, "-c", code, *args], cwd=ROOT, capture_output=True, text=True,
                            timeout=60, env=dict(os.environ, PYTHONPATH=ROOT, **LEAK_LIST))
    assert result.returncode == 0, result.stderr
    assert "leaked" not in result.stderr, result.stderr


def references_kept(call, *objects, repeat=20):
    """How many references to each of `objects` a call that fails keeps after `repeat` tries
    (a leak on the failing path keeps one per try). The call must raise each time."""
    import gc

    before = [sys.getrefcount(o) for o in objects]
    for _ in range(repeat):
        try:
            call()
        except Exception:
            pass
        else:
            raise AssertionError("the call was expected to fail")
    gc.collect()
    after = [sys.getrefcount(o) for o in objects]  # counted the same way as before
    return [a - b for a, b in zip(after, before)]


def assert_exits_cleanly_while_finalising(code, *args, pause=1.0):
    """Runs `code` in a fresh interpreter whose finalisation is made to last `pause` seconds (a
    reference cycle with a sleeping finaliser, collected only then), so that waits that `code` leaves
    on daemon threads end while the interpreter finalises; the process must still end with status 0
    (a thread that takes the GIL back then is ended in a way that aborts the process). When `code`
    defines `finalising` (a threading.Event), the finaliser sets it first."""
    slow = ("\nimport gc as _gc, time as _time\n"
            "class _SlowFinaliser:\n"
            "    def __del__(self, sleep=_time.sleep, wake=globals().get('finalising')):\n"
            "        if wake is not None:\n"
            "            wake.set()\n"
            "        sleep(%r)\n"
            "_gc.disable()\n"
            "_f = _SlowFinaliser(); _f.cycle = _f; del _f\n" % pause)
    result = subprocess.run([sys.executable, "-c", code + slow, *args], cwd=ROOT, capture_output=True, text=True,
                            timeout=60, env=script_environment())
    assert result.returncode == 0 and "Fatal" not in result.stderr, (result.returncode, result.stderr[-2000:])
