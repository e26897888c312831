#!/usr/bin/env bash
# In-place developer build: every extension module lands next to the .py files under src/, with its
# type stub beside it. SRC_WERROR=ON (CI) makes a compiler warning in our own code an error.
set -euo pipefail
cd "$(dirname "$0")/.."
VENV=${VENV:-.venv}
case "$VENV" in /*) ;; *) VENV="$PWD/$VENV" ;; esac
BUILD=${BUILD:-build/inplace}
if [ ! -f "$BUILD/build.ninja" ]; then
  "$VENV/bin/cmake" -S . -B "$BUILD" -G Ninja -DSRC_INPLACE=ON -DSRC_WERROR="${SRC_WERROR:-OFF}" \
    -DPython_EXECUTABLE="$VENV/bin/python" -DCMAKE_MAKE_PROGRAM="$VENV/bin/ninja" >/dev/null
fi
"$VENV/bin/cmake" --build "$BUILD" -j "$(nproc)"
# The type stubs (src/**/*.pyi) are made from the modules just built.
"$VENV/bin/python" scripts/stubs.py
