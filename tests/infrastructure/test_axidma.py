"""The AXI DMA transport over the stand-in DMA library (a loopback from the send to the receive channel)."""
import ctypes
import os
import subprocess
import sys
import textwrap

import pytest

from tests.peers.axidma import ROOT, StandIn, build_standin

SIZE = 67108840
FAILURE_LINE = "axidma: Failed to perform the AXI DMA transfer\n"


@pytest.fixture(scope="module")
def lib_dir(tmp_path_factory):
    directory = tmp_path_factory.mktemp("axidma")
    build_standin(str(directory))
    return directory


@pytest.fixture(scope="module")
def loaded(lib_dir):
    path = str(lib_dir / "libaxidma.so")
    os.environ["SRC_AXIDMA_LIBRARY"] = path
    try:
        from src.infrastructure import axidma
    finally:
        del os.environ["SRC_AXIDMA_LIBRARY"]
    assert axidma.libaxidma.name == path
    return axidma, StandIn(path)


@pytest.fixture
def dma(loaded):
    axidma, standin = loaded
    live = standin.live_buffers()
    yield axidma, standin
    assert standin.live_buffers() == live, "an operation kept a buffer it should have given back"


def import_in_child(cwd, env_changes):
    env = {k: v for k, v in os.environ.items() if k not in ("SRC_AXIDMA_LIBRARY", "LD_LIBRARY_PATH")}
    env.update(env_changes)
    env["PYTHONPATH"] = ROOT
    code = textwrap.dedent("""
        try:
            import src.infrastructure.axidma as m
        except Exception as exc:
            print(type(exc).__name__, exc)
        else:
            print("loaded", m.libaxidma.name)
    """)
    out = subprocess.run([sys.executable, "-c", code], cwd=str(cwd), env=env, capture_output=True, text=True,
                         timeout=60)
    return out.stdout.strip() or out.stderr.strip()


def test_library_is_loaded_from_the_setting_or_the_search_path_never_the_working_directory(lib_dir, tmp_path):
    incomplete = tmp_path / "incomplete.c"
    incomplete.write_text("void* axidma_init(void) { return 0; }\n")
    build_standin(str(tmp_path), "libincomplete.so", str(incomplete))
    library = str(lib_dir / "libaxidma.so")
    cases = [
        # A library in the working directory is not taken, also not through a relative setting.
        (lib_dir, {}, "OSError"),
        (lib_dir, {"SRC_AXIDMA_LIBRARY": "libaxidma.so"}, "OSError"),
        (lib_dir, {"SRC_AXIDMA_LIBRARY": "./libaxidma.so"}, "OSError"),
        (tmp_path, {"SRC_AXIDMA_LIBRARY": str(tmp_path / "missing.so")}, "OSError"),
        (tmp_path, {"SRC_AXIDMA_LIBRARY": str(tmp_path / "libincomplete.so")}, "AttributeError"),
        (tmp_path, {"SRC_AXIDMA_LIBRARY": library}, "loaded " + library),
        (tmp_path, {"LD_LIBRARY_PATH": str(lib_dir)}, "loaded libaxidma.so"),
    ]
    for cwd, env, expected in cases:
        assert import_in_child(cwd, env).startswith(expected), (cwd, env)


def test_each_transport_initialises_its_own_device_and_takes_no_buffer(dma):
    axidma, standin = dma
    inits, mallocs = standin.init_calls(), standin.malloc_calls()
    first, second = axidma.Axidma(), axidma.Axidma()
    assert standin.init_calls() == inits + 2
    assert standin.malloc_calls() == mallocs
    assert first._axidma_dev and second._axidma_dev
    assert first._axidma_dev.address != second._axidma_dev.address


def test_a_device_the_library_refused_raises(dma):
    axidma, standin = dma
    standin.null_next_init()
    with pytest.raises(OSError):
        axidma.Axidma()


@pytest.mark.parametrize("payload", [b"", b"\x01\x02\x03", bytes(range(256)) * 1000], ids=["empty", "short", "long"])
def test_send_then_recv_loops_the_bytes_back(dma, payload):
    axidma, standin = dma
    dev = axidma.Axidma()
    mallocs = standin.malloc_calls()
    assert dev.send(payload) == 0
    assert standin.last_transfer[:3] == (axidma.WRITE, len(payload), 1)
    assert dev.recv(len(payload)) == payload
    assert standin.last_transfer[:3] == (axidma.READ, len(payload), 1)
    assert standin.malloc_calls() == mallocs + 2


def test_a_payload_that_fills_the_buffer_is_sent_whole_and_one_byte_more_is_refused(dma):
    axidma, standin = dma
    dev = axidma.Axidma()
    payload = bytes([7]) * (SIZE - 1) + b"\xff"
    assert dev.send(payload) == 0
    assert standin.last_transfer[1] == SIZE
    assert dev.recv(SIZE) == payload
    mallocs = standin.malloc_calls()
    with pytest.raises(ValueError):
        dev.send(payload + b"\x00")
    for length in (SIZE + 1, -1):
        with pytest.raises(ValueError):
            dev.recv(length)
    assert standin.malloc_calls() == mallocs


def test_a_failed_transfer_prints_one_line_and_returns_normally(dma, capsys):
    axidma, standin = dma
    dev = axidma.Axidma()
    standin.fail_next_transfer(-5)
    assert dev.send(b"abc") == -5
    assert capsys.readouterr().out == FAILURE_LINE
    standin.fail_next_transfer(-7)
    assert dev.recv(4) == bytes(4)
    assert capsys.readouterr().out == FAILURE_LINE
    # Nothing was queued by the failed send: the loopback is empty.
    assert dev.recv(0) == b""
    assert capsys.readouterr().out == ""


def test_recv_ignores_its_time_out(dma):
    axidma, _ = dma
    dev = axidma.Axidma()
    dev.send(b"0123456789")
    assert dev.recv(5, 1) == b"01234"
    assert dev.recv(type_len=5, timeout_s=3) == b"56789"


@pytest.mark.parametrize("call", [
    lambda d: d.send("text"),
    lambda d: d.send(bytearray(b"x")),
    lambda d: d.send(None),
    lambda d: d.recv(True),
    lambda d: d.recv(4.0),
    lambda d: d.recv(None),
    lambda d: d.recv(4, 2.5),
    lambda d: d.recv(type("Int", (int,), {})(4)),
    lambda d: d._oneway_transfer(True),
    lambda d: d._oneway_transfer(0, datalen=1.0),
    lambda d: d._oneway_transfer(2, datalen=None),
], ids=["text", "bytearray", "none", "bool-len", "float-len", "none-len", "float-timeout", "int-subclass",
        "bool-channel", "float-datalen", "type-before-value"])
def test_wrong_argument_kinds_are_refused_before_the_library_is_called(dma, call):
    axidma, standin = dma
    dev = axidma.Axidma()
    mallocs = standin.malloc_calls()
    with pytest.raises(TypeError):
        call(dev)
    assert standin.malloc_calls() == mallocs


def test_a_buffer_the_library_refused_raises_and_nothing_is_copied(dma):
    axidma, standin = dma
    dev = axidma.Axidma()
    before = standin.last_transfer
    for call in (lambda: dev.send(b"abc"), lambda: dev.recv(3), lambda: dev._oneway_transfer(axidma.READ)):
        standin.null_next_malloc()
        with pytest.raises(OSError):
            call()
    assert standin.last_transfer == before


def test_oneway_transfer_keeps_its_buffer_and_returns_its_address(dma):
    axidma, standin = dma
    dev = axidma.Axidma()
    mallocs = standin.malloc_calls()
    with pytest.raises(ValueError, match="channel控制读写方向，0读1写"):
        dev._oneway_transfer(2)
    with pytest.raises(ValueError):
        dev._oneway_transfer(axidma.READ, SIZE + 1)
    assert standin.malloc_calls() == mallocs

    dev.send(b"\x5a" * SIZE)
    rc, address = dev._oneway_transfer(axidma.READ)
    assert rc == 0 and standin.last_transfer == (axidma.READ, SIZE, 1, address)
    assert ctypes.string_at(address, 4) == b"\x5a" * 4
    # A write through a fresh buffer sends its zeros; the wait flag is the value's truth.
    rc, second = dev._oneway_transfer(channel=axidma.WRITE, datalen=3, wait=[])
    assert rc == 0 and standin.last_transfer[2] == 0
    assert dev.recv(3) == bytes(3)
    for kept in (address, second):
        axidma.axidma_free(dev._axidma_dev, kept, SIZE)


def test_library_functions_check_devices_and_buffers(dma):
    axidma, standin = dma
    handle = axidma.axidma_init()
    assert axidma.axidma_get_dma_tx(handle).len == 1
    tx = axidma.axidma_malloc(handle, 16)
    rx = axidma.axidma_malloc(handle, 16)
    ctypes.memmove(tx, b"0123456789abcdef", 16)
    frame = axidma.c_axidma_video_frame()
    assert axidma.axidma_twoway_transfer(handle, 0, tx, 16, frame, 1, rx, 16, None, True) == 0
    assert ctypes.string_at(rx, 16) == b"0123456789abcdef"
    # Ranges outside a buffer of this device never reach the library.
    other = axidma.axidma_init()
    for buffer, length in ((tx, 17), (tx + 8, 9), (tx + 1000003, 1), (0, 0)):
        with pytest.raises(ValueError):
            axidma.axidma_oneway_transfer(handle, axidma.WRITE, buffer, length, True)
    with pytest.raises(ValueError):
        axidma.axidma_oneway_transfer(other, axidma.WRITE, tx, 1, True)
    assert axidma.axidma_oneway_transfer(handle, axidma.WRITE, tx + 8, 8, True) == 0
    for buffer in (tx, rx):
        axidma.axidma_free(handle, buffer, 16)
    with pytest.raises(ValueError):
        axidma.axidma_free(handle, tx, 16)
    # A destroyed device is refused.
    axidma.axidma_destroy(handle)
    for call in (lambda: axidma.axidma_malloc(handle, 1), lambda: axidma.axidma_get_dma_rx(handle),
                 lambda: axidma.axidma_oneway_transfer(handle, axidma.READ, rx, 1, True),
                 lambda: axidma.axidma_destroy(handle)):
        with pytest.raises(OSError):
            call()
    axidma.axidma_destroy(other)


def test_constants_and_records(loaded):
    axidma, _ = loaded
    assert (axidma.IMAGE_SIZE, axidma.DEFAULT_TRANSFER_SIZE, axidma.READ, axidma.WRITE) == (16777210, SIZE, 0, 1)
    dev = axidma.c_axidma_dev()
    dev.dma_tx_chans.len = 3
    assert dev.dma_tx_chans.len == 3 and dev.channels.channel_id == 0
    channel = axidma.c_dma_channel()
    channel.user_data = 0x1000
    assert channel.user_data == 0x1000 and channel.callback is None


def test_transfers_that_end_while_the_interpreter_finalises_do_not_abort_it(lib_dir):
    from leakcheck import assert_exits_cleanly_while_finalising

    path = str(lib_dir / "libaxidma.so")
    assert_exits_cleanly_while_finalising(
        "import os, sys, threading, time\n"
        "os.environ['SRC_AXIDMA_LIBRARY'] = sys.argv[1]\n"
        "from src.infrastructure import axidma\n"
        "from tests.peers.axidma import StandIn\n"
        "StandIn(sys.argv[1]).transfer_delay_ms(300)\n"
        "dma = axidma.Axidma()\n"
        "for transfer in (lambda: dma.send(b'x'), lambda: dma.recv(0), lambda: dma._oneway_transfer(axidma.READ, 8)):\n"
        "    threading.Thread(target=transfer, daemon=True).start()\n"
        "time.sleep(0.1)\n", path)
