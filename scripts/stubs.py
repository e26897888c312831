#!/usr/bin/env python3
"""Type stubs of the package's extension modules, made from the built modules by nanobind's stub generator.

    stubs.py          write src/**/<module>.pyi next to each built module (part of the in-place build)
    stubs.py --check  make them afresh in a scratch directory and compare them with the committed ones

The stubs are committed, so the wheel ships them (with src/py.typed) and an editor completes the API
without building anything. Their text depends on the generator's version: they are made with the
nanobind line the newest interpreters use, and an older line (Python < 3.10) leaves them as they are.
"""
import argparse
import os
import pathlib
import subprocess
import sys
import tempfile

ROOT = pathlib.Path(__file__).resolve().parent.parent
PACKAGE = ROOT / "src"
PATTERNS = ROOT / "scripts" / "stubs.patterns"  # what the generator cannot name by itself
GENERATOR_LINE = 3  # nanobind's major version the committed stubs come from


def extension_modules():
    """{subpackage directory relative to the root: [dotted module names]} of every built module."""
    found = {}
    for path in sorted(PACKAGE.rglob("*.so")):
        if path.name.startswith("lib"):
            continue  # the shared libraries beside the modules
        relative = path.relative_to(ROOT)
        dotted = ".".join(relative.parent.parts + (path.name.split(".")[0],))
        found.setdefault(relative.parent, []).append(dotted)
    if not found:
        raise SystemExit("stubs: no built module under src/ (build first: make build)")
    return found


def generator_line():
    import nanobind

    return int(nanobind.__version__.split(".")[0])


def environment(scratch):
    """The environment a module is imported in: the stand-in DMA library for the module that loads one."""
    sys.path.insert(0, str(ROOT))
    from tests.peers.axidma import build_standin

    env = dict(os.environ)
    env["SRC_AXIDMA_LIBRARY"] = build_standin(scratch)
    env["PYTHONPATH"] = os.pathsep.join([str(ROOT)] + [p for p in env.get("PYTHONPATH", "").split(os.pathsep) if p])
    return env


def generate(output_root, scratch):
    """Writes the stub of every module under output_root (same layout as the package)."""
    env = environment(scratch)
    written = []
    for directory, modules in extension_modules().items():
        out = output_root / directory
        out.mkdir(parents=True, exist_ok=True)
        command = [sys.executable, "-m", "nanobind.stubgen", "-q", "-P", "-p", str(PATTERNS), "-i", str(ROOT),
                   "-O", str(out)]
        for module in modules:
            command += ["-m", module]
        result = subprocess.run(command, env=env, cwd=str(ROOT), capture_output=True, text=True)
        if result.returncode != 0:
            raise SystemExit(f"stubs: the generator failed for {', '.join(modules)}:\n{result.stderr}")
        written += [directory / (m.rsplit(".", 1)[1] + ".pyi") for m in modules]
    return written


def committed(relative):
    """The committed text of a stub, or None."""
    result = subprocess.run(["git", "show", f"HEAD:{relative.as_posix()}"], cwd=str(ROOT), capture_output=True,
                            text=True)
    return result.stdout if result.returncode == 0 else None


def check():
    with tempfile.TemporaryDirectory() as scratch:
        fresh_root = pathlib.Path(scratch) / "fresh"
        stubs = generate(fresh_root, scratch)
        stale = [s for s in stubs if committed(s) != (fresh_root / s).read_text()]
    listed = subprocess.run(["git", "ls-files", "src/*.pyi", "src/**/*.pyi"], cwd=str(ROOT), capture_output=True,
                            text=True, check=True).stdout.split()
    orphans = sorted(set(listed) - {s.as_posix() for s in stubs})
    for s in stale:
        print(f"stubs: {s} differs from what the build makes (run make build and commit the stub)")
    for s in orphans:
        print(f"stubs: {s} is committed but no built module has it")
    if not (ROOT / "src" / "py.typed").is_file():
        print("stubs: src/py.typed is missing")
        return 1
    if stale or orphans:
        return 1
    print(f"stubs: all {len(stubs)} stubs match the build")
    return 0


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--check", action="store_true", help="compare fresh stubs with the committed ones")
    args = parser.parse_args()
    line = generator_line()
    if line != GENERATOR_LINE:
        print(f"stubs: left as committed (they come from nanobind {GENERATOR_LINE}.x; this environment has "
              f"{line}.x)")
        return 1 if args.check else 0
    if args.check:
        return check()
    with tempfile.TemporaryDirectory() as scratch:
        stubs = generate(ROOT, scratch)
    print(f"stubs: {len(stubs)} written")
    return 0


if __name__ == "__main__":
    sys.exit(main())
