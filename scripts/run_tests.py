#!/usr/bin/env python3
"""Runs the pytest suite of the tree in the working directory: `run_tests.py [pytest arguments]`.

As root, where network namespaces can be made, the suite runs in shards side by side (TEST_JOBS,
default the number of processors), each shard a pytest process in a private network and mount
namespace of its own: its own loopback with every fixed port of the peers (127.0.0.1:17689, 18888,
5080, 5081, 9904), its own /run/netns for the tests' namespaces and veth pairs, and /sys mounted
afresh so it shows that namespace's interfaces. The shards share out the groups of tests as they go
(a class, or a file's functions outside classes: tests/support/shards.py). Each shard's output is
printed once it ends, then one summary line over all of them; the exit status is pytest's (0 only if
every shard passed and tests ran).

Elsewhere (no root, no unshare, or TEST_JOBS=1) it is one plain pytest run.

TEST_TIMES names a JSON file listing the groups of tests slowest first: read to start those first, and
written after a parallel run (default build/test-times.json).
"""
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

NAMESPACE = ("mount -t sysfs sysfs /sys && mkdir -p /run/netns && mount -t tmpfs tmpfs /run/netns "
             "&& ip link set lo up && exec \"$@\"")
COUNTED = ("failed", "passed", "skipped", "xfailed", "xpassed", "error")


def private_namespaces():
    """None where each shard can have namespaces of its own, else why not."""
    if os.geteuid() != 0:
        return "not root"
    for tool in ("unshare", "ip", "mount"):
        if shutil.which(tool) is None:
            return "no %s command" % tool
    probe = subprocess.run(["unshare", "-n", "-m", "sh", "-c", NAMESPACE, "_", "true"],
                           capture_output=True, text=True)
    if probe.returncode != 0:
        return "unshare refused: " + (probe.stderr.strip() or "exit status %d" % probe.returncode)
    return None


def serial(args):
    return subprocess.call([sys.executable, "-m", "pytest", *args])


def summary(stats, seconds, note):
    parts = ["%d %s" % (stats[key], key if key != "error" or stats[key] == 1 else "errors")
             for key in COUNTED if stats.get(key)]
    return "=== %s in %.1fs (%s) ===" % (", ".join(parts) or "no tests ran", seconds, note)


def parallel(args, jobs, times_path):
    claims = tempfile.mkdtemp(prefix="src-test-shards-")
    env = dict(os.environ, SRC_TEST_CLAIMS=claims)
    if times_path and os.path.exists(times_path):
        env["SRC_TEST_ORDER"] = os.path.abspath(times_path)
    started = time.monotonic()
    shards = []
    try:
        for number in range(jobs):
            name = "shard%d" % number
            log = open(os.path.join(claims, name + ".log"), "w+")
            command = ["unshare", "-n", "-m", "sh", "-c", NAMESPACE, "_",
                       sys.executable, "-m", "pytest", "-p", "tests.support.shards",
                       "-o", "console_output_style=classic", "--no-header", "--basetemp", os.path.join(claims, name + ".tmp"),
                       *args]
            process = subprocess.Popen(command, stdout=log, stderr=subprocess.STDOUT,
                                       env=dict(env, SRC_TEST_SHARD=name), start_new_session=True)
            shards.append((name, process, log))
        for _, process, _ in shards:
            process.wait()
    except BaseException:
        for _, process, _ in shards:
            if process.poll() is None:
                os.killpg(process.pid, signal.SIGKILL)
                process.wait()
        raise
    seconds = time.monotonic() - started

    totals, spent, collected, claimed, failures = {}, {}, set(), set(), []
    for name, process, log in shards:
        log.seek(0)
        print("---- %s (exit status %d)" % (name, process.returncode))
        sys.stdout.write(log.read())
        log.close()
        result_path = os.path.join(claims, name + ".result")
        if os.path.exists(result_path):
            with open(result_path) as f:
                result = json.load(f)
            for key, count in result["stats"].items():
                totals[key] = totals.get(key, 0) + count
            spent.update(result["spent"])
            collected.update(result["collected"])
        if process.returncode not in (0, 5):
            current = os.path.join(claims, name + ".current")
            where = open(current).read() if os.path.exists(current) else "collection"
            if process.returncode < 0 or not os.path.exists(result_path):
                failures.append("%s ended by %s during %s" % (
                    name, "signal %d" % -process.returncode if process.returncode < 0
                    else "exit status %d" % process.returncode, where))
            else:
                failures.append("%s: exit status %d" % (name, process.returncode))
    claimed = {entry.replace("%", "/") for entry in os.listdir(claims) if "%" in entry}
    unclaimed = sorted(collected - claimed)
    if unclaimed:
        failures.append("never run: " + ", ".join(unclaimed))
    shutil.rmtree(claims, ignore_errors=True)

    if times_path and spent:
        os.makedirs(os.path.dirname(os.path.abspath(times_path)), exist_ok=True)
        with open(times_path, "w") as f:
            json.dump(sorted(spent, key=spent.get, reverse=True), f, indent=0)
    for failure in failures:
        print("run_tests: " + failure)
    print(summary(totals, seconds, "%d shards, each in its own network namespace" % jobs))
    if failures or totals.get("failed") or totals.get("error"):
        return 1
    return 0 if sum(totals.get(key, 0) for key in COUNTED) else 5


def main(args):
    jobs = int(os.environ.get("TEST_JOBS") or os.cpu_count() or 1)
    why_not = private_namespaces() if jobs > 1 else "TEST_JOBS=1"
    if why_not:
        print("run_tests: one serial run (%s)" % why_not, flush=True)
        return serial(args)
    return parallel(args, jobs, os.environ.get("TEST_TIMES", "build/test-times.json"))


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
