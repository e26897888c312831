"""AXI DMA transport: a send and a read of 4 MiB through the stand-in DMA library (loopback).

Baseline: the same library called through ctypes as a script author would: the payload copied once,
straight into the DMA buffer, the read going into a fresh host buffer handed back as bytes.
"""
import ctypes
import os
import sys
import tempfile

from common import best_time, report

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from tests.peers.axidma import build_standin  # noqa: E402

SIZE = 4 << 20


def main():
    directory = tempfile.mkdtemp()
    path = build_standin(directory)
    os.environ["SRC_AXIDMA_LIBRARY"] = path
    from src.infrastructure import axidma

    lib = ctypes.CDLL(path)
    lib.axidma_init.restype = ctypes.c_void_p
    lib.axidma_malloc.restype = ctypes.POINTER(ctypes.c_void_p)
    lib.axidma_malloc.argtypes = [ctypes.c_void_p, ctypes.c_uint64]
    lib.axidma_free.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_uint64]
    lib.axidma_oneway_transfer.restype = ctypes.c_int32
    lib.axidma_oneway_transfer.argtypes = [ctypes.c_void_p, ctypes.c_int32, ctypes.c_void_p, ctypes.c_uint64,
                                           ctypes.c_bool]
    dev = lib.axidma_init()
    payload = os.urandom(SIZE)

    def baseline():
        buf = ctypes.cast(lib.axidma_malloc(dev, axidma.DEFAULT_TRANSFER_SIZE), ctypes.c_void_p).value
        ctypes.memmove(buf, payload, SIZE)
        lib.axidma_oneway_transfer(dev, 1, buf, SIZE, True)
        lib.axidma_free(dev, buf, axidma.DEFAULT_TRANSFER_SIZE)
        read = (ctypes.c_char * SIZE)()
        lib.axidma_oneway_transfer(dev, 0, read, SIZE, True)
        return bytes(read)

    transport = axidma.Axidma()

    def ours():
        transport.send(payload)
        return transport.recv(SIZE)

    assert ours() == payload and baseline() == payload
    report("axidma send+recv 4 MiB", best_time(ours, repeat=7), best_time(baseline, repeat=7), "ctypes, one copy each way")


if __name__ == "__main__":
    main()
