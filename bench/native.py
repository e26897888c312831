"""The C helpers of the baselines (bench/limits/*.c, bench/capture/*.c), compiled at run time with the
system's C compiler into a directory that lives as long as the process."""
import atexit
import os
import shutil
import subprocess
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
_built = {}
_directory = None


def compiler():
    return shutil.which("cc") or shutil.which("gcc")


def build(source, shared=False, libraries=()):
    """Path of the program (or shared library) built from bench/<source>; SystemExit "skipped: ..."
    without a C compiler."""
    global _directory
    key = (source, shared)
    if key in _built:
        return _built[key]
    cc = compiler()
    if cc is None:
        raise SystemExit("skipped: no C compiler for the baseline %s" % source)
    if _directory is None:
        _directory = tempfile.mkdtemp(prefix="bench-native-")
        atexit.register(shutil.rmtree, _directory, True)
    name = os.path.splitext(os.path.basename(source))[0]
    out = os.path.join(_directory, name + (".so" if shared else ""))
    flags = ["-O2", "-std=gnu11", "-pthread"] + (["-shared", "-fPIC"] if shared else [])
    subprocess.run([cc, *flags, "-o", out, os.path.join(HERE, source), *("-l" + lib for lib in libraries)],
                   check=True)
    _built[key] = out
    return out
