"""Every input that once made a parser, reader or description crash, hang or fail is replayed: each
target's kept cases run in a fresh interpreter, so a crash fails this test and names its case."""
import glob
import os
import subprocess
import sys

import pytest

HERE = os.path.dirname(os.path.abspath(__file__))
CORPUS = os.path.join(HERE, "corpus")
TARGETS = sorted(os.path.basename(d) for d in glob.glob(os.path.join(CORPUS, "*")) if os.path.isdir(d))


def test_corpus_targets_exist():
    sys.path.insert(0, HERE)
    from targets import TARGETS as known

    assert set(TARGETS) <= set(known)


@pytest.mark.parametrize("target", TARGETS)
def test_replay(target):
    files = sorted(glob.glob(os.path.join(CORPUS, target, "*.json")))
    result = subprocess.run([sys.executable, os.path.join(HERE, "harness.py"), "replay", *files],
                            capture_output=True, text=True, timeout=300)
    assert result.returncode == 0, result.stdout[-2000:] + result.stderr[-4000:]
    assert f"replayed {len(files)} cases" in result.stdout
