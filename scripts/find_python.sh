#!/usr/bin/env bash
# Prints the path of an interpreter of this machine: `find_python.sh 3.8` for that version, or
# `find_python.sh newest` for the newest 3.x found. Looks on PATH and among pyenv's installed versions
# (whose shims answer only for the versions pyenv has selected). Fails, naming what it looked for,
# when there is none.
set -euo pipefail
wanted=${1:?usage: scripts/find_python.sh VERSION|newest}

candidates() {
  local minor
  for minor in $(seq 6 20); do command -v "python3.$minor" || true; done
  local root
  root=$(pyenv root 2>/dev/null || echo "${PYENV_ROOT:-$HOME/.pyenv}")
  ls -d "$root"/versions/3.*/bin/python3.* 2>/dev/null | grep -E '/python3\.[0-9]+$' || true
}

best="" best_key=-1
while read -r path; do
  [ -n "$path" ] || continue
  version=$("$path" -c 'import sys; print("%d.%d" % sys.version_info[:2])' 2>/dev/null) || continue
  if [ "$wanted" = newest ]; then
    key=$(( ${version%%.*} * 100 + ${version#*.} ))
    [ "$key" -gt "$best_key" ] && { best=$path; best_key=$key; }
  elif [ "$version" = "$wanted" ]; then
    best=$path
    break
  fi
done < <(candidates)
[ -n "$best" ] || { echo "find_python.sh: no Python $wanted on this machine (PATH and pyenv looked at)" >&2; exit 1; }
echo "$best"
