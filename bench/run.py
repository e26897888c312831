"""Runs every bench/bench_*.py in its own process and prints its ratio lines.

Usage: python bench/run.py [name-fragment ...]
"""
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)


def main(argv):
    names = sorted(f for f in os.listdir(HERE) if f.startswith("bench_") and f.endswith(".py"))
    if argv:
        names = [n for n in names if any(a in n for a in argv)]
    env = dict(os.environ, PYTHONPATH=os.pathsep.join([ROOT, HERE]), MPLBACKEND="Agg")
    failed = 0
    for name in names:
        print(f"== {name}", flush=True)
        result = subprocess.run([sys.executable, os.path.join(HERE, name)], env=env, cwd=ROOT)
        failed += result.returncode != 0
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
