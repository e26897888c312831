#!/usr/bin/env bash
# Configures a build folder once: scripts/configure.sh SOURCE BUILD VENV [cmake options...]
#
# SOURCE is the source tree, BUILD the build folder, VENV the virtual environment whose cmake, ninja
# and python the build uses. A folder configured before is left as it is, but for the options that
# differ from what it holds: SRC_WERROR when that variable is set (CI sets it to ON), so
# `SRC_WERROR=ON make build` makes every warning an error whatever the folder held before, and each
# -DNAME=VALUE given (a folder that a wheel was built in holds SRC_INPLACE=OFF).
set -euo pipefail
SOURCE=${1:?usage: scripts/configure.sh SOURCE BUILD VENV [cmake options...]}
BUILD=${2:?usage: scripts/configure.sh SOURCE BUILD VENV [cmake options...]}
VENV=${3:?usage: scripts/configure.sh SOURCE BUILD VENV [cmake options...]}
shift 3
werror=()
[ -n "${SRC_WERROR:-}" ] && werror=(-DSRC_WERROR="$SRC_WERROR")
if [ -f "$BUILD/build.ninja" ]; then
  changed=()
  for option in "$@" "${werror[@]}"; do
    [[ $option =~ ^-D([A-Za-z_][A-Za-z0-9_]*)(:[A-Z]+)?=(.*)$ ]] || continue
    name=${BASH_REMATCH[1]} value=${BASH_REMATCH[3]}
    configured=$(sed -n "s/^$name:[A-Z]*=//p" "$BUILD/CMakeCache.txt")
    [ "$configured" = "$value" ] && continue
    echo "configure.sh: $BUILD was configured with $name=${configured:-(unset)}; configuring it with $name=$value" >&2
    changed+=("$option")
  done
  [ ${#changed[@]} -gt 0 ] || exit 0
  exec "$VENV/bin/cmake" -S "$SOURCE" -B "$BUILD" "${changed[@]}" >/dev/null
fi
"$VENV/bin/cmake" -S "$SOURCE" -B "$BUILD" -G Ninja "$@" "${werror[@]}" \
  -DPython_EXECUTABLE="$VENV/bin/python" -DCMAKE_MAKE_PROGRAM="$VENV/bin/ninja" >/dev/null
