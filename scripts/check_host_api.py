#!/usr/bin/env python3
"""Lists every raw call of the host's C API (`Py...(`) in the binding code outside cpp/bind/common.

The host's C API lives in cpp/bind/common, wrapped once behind named helpers; every other binding
file uses nanobind's object API and those helpers. Exits 1 when a call is found elsewhere.
"""
import pathlib
import re
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
from cpp_text import code_in  # noqa: E402

ROOT = pathlib.Path(__file__).resolve().parent.parent
BIND = ROOT / "cpp" / "bind"
COMMON = BIND / "common"
CALL = re.compile(r"\b(Py[A-Za-z0-9_]*|_Py[A-Za-z0-9_]*)\s*\(")
def raw_calls(path: pathlib.Path):
    code = code_in(path)
    for number, line in enumerate(code.splitlines(), 1):
        for call in CALL.finditer(line):
            yield number, call.group(1)


def main() -> int:
    found = 0
    for path in sorted(BIND.rglob("*")):
        if path.suffix not in (".cpp", ".hpp") or COMMON in path.parents:
            continue
        for number, name in raw_calls(path):
            print(f"{path.relative_to(ROOT)}:{number}: {name}(")
            found += 1
    if found:
        print(f"{found} raw host C-API calls outside cpp/bind/common: use nanobind's object API or a "
              "helper of cpp/bind/common", file=sys.stderr)
        return 1
    print("no raw host C-API calls outside cpp/bind/common")
    return 0


if __name__ == "__main__":
    sys.exit(main())
