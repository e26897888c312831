#!/usr/bin/env bash
# The rules of the house that the compiler and the tests do not see, on the in-place build:
# no raw host C-API call outside cpp/bind/common, no plain release of the GIL outside cpp/bind/common,
# no bound member that is a plain Python reference (the compiler's verdict, against nanobind's headers
# with asserting binders), no function of cpp/core or cpp/bind over 100 lines, the committed type stubs
# are what the build makes, and the stubs and the examples type-check (mypy on examples/ and src/).
set -uo pipefail
cd "$(dirname "$0")/.."
VENV=${VENV:-.venv}
failed=0
python3 scripts/check_host_api.py || failed=1
python3 scripts/check_gil_release.py || failed=1
"$VENV/bin/python" scripts/check_bound_members.py || failed=1
python3 scripts/check_function_length.py || failed=1
"$VENV/bin/python" scripts/stubs.py --check || failed=1
"$VENV/bin/python" -m mypy --no-incremental examples src || failed=1
exit $failed
