"""The VADE facade: board class by generation, handshake with retries, logged close, forwarding."""
import logging
import time

import pytest

import src.ostrand as ostrand_module
from tests.support.vade import HOST, sent_so_far
from src.ostrand import Ostrand
from src.vade.dunbrel import Dunbrel
from src.vade.grenlow import Grenlow
from tests.peers.udp_board import Faults
from tests.peers.vade_board import VadeBoard


@pytest.fixture
def factory(facade_logger):
    """The facade's logger factory answers with the test's logger; the list holds its keywords."""
    return facade_logger(ostrand_module)


@pytest.fixture
def facade(vade_peer, closing, factory):
    def make(version="v3", peer=None, **options):
        fake = vade_peer(version, "kavrel", peer)
        return closing(Ostrand(HOST, **options)), fake
    return make


def info_lines(logger):
    return [text for level, text in logger.lines if level == "INFO"]


CLOSED = "设备[%s]关闭" % HOST
CONNECTED = "设备初始化成功，可以连接至设备"


def test_board_class_by_generation(facade, factory, board_logger):
    plain, _ = facade("v3", log_level="DEBUG", logger=logging.getLogger("replaced"))
    assert type(plain.handle) is Dunbrel
    assert factory == [{"name": HOST, "log_level": "DEBUG"}]
    assert plain.logger is plain.handle.logger is plain.handle._vade.logger is board_logger
    old, _ = facade("v6")
    assert type(old.handle) is Grenlow and factory[-1]["log_level"] == "INFO"
    assert old.handle.logger is board_logger


def test_only_the_exact_text_v6_picks_hardware_1_0(facade):
    ostrand, _ = facade("v5")
    assert type(ostrand.handle) is Dunbrel
    for other in ("V6", "v6 "):  # no generation at all
        with pytest.raises(ValueError, match="configuration key version is %r" % other):
            facade(other)


def test_the_replaced_board_is_closed_first(facade, monkeypatch):
    order = []

    class Watched(Dunbrel):
        def close(self):
            order.append("closed")
            super().close()

    class Built(Grenlow):
        def __init__(self, *args, **kwargs):
            order.append("built")
            super().__init__(*args, **kwargs)

    monkeypatch.setattr(ostrand_module, "Dunbrel", Watched)
    monkeypatch.setattr(ostrand_module, "Grenlow", Built)
    ostrand, peer = facade("v6", peer=VadeBoard(version=1, count=7))
    assert order == ["closed", "built"]
    assert ostrand.readback() == {"version": 1, "count": b"\x07\x00\x00\x00"}


def test_open_succeeds_on_the_second_readback(facade, board_logger):
    ostrand, peer = facade()
    peer.udp.faults = Faults(drop={0})
    assert ostrand.open() is None
    assert info_lines(board_logger).count(CONNECTED) == 1
    assert len(peer.board.records("control")) == 2


def test_open_of_a_silent_board_tries_retry_times_then_closes(facade, board_logger):
    ostrand, peer = facade()
    peer.board.mute = True
    started = time.monotonic()
    with pytest.raises(ConnectionError, match="无法连接至设备, 驱动程序关闭"):
        ostrand.open()
    assert time.monotonic() - started > 2.9  # three readbacks of 1 s each
    assert len(peer.board.records("control")) == 3
    assert info_lines(board_logger)[-1] == CLOSED and CONNECTED not in info_lines(board_logger)


@pytest.mark.parametrize("arguments", [{"retry": 0}, {"retry": -2}])
def test_open_without_attempts_closes_at_once(facade, board_logger, arguments):
    ostrand, peer = facade()
    with pytest.raises(ConnectionError):
        ostrand.open(**arguments)
    assert info_lines(board_logger) == [CLOSED]
    assert sent_so_far(peer, None) == []


def test_open_without_readback_sends_and_logs_nothing(facade, board_logger):
    ostrand, peer = facade()
    ostrand.open(try_readback=False)
    assert board_logger.lines == [] and sent_so_far(peer, ostrand.handle) == []


def test_retry_must_be_an_integer(facade):
    ostrand, peer = facade()
    with pytest.raises(TypeError):
        ostrand.open(retry=1.5)
    assert sent_so_far(peer, ostrand.handle) == []


def test_hardware_1_0_records_until_play(facade):
    ostrand, peer = facade("v6")
    ostrand.setBias(1, 1.0)
    assert sent_so_far(peer, ostrand.handle) == []
    ostrand.play()
    (kind, packet), = peer.wait_packets(1)
    assert kind == "registry" and packet["modes"][0] == 2 and packet["biases"][0] == 104857
    with pytest.raises(TypeError):
        ostrand.setDynamicBias(1, [1.0], [100.0], trigger_times=5)


def test_forwarding_to_the_current_board(facade):
    ostrand, peer = facade("v3", peer=VadeBoard(version=3, count=10000))
    ostrand.setDynamicBias(2, [1.0], [100.0], trigger_times=5)
    ostrand.setRunMode(3, 2)
    ostrand.setOutput(3, False)
    ostrand.setBias(4)
    ostrand.play()
    ostrand.reset()
    assert ostrand.readback() == {"version": "3", "count": 10000}
    kinds = [kind for kind, _ in peer.wait_packets(8)]
    assert kinds == ["memory"] + ["registry"] * 5 + ["control"] * 2
    registry = peer.board.records("registry")
    assert [(r["channel"], r["mode"], r["trigger_times"]) for r in registry] == [
        (2, 1, 5), (3, 2, 0), (3, 0, 0), (4, 2, 0), (0, 0, 0)]
    assert [r["reset"] for r in peer.board.records("control")] == [1, 0]


def test_close_closes_the_board_then_logs(facade, board_logger):
    ostrand, peer = facade()
    ostrand.close()
    assert info_lines(board_logger) == [CLOSED]
    with pytest.raises(OSError, match=f"^\\[Errno 9\\] board {HOST} is closed$"):  # named, not a failed send
        ostrand.setBias(1, 1.0)
    assert "ERROR" not in [level for level, _ in board_logger.lines]


def test_reference_cycles_through_boards_and_facades_are_freed():
    from tests.leakcheck import assert_no_leaks_at_exit

    assert_no_leaks_at_exit(
        "import gc\n"
        "from src.infrastructure import config\n"
        "config.configure({'netif_ip': '127.0.0.1', 'boards': {'B': {'socket_type': 'kavrel', 'ip': '127.0.0.1',"
        " 'port': 0}}})\n"
        "from src.ostrand import Ostrand\n"
        "from src.nestrum import Nestrum\n"
        "from src.vade.grenlow import Grenlow\n"
        "o = Ostrand('B'); o.me = o; o.handle._vade.board = o.handle\n"
        "n = Nestrum('B'); n.waves[0] = n; n.handle.facade = n\n"
        "g = Grenlow('B'); g._vade.opt_table.board = g\n"
        "del o, n, g\n"
        "gc.collect()\n"
    )


SKIPPED = "[setBias]: 通道值参数值[9]超出范围[1,8]，跳过过本次设置"


@pytest.mark.parametrize("version", ["v3", "v6"])
def test_a_channel_outside_1_to_8_is_skipped_unchecked_and_only_a_current_board_still_sends(facade, board_logger, version):
    # 7 V is no level either: the skipped setting's level is not looked at.
    ostrand, peer = facade(version)
    ostrand.setBias(9, 7.0)
    assert SKIPPED in info_lines(board_logger)
    if version == "v3":  # the play after the skipped setter: an all-zero registry packet
        (kind, packet), = peer.wait_packets(1)
        assert kind == "registry" and (packet["channel"], packet["mode"], packet["bias"]) == (0, 0, 0)
    else:  # recorded nothing and sent nothing: play sends the initial settings
        assert sent_so_far(peer, ostrand.handle) == []
        ostrand.play()
        (kind, packet), = peer.wait_packets(1)
        assert kind == "registry" and packet["modes"] == [0] * 8 and packet["biases"] == [0] * 8
