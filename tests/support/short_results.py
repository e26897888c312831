"""A stand-in for numpy's result makers (numpy.empty, numpy.empty_like) that hands out too few values.

The package fills such results in C++ for a count of its own. A script may replace numpy's functions;
this one hands out a one-value view at the start of a guarded block, so a call that writes its count
regardless writes into the guard (which the test then finds changed) instead of past an allocation."""
import numpy as np

GUARD = 7


class ShortResults:
    def __init__(self, dtype=np.float64, size=4096):
        self.block = np.full(size, GUARD, dtype=dtype)
        self.calls = 0

    def __call__(self, *args, **kwargs):
        self.calls += 1
        return self.block[:1]

    def guard_intact(self):
        return bool((self.block[1:] == GUARD).all())
