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
