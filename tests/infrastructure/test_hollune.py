"""The capture-library binding: the loader's platform rules (Windows through injected search and loader),
the import that fails, and the declared calls against the real library on a veth pair."""
import ctypes
import os
import subprocess
import sys
import textwrap
import threading

import pytest

from src.infrastructure import hollune
from tests.peers import netns_pair

NPCAP = "C:/Windows/System32/Npcap/wpcap.dll"
ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


class Loading:
    """An injected library search and loader: `found` answers the search (an exception is raised),
    `refused` maps paths to the error their load raises; `calls` records both in order."""

    def __init__(self, found, refused=None):
        self.found, self.refused, self.calls = found, refused or {}, []

    def search(self, name):
        self.calls.append(("search", name))
        if isinstance(self.found, BaseException):
            raise self.found
        return self.found

    def load(self, path):
        self.calls.append(("load", path))
        if path in self.refused:
            raise self.refused[path]
        return "library at " + path


@pytest.mark.parametrize("platform", ["win32", "windows"])
@pytest.mark.parametrize("found, refused, reason", [
    ("C:/Tools/wpcap.dll", {}, None),
    (None, {}, "wpcap.dll was not found by the system's library search"),
    ("C:/Tools/wpcap.dll", {"C:/Tools/wpcap.dll": OSError("[WinError 126] module not found")},
     "[WinError 126] module not found"),
    (RuntimeError("search broke"), {}, "search broke"),
])
def test_windows_takes_the_search_and_falls_back_to_the_fixed_path(platform, found, refused, reason, capsys):
    loading = Loading(found, refused)
    library = hollune._load_library(platform, loading.search, loading.load)
    printed = capsys.readouterr().out
    if reason is None:
        assert library == "library at C:/Tools/wpcap.dll" and printed == ""
        assert loading.calls == [("search", "wpcap.dll"), ("load", "C:/Tools/wpcap.dll")]
    else:
        assert library == "library at " + NPCAP and printed == reason + "\n"
        assert loading.calls[0] == ("search", "wpcap.dll") and loading.calls[-1] == ("load", NPCAP)


def test_windows_fails_when_the_fixed_path_fails_too(capsys):
    refused = OSError("[WinError 126] no Npcap here")
    loading = Loading(None, {NPCAP: refused})
    with pytest.raises(OSError) as failure:
        hollune._load_library("win32", loading.search, loading.load)
    text = str(failure.value)
    assert "wpcap.dll was not found" in text and NPCAP in text and "no Npcap here" in text
    assert failure.value.__cause__ is refused
    assert capsys.readouterr().out == "wpcap.dll was not found by the system's library search\n"


def test_an_interrupt_during_loading_is_not_taken_for_a_failed_load(capsys):
    loading = Loading("C:/Tools/wpcap.dll", {"C:/Tools/wpcap.dll": KeyboardInterrupt()})
    with pytest.raises(KeyboardInterrupt):
        hollune._load_library("win32", loading.search, loading.load)
    assert loading.calls == [("search", "wpcap.dll"), ("load", "C:/Tools/wpcap.dll")]
    assert capsys.readouterr().out == ""


@pytest.mark.parametrize("platform", ["linux", "darwin", "cygwin"])
def test_other_systems_load_what_the_search_finds_for_pcap(platform, capsys):
    loading = Loading("libpcap.so.0.8")
    assert hollune._load_library(platform, loading.search, loading.load) == "library at libpcap.so.0.8"
    assert loading.calls == [("search", "pcap"), ("load", "libpcap.so.0.8")]

    # A search that finds nothing is an error of its own: loading None would load the program itself.
    loading = Loading(None)
    with pytest.raises(OSError, match='"pcap" was not found'):
        hollune._load_library(platform, loading.search, loading.load)
    assert loading.calls == [("search", "pcap")]

    refused = OSError("libpcap.so.0.8: cannot open shared object file")
    loading = Loading("libpcap.so.0.8", {"libpcap.so.0.8": refused})
    with pytest.raises(OSError, match="cannot open shared object file") as failure:
        hollune._load_library(platform, loading.search, loading.load)
    assert failure.value.__cause__ is refused
    assert capsys.readouterr().out == ""


def test_the_import_here_loads_the_systems_libpcap_and_declares_its_calls():
    import ctypes.util
    assert os.path.basename(hollune.libpcap._name) == ctypes.util.find_library("pcap")
    handle_p = ctypes.POINTER(hollune.pcap_t)
    u_char_p = ctypes.POINTER(ctypes.c_ubyte)
    c_int, c_char_p = ctypes.c_int, ctypes.c_char_p
    assert (hollune.pcap_open_live.argtypes, hollune.pcap_open_live.restype) == (
        [c_char_p, c_int, c_int, c_int, c_char_p], handle_p)
    assert (hollune.pcap_loop.argtypes, hollune.pcap_loop.restype) == (
        [handle_p, c_int, hollune.pcap_handler, u_char_p], c_int)
    assert (hollune.pcap_sendpacket.argtypes, hollune.pcap_sendpacket.restype) == ([handle_p, u_char_p, c_int], c_int)
    for name in ("pcap_breakloop", "pcap_close"):
        assert (getattr(hollune, name).argtypes, getattr(hollune, name).restype) == ([handle_p], None)
    assert not hasattr(hollune, "pcap_setbuff") and not hasattr(hollune, "pcap_setuserbuffer")
    assert (hollune.PCAP_ERRBUF_SIZE, hollune.PCAP_ERROR, hollune.PCAP_ERROR_BREAK) == (256, -1, -2)
    assert [name for name, _ in hollune.pcap_pkthdr._fields_] == ["ts", "caplen", "len"]
    assert hollune.pcap_pkthdr._fields_[0][1] is hollune.timeval
    assert hollune.pcap_handler._restype_ is None
    assert hollune.pcap_handler._argtypes_ == (u_char_p, ctypes.POINTER(hollune.pcap_pkthdr), u_char_p)


def import_as_windows(fixed_path_loads):
    """Imports the binding in a fresh interpreter that calls itself "win32", with a search that finds
    nothing and a loader that loads only the fixed path (when `fixed_path_loads`), a stand-in library
    whose functions take declarations. Returns (stdout, stderr)."""
    code = textwrap.dedent("""
        import ctypes, ctypes.util, sys

        class Function:
            pass

        class StandIn:
            def __getattr__(self, name):
                value = Function()
                setattr(self, name, value)
                return value

        def load(path):
            if path == %r and %r:
                return StandIn()
            raise OSError("cannot load " + str(path))

        ctypes.util.find_library = lambda name: None
        ctypes.CDLL = load
        sys.platform = "win32"
        try:
            from src.infrastructure import hollune
        except BaseException as exc:
            print("failed:", type(exc).__name__, exc, file=sys.stderr)
        else:
            int_ = ctypes.c_int
            handle_p = ctypes.POINTER(hollune.pcap_t)
            for name in ("pcap_setbuff", "pcap_setuserbuffer"):
                function = getattr(hollune, name)
                assert function is getattr(hollune.libpcap, name)
                assert (function.argtypes, function.restype) == ([handle_p, int_], int_), name
            print("declared", file=sys.stderr)
    """ % (NPCAP, fixed_path_loads))
    done = subprocess.run([sys.executable, "-c", code], cwd=ROOT, capture_output=True, text=True, timeout=60)
    assert done.returncode == 0, done.stderr
    return done.stdout, done.stderr.strip()


def test_importing_on_windows_falls_back_to_the_fixed_path_and_fails_with_its_reason():
    out, err = import_as_windows(fixed_path_loads=True)
    assert (out, err) == ("wpcap.dll was not found by the system's library search\n", "declared")

    out, err = import_as_windows(fixed_path_loads=False)
    assert out == "wpcap.dll was not found by the system's library search\n"
    assert err == ("failed: ImportError the capture library could not be loaded, neither through the system's "
                   "search for wpcap.dll (wpcap.dll was not found by the system's library search) nor from "
                   "%s: cannot load %s" % (NPCAP, NPCAP))


needs_veth = pytest.mark.skipif(netns_pair.missing_reason() is not None, reason=str(netns_pair.missing_reason()))

PEER_MAC = bytes.fromhex("02c2000000a1")


@needs_veth
def test_the_declared_calls_open_send_loop_break_and_close_a_real_device(veth_pair):
    errbuf = ctypes.create_string_buffer(hollune.PCAP_ERRBUF_SIZE)
    assert not hollune.pcap_open_live("c2无此设备".encode(), 65535, 0, 100, errbuf)
    assert "c2无此设备".encode() in errbuf.value

    handle = hollune.pcap_open_live(veth_pair.near.encode(), 65535, 0, 100, errbuf)
    assert handle, errbuf.value
    try:
        frame = veth_pair.far_mac + bytes.fromhex("02c2000000b2") + b"\x88\xb5"
        veth_pair.listen()
        assert hollune.pcap_sendpacket(handle, (ctypes.c_ubyte * len(frame)).from_buffer_copy(frame), len(frame)) == 0
        assert veth_pair.received(accept=lambda f: f[6:12] == frame[6:12]) == frame

        seen, arrived = [], threading.Event()

        def per_frame(user, header, data):
            record = header.contents
            seen.append((record.caplen, record.len, record.ts.tv_sec, ctypes.string_at(data, record.caplen)))
            arrived.set()

        handler = hollune.pcap_handler(per_frame)
        result = []
        loop = threading.Thread(target=lambda: result.append(hollune.pcap_loop(handle, -1, handler, None)),
                                daemon=True)
        loop.start()
        sent = b"\x02\xc2\x00\x00\x00\xb2" + PEER_MAC + b"\x88\xb5" + bytes(range(46))
        try:
            veth_pair.send(sent)
            assert arrived.wait(5)
        finally:
            hollune.pcap_breakloop(handle)
            loop.join(5)
        assert not loop.is_alive() and result == [hollune.PCAP_ERROR_BREAK]
        assert seen[0][:2] == (60, 60) and seen[0][2] > 0 and seen[0][3] == sent
    finally:
        hollune.pcap_close(handle)
