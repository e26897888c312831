"""Signals inside a long native call.

Ctrl-C: the call must end with KeyboardInterrupt soon after it. The kernel sends the signal a moment
after a checkpoint of the package first looked for signals inside the call (a timer armed at that
look: tests/native/signal_probe.cpp), so it never arrives before the call has started, a later look
must find it, and no thread of the test has to be scheduled for it, so it also reaches calls that
hold the GIL throughout, on a loaded machine too.

A script's own handler (a watchdog, a progress timer): handler_at_look runs it at a chosen look of
the checkpoints inside the call, every time, wherever in the loop that look falls.
"""
import contextlib
import gc
import os
import signal
import sys
import time

import pytest

NATIVE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "native")
if NATIVE not in sys.path:
    sys.path.insert(0, NATIVE)

from signal_probe import CheckpointProbe, SigintAtCheck  # noqa: E402

# Only a sanity bound: the call answers within a fraction of a second.
ANSWER_SECONDS = 10


def assert_interrupted(call):
    """Runs call() with Ctrl-C sent inside it; KeyboardInterrupt must end it.

    The garbage of earlier tests is collected first: a collection that the call's allocations set
    off would run their finalizers, and a KeyboardInterrupt raised inside a finalizer is dropped
    (the interpreter's rule for every Ctrl-C, in native calls and in Python code alike)."""
    gc.collect()
    with SigintAtCheck() as probe:
        with pytest.raises(KeyboardInterrupt):
            call()
    assert probe.sent, "the call ended before it looked for signals"
    assert time.monotonic() - probe.sent_at < ANSWER_SECONDS


def looks_in(call):
    """How many looks the checkpoints take in call() when they look at every step."""
    with CheckpointProbe() as probe:
        call()
    return probe.looks


@contextlib.contextmanager
def handler_at_look(at, action, signum=signal.SIGUSR1):
    """Inside the scope, action() runs as the script's handler of `signum`, once, at look number
    `at` of the checkpoints (each of which looks at every step there)."""
    ran = []

    def handler(number, frame):
        ran.append(number)
        action()

    previous = signal.signal(signum, handler)
    try:
        with CheckpointProbe(signum, at):
            yield
    finally:
        signal.signal(signum, previous)
    assert ran == [signum], "the handler did not run at that look"
