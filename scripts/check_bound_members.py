#!/usr/bin/env python3
"""Lists every bound member that is a plain Python reference; exits 1 when there is one.

A member of a bound object that def_rw or def_ro (or their _static forms) hands to scripts is script
state: a script may replace it whenever its code runs, also inside a call of ours that reads it. Held
as a plain nb::object, nb::handle or other nanobind object type, native code reads it without holding
it; held in a src::bind::ScriptSlot, it is read only as an owned reference (bind/common/script_slot.hpp).

The compiler finds them, however the member's type is spelt (an alias, a template parameter, a helper
that binds the member pointer it is given): every C++ source under cpp/bind and tests/native
that names a binder, itself or through a header of the repository it includes, is compiled,
syntax only, against a copy of nanobind's headers whose four binders assert that the member
is no nanobind object type. Each refusal is listed at the place that binds the member; the compiler
refuses each kind of binding once (the same binder, class, member type and options), so a second
member of a kind already listed shows up once the first is mended.

Usage: check_bound_members.py [files...]  (default: those .cpp files under cpp/bind and tests/native)
Run it with the interpreter whose nanobind the build uses (the virtual environment's). The compiler
is $CXX, else c++.
"""
import concurrent.futures
import os
import pathlib
import re
import shutil
import subprocess
import sys
import sysconfig
import tempfile

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
from cpp_text import code_of  # noqa: E402

ROOT = pathlib.Path(__file__).resolve().parent.parent
SCANNED = (pathlib.Path("cpp") / "bind", pathlib.Path("tests") / "native")
MESSAGE = "a bound member is a plain Python reference: hold it in a src::bind::ScriptSlot"
BINDERS = ("def_rw", "def_ro", "def_rw_static", "def_ro_static")
# The head of each binder: `class_ &def_rw(const char *name, D C::*p, const Extra &...extra) {`
# (`D *p` for the static forms).
_BINDER = re.compile(r"class_\s*&\s*(def_r[wo](?:_static)?)\s*\(\s*const\s+char\s*\*\s*\w+\s*,"
                     r"\s*D\s*(?:\w+\s*::\s*)?\*\s*\w+\s*,[^)]*\)\s*\{")
_SITE = re.compile(r"^(?P<path>[^\s:][^:]*):(?P<line>\d+):\d+:.*(?:required from here|requested here)")


def audited(header: str) -> str:
    """nanobind's nb_class.h with the assertion at the head of each binder; ValueError when a binder
    is not found once (a nanobind whose binders this check does not know)."""
    found = []

    def assert_member(match):
        found.append(match.group(1))
        return match.group(0) + "\n        static_assert(!std::is_base_of_v<::nanobind::handle, D>, \"%s\");" % MESSAGE

    text = _BINDER.sub(assert_member, header)
    if sorted(found) != sorted(BINDERS):
        raise ValueError("nanobind's binders %s were found as %s: update check_bound_members.py" % (BINDERS, found))
    return text


def audited_headers(into: pathlib.Path) -> pathlib.Path:
    """A copy of nanobind's include directory with the binders audited; the directory to include."""
    import nanobind

    copy = into / "include"
    shutil.copytree(nanobind.include_dir(), copy)
    header = copy / "nanobind" / "nb_class.h"
    header.write_text(audited(header.read_text(encoding="utf-8")), encoding="utf-8")
    return copy


def sites(output: str, include: pathlib.Path):
    """The places, outside nanobind's headers in `include`, from which the compiler says a refused
    binder was instantiated: (path as shown, line)."""
    for line in output.splitlines():
        match = _SITE.match(line)
        if not match:
            continue
        path = (ROOT / match.group("path")).resolve()
        if include.resolve() in path.parents:
            continue
        yield (path.relative_to(ROOT).as_posix() if ROOT in path.parents else str(path)), int(match.group("line"))


def check(path: pathlib.Path, include: pathlib.Path):
    """(refusals, failure): the binding places of plain references in `path`, and the compiler's
    output when it failed for another reason."""
    command = [os.environ.get("CXX", "c++"), "-std=c++17", "-fsyntax-only", "-DNB_SHARED", "-I", str(include),
               "-I", sysconfig.get_paths()["include"], "-I", str(ROOT / "cpp"), str(path)]
    # The compiler runs without the sanitizer runtimes a checked test run preloads.
    env = {k: v for k, v in os.environ.items() if k not in ("LD_PRELOAD", "ASAN_OPTIONS", "LSAN_OPTIONS")}
    result = subprocess.run(command, cwd=ROOT, capture_output=True, text=True, env=env)
    if result.returncode == 0:
        return [], None
    if MESSAGE not in result.stderr:
        return [], result.stderr
    return sorted(set(sites(result.stderr, include))) or [(str(path), 0)], None


_INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.M)
_BINDING = re.compile(r"\bdef_r[wo](?:_static)?\b")


def binds_members(path: pathlib.Path, root: pathlib.Path, seen=None) -> bool:
    """Whether `path` or a header of the repository it includes (at any depth) names a binder: only
    such sources can bind a member, so only they are compiled."""
    seen = set() if seen is None else seen
    if path in seen or not path.is_file():
        return False
    seen.add(path)
    text = path.read_text(encoding="utf-8")
    if _BINDING.search(code_of(text)):
        return True
    for name in _INCLUDE.findall(text):
        for base in (path.parent, root / "cpp"):
            if binds_members((base / name).resolve(), root, seen):
                return True
    return False


def scanned(root: pathlib.Path):
    for folder in SCANNED:
        yield from (p for p in sorted((root / folder).rglob("*.cpp")) if binds_members(p, root))


def main(argv) -> int:
    paths = [pathlib.Path(a).resolve() for a in argv] or list(scanned(ROOT))
    with tempfile.TemporaryDirectory() as scratch:
        include = audited_headers(pathlib.Path(scratch))
        with concurrent.futures.ThreadPoolExecutor(os.cpu_count() or 1) as pool:
            results = list(pool.map(lambda p: check(p, include), paths))
    refused, failed = set(), 0
    for path, (places, failure) in zip(paths, results):
        refused.update(places)
        if failure is not None:
            failed += 1
            print("%s does not compile:\n%s" % (path, failure[-3000:]), file=sys.stderr)
    for shown, line in sorted(refused):
        print("%s:%d: %s" % (shown, line, MESSAGE))
    if refused or failed:
        return 1
    print("no bound member is a plain Python reference (%d sources)" % len(paths))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
