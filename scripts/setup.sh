#!/usr/bin/env bash
# Everything a fresh machine needs: system packages, the virtual environment, the in-place build.
set -euo pipefail
cd "$(dirname "$0")/.."

PYTHON=${PYTHON:-python3}
VENV=${VENV:-.venv}

# System packages: the compiler (and its cache), libcrypto (MD5) and libpcap headers.
need=()
for pkg in g++ libssl-dev libpcap-dev pkg-config ccache libgtest-dev; do
  dpkg -s "$pkg" >/dev/null 2>&1 || need+=("$pkg")
done
if [ ${#need[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  echo "installing system packages: ${need[*]}"
  $SUDO apt-get update -q
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q "${need[@]}"
fi

if [ ! -x "$VENV/bin/python" ]; then
  "$PYTHON" -m venv "$VENV"
fi
"$VENV/bin/python" -m pip install -q --upgrade pip >/dev/null
# Build tools and the package's dependencies (pyproject.toml lists the same ones).
# The markers pick the lines that still install on an older interpreter (Python 3.8).
"$VENV/bin/python" -m pip install -q 2> >(grep -v "is ignored" >&2) \
  "nanobind>=3.1,<4; python_version >= '3.10'" "nanobind==2.9.2; python_version < '3.10'" \
  "scikit-build-core>=0.10" cmake ninja \
  "pytest>=7,<8.4; python_version < '3.9'" "pytest>=7; python_version >= '3.9'" pytest-timeout hypothesis \
  "numpy>=1.21,<1.25; python_version < '3.9'" "numpy>=1.21; python_version >= '3.9'" \
  "scipy>=1.7,<1.11; python_version < '3.9'" "scipy>=1.7; python_version >= '3.9'" \
  "matplotlib>=3.5,<3.8; python_version < '3.9'" "matplotlib>=3.5; python_version >= '3.9'" \
  "prettytable>=2.0" "pathlib2>=2.3" "psutil>=5.8" "rpyc>=6,<7" "zerorpc>=0.6"

# SETUP_NO_BUILD=1: the environment only (scripts/test_interpreter.sh builds in a tree of its own).
[ "${SETUP_NO_BUILD:-0}" = 1 ] || scripts/build.sh
