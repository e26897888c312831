#!/usr/bin/env bash
# The whole test suite and the wheel on one interpreter: scripts/test_interpreter.sh PYTHON [pytest args]
#
# PYTHON is the interpreter (a path or a name on PATH). Its virtual environment, a copy of the
# sources (without any built file) and their in-place build live under build/interp-<version>/, apart
# from the developer's in-place build and from other interpreters' runs, which may go side by side.
# Then the wheel is built for the same interpreter and imported from outside the repository.
# SUITE_PREFIX, if set, is a command the test run goes through, say one that gives it a private network
# namespace, so that suites of two interpreters run side by side without sharing the peers' fixed ports.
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

PYTHON="$PY" VENV="$VENV" SETUP_NO_BUILD=1 scripts/setup.sh

# A fresh copy of the sources (tracked and new files, nothing git ignores: no .so, no .venv).
rm -rf "$TREE"
mkdir -p "$TREE"
git ls-files -z --cached --others --exclude-standard |
  tar --null --ignore-failed-read -T - -cf - 2>/dev/null | tar -xf - -C "$TREE"

if [ ! -f "$BUILD/build.ninja" ]; then
  "$VENV/bin/cmake" -S "$TREE" -B "$BUILD" -G Ninja -DSRC_INPLACE=ON \
    -DPython_EXECUTABLE="$VENV/bin/python" -DCMAKE_MAKE_PROGRAM="$VENV/bin/ninja" >/dev/null
fi
"$VENV/bin/cmake" --build "$BUILD" -j "$(nproc)"

status=0
(cd "$TREE" && ${SUITE_PREFIX:-} "$VENV/bin/python" -m pytest tests "$@") || status=$?
PYTHON="$PY" WVENV="$WORK/wheel-venv" scripts/check_wheel.sh || status=1
exit $status
