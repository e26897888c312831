#!/usr/bin/env bash
# Configures a build folder once: scripts/configure.sh SOURCE BUILD VENV [cmake options...]
#
# SOURCE is the source tree, BUILD the build folder, VENV the virtual environment whose cmake, ninja
# and python the build uses. A folder configured before is left as it is, but for SRC_WERROR: when
# that variable is set (CI sets it to ON), a folder configured with another value is configured
# again, so `SRC_WERROR=ON make build` makes every warning an error whatever the folder held before.
set -euo pipefail
SOURCE=${1:?usage: scripts/configure.sh SOURCE BUILD VENV [cmake options...]}
BUILD=${2:?usage: scripts/configure.sh SOURCE BUILD VENV [cmake options...]}
VENV=${3:?usage: scripts/configure.sh SOURCE BUILD VENV [cmake options...]}
shift 3
werror=()
[ -n "${SRC_WERROR:-}" ] && werror=(-DSRC_WERROR="$SRC_WERROR")
if [ -f "$BUILD/build.ninja" ]; then
  [ ${#werror[@]} -gt 0 ] || exit 0
  configured=$(sed -n 's/^SRC_WERROR:BOOL=//p' "$BUILD/CMakeCache.txt")
  [ "$configured" != "$SRC_WERROR" ] || exit 0
  echo "configure.sh: $BUILD was configured with SRC_WERROR=${configured:-OFF}; configuring it with SRC_WERROR=$SRC_WERROR" >&2
  exec "$VENV/bin/cmake" -S "$SOURCE" -B "$BUILD" "${werror[@]}" >/dev/null
fi
"$VENV/bin/cmake" -S "$SOURCE" -B "$BUILD" -G Ninja "$@" "${werror[@]}" \
  -DPython_EXECUTABLE="$VENV/bin/python" -DCMAKE_MAKE_PROGRAM="$VENV/bin/ninja" >/dev/null
