#!/usr/bin/env bash
# The whole test suite and the wheel on one interpreter: scripts/test_interpreter.sh PYTHON [pytest args]
#
# PYTHON is the interpreter (a path or a name on PATH). Its virtual environment, a copy of the
# sources (without any built file) and their in-place build live under build/interp-<version>/, apart
# from the developer's in-place build and from other interpreters' runs, which may go side by side.
# Then the wheel is built for the same interpreter from the objects of that build (one compilation per
# interpreter) and imported from outside the repository.
# The suite runs as `make test` runs it (scripts/run_tests.py): as root in shards that each have network
# namespaces of their own, so suites of several interpreters can run side by side.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
PY=${1:?usage: scripts/test_interpreter.sh PYTHON [pytest args]}
shift
PY=$(command -v "$PY")
VERSION=$("$PY" -c 'import sys; print("%d.%d" % sys.version_info[:2])')
WORK=${INTERP_DIR:-$ROOT/build/interp-$VERSION}
VENV=$WORK/venv
TREE=$WORK/tree
BUILD=$WORK/build
echo "interpreter $VERSION: $PY" >&2

PYTHON="$PY" VENV="$VENV" scripts/setup.sh

# A fresh copy of the sources (tracked and new files, nothing git ignores: no .so, no .venv); a
# tracked file deleted in the working tree is left out, and a file that cannot be read fails the run.
rm -rf "$TREE"
mkdir -p "$TREE"
comm -z -23 <(git ls-files -z --cached --others --exclude-standard | sort -zu) \
            <(git ls-files -z --deleted | sort -zu) |
  tar --null -T - -cf - | tar -xf - -C "$TREE"

scripts/configure.sh "$TREE" "$BUILD" "$VENV" -DSRC_INPLACE=ON
"$VENV/bin/cmake" --build "$BUILD" -j "$(nproc)"

status=0
"$BUILD/core_tests" --gtest_brief=1 || status=$?
# As `make test` runs it: in parallel shards, each in namespaces of its own, where it can.
(cd "$TREE" && TEST_TIMES="$WORK/test-times.json" "$VENV/bin/python" scripts/run_tests.py tests "$@") || status=$?
PYTHON="$PY" WVENV="$WORK/wheel-venv" WHEEL_BUILD_DIR="$BUILD" WHEEL_BUILD_VENV="$VENV" WHEEL_SOURCE="$TREE" \
  scripts/check_wheel.sh || status=1
exit $status
