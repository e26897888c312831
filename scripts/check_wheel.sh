#!/usr/bin/env bash
# Builds and installs the wheel into a fresh virtual environment and imports every extension
# module from outside the repository, so a packaging fault cannot hide behind the in-place build.
#
# By default (`make wheel-check`) pip builds the wheel as a user's `pip install .` does, in an isolated
# environment that holds only what pyproject.toml declares for the build: a whole build of its own.
# With WHEEL_BUILD_DIR set (the interpreter steps of CI, after their in-place build and suite), the
# wheel is built from WHEEL_SOURCE (default the checkout) in that build folder, which holds the
# compiled objects already: the build runs in WHEEL_BUILD_VENV, the environment the folder was
# configured with, which must satisfy the build requirements pyproject.toml declares; only the
# package's libraries and modules are linked again, at their places in the wheel.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
WVENV=${WVENV:-build/wheel-venv}
case "$WVENV" in /*) ;; *) WVENV="$ROOT/$WVENV" ;; esac
PYTHON=${PYTHON:-python3}
rm -rf "$WVENV"
"$PYTHON" -m venv "$WVENV"
# The build happens outside the checkout (pyproject.toml names no build directory), as it must for a
# read-only one. Its requirements come from the wheels the set-up gathered (`make wheel-check` does
# that first), else from the package index.
WHEELS=build/wheelhouse/$("$PYTHON" -c 'import sys; print("py%d%d" % sys.version_info[:2])')
from_wheels=()
[ -d "$WHEELS" ] && from_wheels=(--no-index --find-links "$ROOT/$WHEELS")
# SRC_WERROR (CI) reaches the wheel's own build as well.
werror=()
[ -n "${SRC_WERROR:-}" ] && werror=(--config-settings=cmake.define.SRC_WERROR="$SRC_WERROR")
export PIP_DISABLE_PIP_VERSION_CHECK=1
if [ -n "${WHEEL_BUILD_DIR:-}" ]; then
  BUILD_VENV=${WHEEL_BUILD_VENV:?WHEEL_BUILD_DIR needs WHEEL_BUILD_VENV, the environment the folder was configured with}
  SOURCE=${WHEEL_SOURCE:-$ROOT}
  "$BUILD_VENV/bin/python" scripts/satisfied.py --build-requires "$SOURCE/pyproject.toml"
  DIST=$(mktemp -d)
  "$BUILD_VENV/bin/python" -m pip wheel -q --no-build-isolation --no-deps -w "$DIST" \
    --config-settings=build-dir="$WHEEL_BUILD_DIR" "${werror[@]}" "$SOURCE"
  "$WVENV/bin/python" -m pip install -q "${from_wheels[@]}" "$DIST"/*.whl
  rm -rf "$DIST"
else
  # The backend asks the CMake and Ninja it finds on the PATH for their versions, under a time-out of
  # some seconds. There they can be a version manager's shims, which start an interpreter first and
  # miss that time-out on a loaded machine (CI builds beside this step); the backend then finds no
  # CMake. The binaries of the set-up environment come first on the PATH instead, where it has them.
  TOOLS=$(mktemp -d)
  if binaries=$("${VENV:-$ROOT/.venv}/bin/python" -c 'import os, cmake, ninja
print(os.path.join(cmake.CMAKE_BIN_DIR, "cmake")); print(os.path.join(ninja.BIN_DIR, "ninja"))' 2>/dev/null); then
    while read -r binary; do ln -s "$binary" "$TOOLS/"; done <<<"$binaries"
    export PATH="$TOOLS:$PATH"
  fi
  "$WVENV/bin/python" -m pip install -q "${from_wheels[@]}" "${werror[@]}" "$ROOT"
  rm -rf "$TOOLS"
fi
# Every Python file of the package and every extension module the build lists (a clean checkout
# has no built module to look at).
modules=$( (cd "$ROOT" && find src -name '*.py' | sed -E 's/\.py$//; s#/__init__$##; s#/#.#g';
  grep -ho 'src_add_module(src\.[A-Za-z0-9_.]*' cmake/modules/*.cmake | sed 's/^src_add_module(//') | sort -u)
# The DMA module loads its platform library at import; the tests' stand-in serves here.
AXIDMA_DIR=$(mktemp -d)
cc -shared -fPIC -std=c11 -I "$ROOT/cpp" "$ROOT/tests/peers/axidma_standin.c" -o "$AXIDMA_DIR/libaxidma.so" -lpthread
export SRC_AXIDMA_LIBRARY="$AXIDMA_DIR/libaxidma.so"
cd "$(mktemp -d)"
unset PYTHONPATH  # the package must come from the wheel, not from a source tree on the path
"$WVENV/bin/python" - $modules <<'PY'
import importlib, os, sys
failed = []
for name in sys.argv[1:]:
    try:
        module = importlib.import_module(name)
    except Exception as exc:  # report every module, then fail
        failed.append(f"{name}: {exc!r}")
        continue
    assert "site-packages" in (module.__file__ or ""), f"{name} imported from {module.__file__}"
    if not (module.__file__ or "").endswith(".py") and not os.path.isfile(
            os.path.join(os.path.dirname(module.__file__), os.path.basename(module.__file__).split(".")[0] + ".pyi")):
        failed.append(f"{name}: the wheel has no type stub for it")
import src
if not os.path.isfile(os.path.join(os.path.dirname(src.__file__), "py.typed")):
    failed.append("src: the wheel has no py.typed marker")
print(f"wheel: imported {len(sys.argv) - 1 - len(failed)} of {len(sys.argv) - 1} modules from the installed package")
if failed:
    print("\n".join(failed))
    sys.exit(1)
PY
