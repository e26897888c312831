"""The ADC board on the capture paths, with real frames on a veth pair whose far end is a fake ADC
board: the capture transport of the frame generations, and the "v9" road, where commands and raw
results travel over UDP on loopback while averaged and demodulated results are captured as UDP frames
by the board's second receiver (through its operating-system seam, as on the machine it serves)."""
import types

import numpy as np
import pytest

from src.adc.prennik import Prennik
from tests.peers import netns_pair
from tests.peers.adc_board import AdcBoard, CapturePath, Delivery, RawAdcPeer, UdpAdcBoard
from tests.peers.hosts import free_local_port
from tests.peers.netns_pair import mac_text

pytestmark = pytest.mark.skipif(netns_pair.missing_reason() is not None, reason=str(netns_pair.missing_reason()))


@pytest.fixture
def jumbo_pair():
    """A veth pair with room for the largest demodulation packets."""
    pair = netns_pair.VethPair(mtu=9000)
    try:
        yield pair
    finally:
        pair.close()


def capture_board(pair, board_config, logger, version, **options):
    board_config.configure({"version": version, "boards": {
        "ADC": {"channels": 4, "socket_type": None, "mac": mac_text(pair.far_mac), "netif": pair.near,
                "samplerate": 0, "period": 4.0}}})
    return Prennik("ADC", logger=logger, **options)


@pytest.fixture
def v9_board(veth_pair, board_config, board_logger, monkeypatch):
    """make(socket_type=None, readback_length=70) -> (Prennik of generation "v9", UdpAdcBoard)."""
    from src.infrastructure import haldrun
    from tests.peers.rawboard import RawBoardPeer

    monkeypatch.setattr(haldrun, "platform", types.SimpleNamespace(system=lambda: "Windows"))
    monkeypatch.setattr(haldrun, "get_device_name", lambda mac: veth_pair.near)
    made = []

    def make(socket_type=None, readback_length=70):
        raw = RawBoardPeer(veth_pair, record=False)
        path = CapturePath(raw)
        peer = UdpAdcBoard(AdcBoard("v9", readback_length=readback_length), capture=path)
        made.extend([raw.close, path.close, peer.close])
        boards = []
        path.answer_when_registered(lambda: boards[0].haldrun if boards else None)
        board_config.configure({"version": "v9", "netif": veth_pair.near, "netif_ip": "127.0.0.1", "boards": {
            "ADC": {"socket_type": socket_type, "mac": mac_text(veth_pair.far_mac), "ip": peer.address,
                    "port": free_local_port()}}})
        # Options a facade hands on: the receiver takes interface and MACs from the board.
        b = Prennik("ADC", logger=board_logger, netif="ignored0", host_mac="02:00:00:00:00:09", dst=b"\x02" * 6)
        boards.append(b)
        made.extend([b.close, b.haldrun.close])
        return b, peer

    yield make
    for close in reversed(made):
        close()


def test_v9_board_receives_averaged_and_demodulated_results_by_capture(v9_board, veth_pair):
    b, peer = v9_board()
    assert b.haldrun.run_flag is True and b.haldrun.host_mac == mac_text(veth_pair.far_mac)
    assert (b.sampling_rate, b.period) == (2.56, 4.0)
    assert len(b.readback(timeout=2)) == 70

    raw = b.raw_mode(0, 1000, timeout=2)  # raw results come over UDP
    np.testing.assert_array_equal(raw, peer.board.values["raw"].T)
    avg = b.avg_mode(0, 1, 1000, 1, timeout=2)
    np.testing.assert_array_equal(avg, peer.board.values["avg"][:2560])

    b.demodulation_mode_reg(0, 6, [(0, 40), (40, 40)])
    got = b.demodulation_mode_receive(6, 2, 20, 1, timeout=2)
    np.testing.assert_array_equal(got, peer.board.values["demod"].transpose(1, 2, 3, 4, 0))


def test_v9_readback_waits_for_the_udp_reply_only_on_a_udp_socket_type(v9_board):
    b, _ = v9_board(socket_type="kavrel", readback_length=72)
    assert len(b.readback(timeout=2)) == 72


def test_capture_transport_board(veth_pair, board_config, board_logger):
    fake = RawAdcPeer(veth_pair, AdcBoard("v3"))
    b = None
    fake.answer_when_registered(lambda: b._sock if b is not None else None)
    try:
        b = capture_board(veth_pair, board_config, board_logger, "v3")
        assert len(b.readback(timeout=2)) == 70
        b.reset()
        np.testing.assert_array_equal(b.raw_mode(0, 400, timeout=2), fake.board.values["raw"].T[:, :1024])
        np.testing.assert_array_equal(b.avg_mode(0, 2, 1000, 2, timeout=2), fake.board.values["avg"][:2560])
        b.write_feedback([1], [2], [3], [4], [5], 1)
        sent = b.write_mixtable(b._generate_mixtable([b.mixer_table(0.1, 0.0, 100.0)]), 2)
        fake.settle(b)
        assert fake.board.kinds() == ["readback", "reset", "raw_register", "avg_register", "feedback"] + ["mixer"] * 24
        assert fake.board.mixer_slot(None, 0) == b"".join(p[2:] for p in sent)
    finally:
        if b is not None:
            b.close()
        fake.close()


def test_capture_transport_v5_synchronous_demodulation(jumbo_pair, board_config, board_logger):
    board = AdcBoard("v5")
    board.demod_registers = 6
    board.delivery = Delivery(shuffle=True)
    fake = RawAdcPeer(jumbo_pair, board)
    b = None
    fake.answer_when_registered(lambda: b._sock if b is not None else None)
    try:
        b = capture_board(jumbo_pair, board_config, board_logger, "v5")
        tables = {0: b._generate_mixtable([b.mixer_table(0.1, 0.0, 100.0), b.mixer_table(0.2, 0.0, 100.0)])}
        # The results come once the pool has programmed all six channels: a wait that normally ends
        # well before its time-out.
        got = b.demodulation_mode(tables, {0: 0}, 8, {0: [(0, 100), (200, 100), (400, 100)]}, 3, timeout=30)
        assert got.shape == (3, 16, 8, 2, 8)
        arrived = [int(np.frombuffer(p, ">i2", count=1, offset=2)[0]) for p in board.delivered["demod"]]
        by_first = {int(v.ravel()[0]): v for v in board.values["demod"]}
        np.testing.assert_array_equal(got, np.stack([by_first[v] for v in arrived]).transpose(1, 2, 3, 4, 0))
        b.executor.shutdown(wait=True)
        fake.settle(b)
        assert sorted(board.mix_packets) == [(c, s) for c in range(6) for s in range(2)]
    finally:
        if b is not None:
            b.close()
        fake.close()


def test_capture_transport_board_that_answers_at_once(veth_pair, board_config, board_logger):
    """The board answers each request before the host has registered its receive: the readback and
    every packet of an averaged acquisition are kept from the request on."""
    from tests.peers.registration import LateReceives

    fake = RawAdcPeer(veth_pair, AdcBoard("v3"))  # answers at once
    b = capture_board(veth_pair, board_config, board_logger, "v3")
    transport = b._sock
    b._sock = late = LateReceives(transport)
    try:
        assert len(b.readback(timeout=2)) == 70
        np.testing.assert_array_equal(b.avg_mode(0, 2, 1000, 2, timeout=2), fake.board.values["avg"][:2560])
        assert late.waited == [True, True]
    finally:
        b._sock = transport
        b.close()
        fake.close()


def test_v9_averaged_results_sent_before_the_receive_registered_are_kept(v9_board):
    from tests.peers.registration import UDP, LateReceives

    b, peer = v9_board()
    peer.capture.answer_at_once()
    receiver = b.haldrun
    b.haldrun = late = LateReceives(receiver, layout=UDP)
    try:
        np.testing.assert_array_equal(b.avg_mode(0, 1, 1000, 1, timeout=2), peer.board.values["avg"][:2560])
        assert late.waited == [True]
    finally:
        b.haldrun = receiver
