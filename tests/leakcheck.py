"""Checks that objects left in reference cycles are collected rather than reported as leaked at exit."""
import os
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def assert_no_leaks_at_exit(code, *args):
    """Runs `code` in a fresh interpreter from the repository root and checks that it ends cleanly
    with nothing reported as leaked."""
    result = subprocess.run([sys.executable, "-c", code, *args], cwd=ROOT, capture_output=True, text=True,
                            timeout=60, env=dict(os.environ, PYTHONPATH=ROOT))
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
