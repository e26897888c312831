#!/usr/bin/env python3
"""Lists every plain release or take of the GIL in cpp/ outside cpp/bind/common; exits 1 when there
is one.

A daemon thread that takes the GIL back while the interpreter finalises is ended by the interpreter
with pthread_exit, and a plain release (nanobind's gil_scoped_release, the host's PyEval_SaveThread,
PyEval_ReleaseThread or Py_BEGIN_ALLOW_THREADS) aborts the process on that unwind; so does a plain
take (nanobind's gil_scoped_acquire, PyGILState_Ensure, PyEval_RestoreThread), whose end comes inside
a no-throw call, and nanobind's discard_as_unraisable, a no-throw call of the unraisable hook's
script code. Every release and take outside cpp/bind/common goes through the helpers there that
park the thread instead (ScriptWait, GilTaken, report_ignored: bind/common/interpreter_exit.hpp).
Comments and literals are skipped; preprocessor lines are not (a macro may hide a release).

Usage: check_gil_release.py [files...]  (default: every .cpp, .hpp and .h under cpp/ outside
cpp/bind/common)
"""
import pathlib
import re
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
from cpp_text import code_in  # noqa: E402

ROOT = pathlib.Path(__file__).resolve().parent.parent
COMMON = pathlib.Path("cpp") / "bind" / "common"
RELEASE = re.compile(
    r"\b(gil_scoped_release|PyEval_SaveThread|PyEval_ReleaseThread|Py_BEGIN_ALLOW_THREADS|Py_UNBLOCK_THREADS"
    r"|gil_scoped_acquire|PyGILState_Ensure|PyEval_RestoreThread|PyEval_AcquireThread|Py_END_ALLOW_THREADS"
    r"|Py_BLOCK_THREADS|discard_as_unraisable)\b")
def releases(path: pathlib.Path):
    """(line, name) of every plain release or take in the file."""
    code = code_in(path)
    for number, line in enumerate(code.splitlines(), 1):
        for found in RELEASE.finditer(line):
            yield number, found.group(1)


def scanned(root: pathlib.Path):
    """The C++ sources under root/cpp, those of root/cpp/bind/common left out."""
    common = root / COMMON
    for path in sorted((root / "cpp").rglob("*")):
        if path.suffix in (".cpp", ".hpp", ".h") and common not in path.parents:
            yield path


def main(argv) -> int:
    paths = [pathlib.Path(a) for a in argv] or list(scanned(ROOT))
    found = 0
    for path in paths:
        for number, name in releases(path):
            shown = path.relative_to(ROOT) if ROOT in path.parents else path
            print(f"{shown}:{number}: {name}")
            found += 1
    if found:
        print(f"{found} plain releases or takes of the GIL outside cpp/bind/common: use src::bind::ScriptWait, "
              "GilTaken or report_ignored (bind/common/interpreter_exit.hpp), which park the thread once Python "
              "is closed to it", file=sys.stderr)
        return 1
    print("no plain release or take of the GIL outside cpp/bind/common")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
