"""The AWG board on the capture transport: raw frames on a veth pair whose far end is a fake AWG board
(a raw-frame peer in a network namespace that hands every payload to the board's logic)."""
import os
import time

import pytest

from src.awg import parameter as P
from src.awg.tessik import Tessik
from tests.peers.awg_board import AwgBoard, settle
from tests.peers.netns_pair import mac_text
from tests.peers.rawboard import frame
from tests.peers.registration import wait_registered

PAGE = 1024


@pytest.fixture
def capture_board(veth_pair, board_config, board_logger):
    """(Tessik on the capture transport, fake board logic, raw-frame peer)."""
    from tests.peers.rawboard import RawBoardPeer

    fake = AwgBoard(version="v3", readback_length=70)
    peer = RawBoardPeer(veth_pair)
    made = []

    def answer(frame):
        if frame[6:12] != veth_pair.near_mac:
            return None
        length = int.from_bytes(frame[12:14], "big")
        return fake.handle(frame[14:14 + length])

    peer.on_frame(answer)
    # A capture receive takes only frames that come after it registered: the board answers then.
    peer.answer_when_registered(lambda: made[0]._sock if made else None)
    board_config.configure({"version": "v3", "boards": {
        "AWG-C": {"channels": 4, "socket_type": None, "mac": mac_text(veth_pair.far_mac), "netif": veth_pair.near}}})
    try:
        made.append(Tessik("AWG-C", logger=board_logger))
        yield made[0], fake, peer
    finally:
        if made:
            made[0].close()
        peer.close()
        assert peer.errors == []


def test_handshake_commands_and_replies(capture_board):
    b, fake, _ = capture_board
    assert b.host_mac and b.netif and b._sock.run_flag  # capturing before the constructor returned
    reply = b.readback(timeout=2)
    assert len(reply) == 70 and b.registry.parseReadBack(reply)["channels"] == 8
    b.reset(1)
    b.reg(3, numcycles=4, channel=1, keep_mode=2)
    b.updateParameter(P.OFFSET, -5, 2)
    b.dds_load(0, (1,), (1e6,), (90,))
    b.iir_filter_coe_load(2, 4, 0.5, 0.25, -0.125)
    assert b.idelay(2, timeout=2)["channels"] == 8
    b.adelay_load([9, 8, 7, 6])
    assert b.adelay(timeout=2) == [9, 8, 7, 6]
    assert "字段值" in str(b.quillet(1, timeout=2))
    settle(fake, b)
    assert fake.kinds() == ["readback", "reset", "run", "parameter", "dds", "iir", "idelay", "adelay_load",
                            "adelay", "pulse_width"]
    assert fake.records("run")[0]["start"] == (2 << 5) | 3
    assert fake.records("parameter")[0]["value"] == -5


def test_downloads_are_reassembled(capture_board):
    from tests.awg.test_tessik_downloads import image_and_table

    b, fake, _ = capture_board
    sram, table = image_and_table()
    content, stream = sram.getSramContent() + os.urandom(3 * PAGE), table.getSkerraContent()
    b.flushSramContent(content, channel=2, ping_pong=1)
    b.flushSkerraContent(stream, channel=2, ping_pong=1)
    settle(fake, b)
    assert fake.sram(2, ping_pong=1) == bytes(PAGE) + content and fake.jump_table(2, ping_pong=1) == stream
    assert b.last_download_error is None


def test_silent_board(capture_board):
    b, fake, _ = capture_board
    fake.mute.add("readback")
    assert b.readback(timeout=0.3) is None


def test_relay_switch_finds_the_board(capture_board, board_config, veth_pair):
    from src.infrastructure.transparent import Transparent

    b, _, _ = capture_board
    board_config.configure(transparent={mac_text(veth_pair.far_mac): "02:00:00:00:00:01"})
    relay = Transparent(b)
    relay.enable()
    assert b.get_sock().transparency is True
    relay.disable()
    assert b.get_sock().transparency is False


def test_overflow_listener_ends_with_its_board(capture_board, capsys):
    import threading

    b, fake, peer = capture_board
    listener = threading.Thread(target=b.recv_overflow, daemon=True)
    listener.start()
    report = fake.overflow_report(flags=[0, 0, 1], counts=[0, 0, 3])
    report_frame = frame(peer.host_mac, peer.mac, report)
    assert wait_registered(b._sock, report_frame)  # a report sent before the listener waits is not kept
    peer.send_frame(report_frame)
    out, deadline = "", time.monotonic() + 30
    while "通道2：FIR滤波器溢出，溢出采样点数3" not in out and time.monotonic() < deadline:
        time.sleep(0.01)
        out += capsys.readouterr().out
    b.close()
    listener.join(5)
    assert "通道2：FIR滤波器溢出，溢出采样点数3" in out and not listener.is_alive()


def test_a_board_that_answers_at_once_and_twice_gets_each_readback_its_own_reply(capture_board, board_logger):
    """A real board answers before the host has registered its receive: the reply is kept from the
    request on; the same reply sent twice is dropped, not taken for the next request's."""
    from tests.peers.registration import LateReceives, kept

    b, _, peer = capture_board
    peer.answer_at_once(repeat=2)
    transport = b._sock
    b._sock = late = LateReceives(transport)
    try:
        assert len(b.readback(timeout=2)) == 70
        assert peer.wait_answered(1)
        # A frame sent after the duplicate has passed the capture thread: so has the duplicate.
        transport.expect_by_type(6)
        peer.send(b"marker")
        assert transport.recv_by_type(6, 10) == b"marker"
        assert kept(transport, bytes(transport.dst) + (70).to_bytes(2, "big")) == 0
        assert len(b.readback(timeout=2)) == 70
        assert late.waited == [True, True]  # each reply was there before its receive began
        assert not [line for line in board_logger.lines if "stale packets" in line[1]]
    finally:
        b._sock = transport
