"""Timing helpers shared by the benchmarks: best-of-N wall time and a ratio line."""
import time


def best_time(fn, repeat=5, number=1):
    """Best wall time of `number` calls of fn, over `repeat` rounds, in seconds per call."""
    best = float("inf")
    for _ in range(repeat):
        start = time.perf_counter()
        for _ in range(number):
            fn()
        best = min(best, (time.perf_counter() - start) / number)
    return best


def report(name, ours, baseline, baseline_name, goal=None):
    """Print one benchmark line: the ratio baseline/ours (>1 means we are faster)."""
    ratio = baseline / ours if ours > 0 else float("inf")
    goal_text = "" if goal is None else f"  goal >= {goal:g}x: {'met' if ratio >= goal else 'NOT met'}"
    print(f"{name}: {ratio:.2f}x faster than {baseline_name} "
          f"(ours {ours * 1e3:.2f} ms, {baseline_name} {baseline * 1e3:.2f} ms){goal_text}", flush=True)
    return ratio


def best_alternating(ours, baseline, after=None, rounds=10):
    """Best wall time of each of two functions over rounds that alternate between them, so both see
    the same load of the machine; `after()` runs after every call, outside the timing."""
    def once(fn):
        start = time.perf_counter()
        fn()
        elapsed = time.perf_counter() - start
        if after is not None:
            after()
        return elapsed

    best_ours = best_baseline = float("inf")
    for _ in range(rounds):
        best_ours, best_baseline = min(best_ours, once(ours)), min(best_baseline, once(baseline))
    return best_ours, best_baseline
