"""Fuzzing the package's parsers, file readers and descriptions (targets.py) with hypothesis.

    python tests/fuzz/harness.py run [--examples N] [--seeds A:B] [--seconds S] [TARGET ...]
    python tests/fuzz/harness.py replay CASE_FILE ...

`run` starts one worker process per (target, seed). A worker writes each case to its case file
before it runs it, so when the worker dies (a segfault, a sanitizer report, an unexpected error,
a hang that the supervisor ends) the case that did it is on disk: the supervisor keeps it under
tests/fuzz/corpus/<target>/ and the run fails. The corpus is replayed by the test suite
(tests/fuzz/test_corpus.py). With --seconds the seeds go on from A until the time is up.
"""
import argparse
import concurrent.futures
import faulthandler
import os
import subprocess
import sys
import tempfile
import time
import traceback

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
CORPUS = os.path.join(HERE, "corpus")
for path in (ROOT, HERE):
    if path not in sys.path:
        sys.path.insert(0, path)

import cases  # noqa: E402

# A case that makes no progress for this long is a hang. Reaching the first case takes longer: a fresh
# interpreter imports hypothesis, numpy and the package (seconds alone, a minute or more on a loaded
# machine), so a worker has START_SECONDS for that.
HANG_SECONDS = float(os.environ.get("FUZZ_HANG_SECONDS", "60"))
START_SECONDS = max(HANG_SECONDS, 300.0)


def run_case(name, case):
    """Runs one case; ordinary errors are the target's answer, anything in FAULTS is a fault."""
    from targets import FAULTS, TARGETS

    _, run = TARGETS[name]
    try:
        run(case)
    except FAULTS:
        raise
    except Exception:
        pass


def limit_memory():
    """Caps the worker's memory, so a size that slips through fails here instead of swapping the
    machine (not under AddressSanitizer, which reserves a huge address space)."""
    if "asan" in os.environ.get("LD_PRELOAD", ""):
        return
    import resource

    cap = 6 * 2**30
    resource.setrlimit(resource.RLIMIT_AS, (cap, cap))


def worker(name, seed, examples, case_file):
    from hypothesis import HealthCheck, Phase, given, settings
    from hypothesis import seed as fixed_seed
    from targets import TARGETS

    faulthandler.enable()
    limit_memory()
    strategy, _ = TARGETS[name]

    @fixed_seed(seed)
    @settings(max_examples=examples, database=None, deadline=None, phases=[Phase.generate],
              suppress_health_check=list(HealthCheck), derandomize=False, report_multiple_bugs=False)
    @given(strategy)
    def fuzz(case):
        text = cases.dumps(name, case)
        with open(case_file, "w") as f:
            f.write(text)
        run_case(name, case)

    fuzz()


def replay(files):
    """Runs the kept cases one by one, naming each first, so a crash names its case."""
    faulthandler.enable()
    for path in files:
        print(f"replaying {os.path.relpath(path, ROOT)}", flush=True)
        with open(path) as f:
            name, case = cases.loads(f.read())
        run_case(name, case)
    print(f"replayed {len(files)} cases", flush=True)


def keep(case_file, reason):
    """Moves a worker's last case into the corpus; returns its path."""
    with open(case_file) as f:
        name, case = cases.loads(f.read())
    folder = os.path.join(CORPUS, name)
    os.makedirs(folder, exist_ok=True)
    path = os.path.join(folder, cases.digest(name, case) + ".json")
    with open(path, "w") as f:
        f.write(cases.dumps(name, case, found=reason) + "\n")
    return path


def supervise(name, seed, examples, scratch):
    """One worker; returns None when it ran clean, else a report naming the kept case."""
    case_file = os.path.join(scratch, f"{name}-{seed}.case")
    log_file = os.path.join(scratch, f"{name}-{seed}.log")
    command = [sys.executable, __file__, "worker", name, str(seed), str(examples), case_file]
    with open(log_file, "w") as log:
        process = subprocess.Popen(command, cwd=ROOT, stdout=log, stderr=subprocess.STDOUT)
        reason, started = None, time.time()
        while process.poll() is None:
            time.sleep(0.2)
            if os.path.exists(case_file):
                last, bound = os.path.getmtime(case_file), HANG_SECONDS
            else:
                last, bound = started, START_SECONDS
            if time.time() - last > bound:
                process.kill()
                process.wait()
                reason = f"hang: no progress for {bound:.0f} s"
    if reason is None and process.returncode == 0:
        return None
    if reason is None:
        code = process.returncode
        reason = f"killed by signal {-code}" if code < 0 else f"exit status {code}"
    with open(log_file, errors="replace") as f:
        output = f.read()[-4000:]
    if not os.path.exists(case_file):
        return f"{name} (seed {seed}): {reason} before the first case\n{output}"
    path = keep(case_file, reason)
    return f"{name} (seed {seed}): {reason}; case kept in {os.path.relpath(path, ROOT)}\n{output}"


def run(targets, examples, first_seed, last_seed, seconds, jobs):
    from targets import TARGETS

    names = targets or sorted(TARGETS)
    unknown = sorted(set(names) - set(TARGETS))
    if unknown:
        sys.exit(f"unknown targets: {', '.join(unknown)}; known: {', '.join(sorted(TARGETS))}")
    deadline = time.monotonic() + seconds if seconds else None
    failures, done = [], 0
    started = time.monotonic()
    with tempfile.TemporaryDirectory(prefix="fuzz-") as scratch, \
            concurrent.futures.ThreadPoolExecutor(jobs) as pool:
        seed = first_seed
        while True:
            round_seeds = range(seed, last_seed + 1) if deadline is None else range(seed, seed + jobs)
            futures = [pool.submit(supervise, n, s, examples, scratch) for s in round_seeds for n in names]
            for future in concurrent.futures.as_completed(futures):
                done += 1
                report = future.result()
                if report:
                    failures.append(report)
                    print(report, flush=True)
            seed += len(round_seeds)
            if deadline is None or time.monotonic() > deadline:
                break
    print(f"fuzz: {done} runs of {examples} cases over {len(names)} targets (seeds {first_seed}-{seed - 1}) "
          f"in {time.monotonic() - started:.0f} s, {len(failures)} failed")
    return 1 if failures else 0


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    commands = parser.add_subparsers(dest="command", required=True)
    runner = commands.add_parser("run")
    runner.add_argument("targets", nargs="*")
    runner.add_argument("--examples", type=int, default=200, help="cases per target and seed")
    runner.add_argument("--seeds", default="0:1", help="first:last seed (inclusive)")
    runner.add_argument("--seconds", type=float, default=0, help="go on with new seeds until this time is up")
    runner.add_argument("--jobs", type=int, default=os.cpu_count() or 2)
    replayer = commands.add_parser("replay")
    replayer.add_argument("files", nargs="+")
    one = commands.add_parser("worker")
    one.add_argument("name")
    one.add_argument("seed", type=int)
    one.add_argument("examples", type=int)
    one.add_argument("case_file")
    args = parser.parse_args()
    if args.command == "worker":
        try:
            worker(args.name, args.seed, args.examples, args.case_file)
        except BaseException:
            traceback.print_exc()
            os._exit(3)  # no clean-up that could hide the fault's origin
        return 0
    if args.command == "replay":
        replay(args.files)
        return 0
    first, _, last = args.seeds.partition(":")
    return run(args.targets, args.examples, int(first), int(last or first), args.seconds, args.jobs)


if __name__ == "__main__":
    sys.exit(main())
