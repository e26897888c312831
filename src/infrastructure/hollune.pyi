"""
The capture library (libpcap) for scripts that call it through ctypes.

Loaded once, when the module is first imported: on Windows the library the system's search finds
for "wpcap.dll", or, when that fails (the reason is printed), the one at the fixed Npcap path
C:/Windows/System32/Npcap/wpcap.dll; elsewhere the library the system's search finds for "pcap".
A library that cannot be loaded makes the import fail with ImportError, its text the reason. The
loading rules are also callable as `_load_library(platform, search, load)`.

`libpcap` is the loaded library; `pcap_open_live`, `pcap_loop`, `pcap_breakloop`, `pcap_sendpacket`,
`pcap_close` (and on Windows `pcap_setbuff`, `pcap_setuserbuffer`) are its functions with their
argument and result types declared. `pcap_t` is the capture handle (functions take and return
POINTER(pcap_t)), `pcap_pkthdr` the header of one frame (`ts`, a `timeval`; `caplen`, the bytes
captured; `len`, the length on the wire) and `pcap_handler` the C function type of the per-frame
handler that pcap_loop calls.
"""

import _ctypes
import ctypes


class timeval(_ctypes.Structure):
    """A time stamp: seconds and microseconds."""

    tv_sec: int

    tv_usec: int

class pcap_pkthdr(_ctypes.Structure):
    """
    The library's header of one captured frame: time stamp, bytes captured (caplen), length on the wire (len).
    """

    ts: timeval

    caplen: int

    len: int

class pcap_t(_ctypes.Structure):
    """The library's capture handle (opaque)."""

PCAP_ERRBUF_SIZE: int = 256

PCAP_ERROR: int = -1

PCAP_ERROR_BREAK: int = -2

libpcap: ctypes.CDLL = ...

pcap_open_live: _ctypes.CFuncPtr

pcap_loop: _ctypes.CFuncPtr

pcap_breakloop: _ctypes.CFuncPtr

pcap_sendpacket: _ctypes.CFuncPtr

pcap_close: _ctypes.CFuncPtr

def _load_library(platform: object, search: object, load: object) -> object:
    """
    Loads the capture library by the rules of `platform` (sys.platform), with `search` as the system's library search (ctypes.util.find_library) and `load` as the loader (ctypes.CDLL).
    """

def _declare(library: object, platform: object) -> dict:
    """
    Declares the argument and result types of the library's functions that the capture handler uses on `platform`; returns them by name.
    """
