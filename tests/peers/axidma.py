"""The stand-in DMA library: built from axidma_standin.c with the system C compiler.

`build_standin(directory)` compiles it into `directory/libaxidma.so` and returns that path;
`StandIn(path)` opens the same file with ctypes to reach its test hooks (the loader hands both users
one copy, so the hooks see what the module did).
"""
import ctypes
import os
import shutil
import subprocess

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
SOURCE = os.path.join(HERE, "axidma_standin.c")


def build_standin(directory, name="libaxidma.so", source=SOURCE):
    """Compile `source` (the stand-in unless another C file is named) into directory/name."""
    compiler = shutil.which("cc") or shutil.which("gcc")
    if compiler is None:
        raise RuntimeError("no C compiler to build the stand-in DMA library")
    path = os.path.join(directory, name)
    # Our own code, so a warning is an error here too.
    subprocess.run([compiler, "-shared", "-fPIC", "-O1", "-std=c11", "-Wall", "-Wextra", "-Werror",
                    "-I", os.path.join(ROOT, "cpp"), source, "-o", path, "-lpthread"], check=True)
    return path


class StandIn:
    """The stand-in's test hooks."""

    def __init__(self, path):
        self._lib = ctypes.CDLL(path)
        self._lib.standin_last_length.restype = ctypes.c_uint64
        self._lib.standin_last_buffer.restype = ctypes.c_void_p

    def __getattr__(self, name):
        return getattr(self._lib, "standin_" + name)

    @property
    def last_transfer(self):
        """(direction, length, wait, buffer address) of the last transfer the library ran."""
        lib = self._lib
        return (lib.standin_last_direction(), lib.standin_last_length(), lib.standin_last_wait(),
                lib.standin_last_buffer())
