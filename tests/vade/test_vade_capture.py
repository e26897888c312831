"""The VADE facade on the capture transport: raw frames on a veth pair whose far end is a fake VADE board
(a raw-frame peer in a network namespace that hands every payload to the board's logic)."""
import pytest

import vade_reference as reference
import src.ostrand as ostrand_module
from tests.support.vade import HOST
from src.ostrand import Ostrand
from src.vade.dunbrel import Dunbrel
from src.vade.grenlow import Grenlow
from tests.peers.netns_pair import mac_text
from tests.peers.vade_board import VadeBoard


@pytest.fixture
def capture_facade(veth_pair, board_config, board_logger, monkeypatch):
    """make(version) -> (Ostrand on the capture transport, fake board logic)."""
    from tests.peers.rawboard import RawBoardPeer

    monkeypatch.setattr(ostrand_module, "getLogger", lambda **k: (True, board_logger))
    fake = VadeBoard(version=7, count=42)
    peer = RawBoardPeer(veth_pair)

    def answer(frame):
        length = int.from_bytes(frame[12:14], "big")
        return fake.handle(frame[14:14 + length]) if frame[6:12] == veth_pair.near_mac else None

    peer.on_frame(answer)
    made = []
    # A capture receive takes only frames that come after it registered: the board answers then.
    peer.answer_when_registered(lambda: made[-1].handle._sock if made else None)

    def make(version):
        board_config.configure({"version": version, "boards": {
            HOST: {"socket_type": None, "mac": mac_text(veth_pair.far_mac), "netif": veth_pair.near}}})
        made.append(Ostrand(HOST))
        return made[-1], fake

    try:
        yield make
    finally:
        for facade in made:
            facade.handle.close()
        peer.close()
        assert peer.errors == []


CODE = reference.bias_code(0.5)


@pytest.mark.parametrize("version,board_class,reply,kinds,biased", [
    ("v3", Dunbrel, {"version": "7", "count": 42}, ["control", "registry", "registry", "control"],
     lambda registry: (registry[0]["channel"], registry[0]["mode"], registry[0]["bias"]) == (2, 2, CODE)),
    ("v6", Grenlow, {"version": 7, "count": b"\x2a\x00\x00\x00"}, ["registry"] * 3,
     lambda registry: (registry[1]["modes"][1], registry[1]["biases"][1]) == (2, CODE)),
])
def test_handshake_bias_and_close(capture_facade, version, board_class, reply, kinds, biased):
    ostrand, fake = capture_facade(version)
    assert type(ostrand.handle) is board_class and type(ostrand.handle._sock).__name__ == "Pendrel"
    ostrand.open()
    ostrand.setBias(2, 0.5)
    ostrand.play()
    assert ostrand.readback() == reply  # every earlier frame has been handled once this reply came
    ostrand.close()
    assert fake.kinds() == kinds and biased(fake.records("registry"))
