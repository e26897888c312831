#!/usr/bin/env bash
# In-place developer build: every extension module lands next to the .py files under src/.
set -euo pipefail
cd "$(dirname "$0")/.."
VENV=${VENV:-.venv}
case "$VENV" in /*) ;; *) VENV="$PWD/$VENV" ;; esac
BUILD=${BUILD:-build/inplace}
if [ ! -f "$BUILD/build.ninja" ]; then
  "$VENV/bin/cmake" -S . -B "$BUILD" -G Ninja -DSRC_INPLACE=ON \
    -DPython_EXECUTABLE="$VENV/bin/python" -DCMAKE_MAKE_PROGRAM="$VENV/bin/ninja" >/dev/null
fi
"$VENV/bin/cmake" --build "$BUILD" -j "$(nproc)"
