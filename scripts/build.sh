#!/usr/bin/env bash
# In-place developer build: every extension module lands next to the .py files under src/.
set -euo pipefail
cd "$(dirname "$0")/.."
VENV=${VENV:-.venv}
BUILD=${BUILD:-build/inplace}
if [ ! -f "$BUILD/build.ninja" ]; then
  "$VENV/bin/cmake" -S . -B "$BUILD" -G Ninja -DSRC_INPLACE=ON \
    -DPython_EXECUTABLE="$PWD/$VENV/bin/python" -DCMAKE_MAKE_PROGRAM="$PWD/$VENV/bin/ninja" >/dev/null
fi
"$VENV/bin/cmake" --build "$BUILD" -j "$(nproc)"
