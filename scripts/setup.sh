#!/usr/bin/env bash
# What a fresh machine needs before a build: system packages, then the virtual environment with the
# build tools and the package's dependencies. `setup.sh --system` stops after the system packages;
# `setup.sh --wheels` instead puts the wheels that the wheel check installs (the build's own
# requirements and the package's dependencies, for PYTHON) into build/wheelhouse/<python>, so the
# check itself needs no network. Each part is skipped when it is in place already, so a run changes
# nothing it does not need.
set -euo pipefail
cd "$(dirname "$0")/.."

PYTHON=${PYTHON:-python3}
VENV=${VENV:-.venv}

# System packages: the compiler (and its cache), libcrypto (MD5), libpcap headers, GoogleTest, the
# venv module, and the commands the networked tests run (ip from iproute2, sysctl from procps).
need=()
for pkg in g++ libssl-dev libpcap-dev pkg-config ccache libgtest-dev python3-venv iproute2 procps; do
  dpkg -s "$pkg" >/dev/null 2>&1 || need+=("$pkg")
done
if [ ${#need[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  echo "installing system packages: ${need[*]}"
  $SUDO apt-get update -q
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q "${need[@]}"
fi
[ "${1:-}" = "--system" ] && exit 0

# The package's dependencies (pyproject.toml lists the same ones). The markers pick the lines that
# still install on an older interpreter (Python 3.8).
dependencies=("numpy>=1.21,<1.25; python_version < '3.9'" "numpy>=1.21; python_version >= '3.9'"
  "scipy>=1.7,<1.11; python_version < '3.9'" "scipy>=1.7; python_version >= '3.9'"
  "matplotlib>=3.5,<3.8; python_version < '3.9'" "matplotlib>=3.5; python_version >= '3.9'"
  "prettytable>=2.0" "pathlib2>=2.3" "psutil>=5.8" "rpyc>=6,<7" "zerorpc>=0.6")
# The binding library: its current line needs Python 3.10; 2.9.2 is the last for older interpreters.
nanobind=("nanobind>=3.1,<4; python_version >= '3.10'" "nanobind==2.9.2; python_version < '3.10'")
# Sybil runs the worked examples of README.md and docs/*.md (tests/docs); 7.1 is its last line for 3.8.
tests=("pytest>=7,<8.4; python_version < '3.9'" "pytest>=7; python_version >= '3.9'" pytest-timeout hypothesis
  "sybil>=7.1" "mypy>=1.10; python_version >= '3.10'")

if [ "${1:-}" = "--wheels" ]; then
  wheels=build/wheelhouse/$("$PYTHON" -c 'import sys; print("py%d%d" % sys.version_info[:2])')
  wanted=("scikit-build-core>=0.10" "${nanobind[@]}" cmake ninja "${dependencies[@]}")
  mkdir -p "$wheels"
  if ! PIP_DISABLE_PIP_VERSION_CHECK=1 "$PYTHON" -m pip download -q --no-index --find-links "$wheels" \
       -d "$wheels" "${wanted[@]}" >/dev/null 2>&1; then
    PIP_DISABLE_PIP_VERSION_CHECK=1 "$PYTHON" -m pip wheel -q -w "$wheels" "${wanted[@]}"
  fi
  exit 0
fi

if [ ! -x "$VENV/bin/python" ]; then
  "$PYTHON" -m venv "$VENV"
fi
# Build tools, test tools and the package's dependencies, installed only where the environment does not satisfy them already (checked without the network).
requirements=("${nanobind[@]}" "scikit-build-core>=0.10" cmake ninja "${tests[@]}" "${dependencies[@]}")
if ! "$VENV/bin/python" scripts/satisfied.py "${requirements[@]}"; then
  PIP_DISABLE_PIP_VERSION_CHECK=1 "$VENV/bin/python" -m pip install -q "${requirements[@]}"
fi
