#!/usr/bin/env bash
# In-place developer build: every extension module lands next to the .py files under src/, with its
# type stub beside it. SRC_WERROR=ON (CI) makes a compiler warning in our own code an error, also in a
# build folder configured without it (scripts/configure.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
VENV=${VENV:-.venv}
case "$VENV" in /*) ;; *) VENV="$PWD/$VENV" ;; esac
BUILD=${BUILD:-build/inplace}
scripts/configure.sh . "$BUILD" "$VENV" -DSRC_INPLACE=ON
"$VENV/bin/cmake" --build "$BUILD" -j "$(nproc)"
# The type stubs (src/**/*.pyi) are made from the modules just built.
"$VENV/bin/python" scripts/stubs.py
