"""The RPC transport's key: there is none built in. A process that took the queue-manager service's
port first with a key it guessed answers with a pickled call, which the transport must never reach."""
import multiprocessing

import pytest

from src.infrastructure.merrow import Merrow
from src.infrastructure.orrund import Orrund
from tests.peers.rpc_services import KEY_VARIABLE, ImpostorQueueService

BOARD = bytes.fromhex("0a0b0c0d0e0f")
GUESSED_KEY = b"merrow-link"  # the key the transport once had built in


@pytest.fixture
def impostor(tmp_path, interfaces, board_config, monkeypatch):
    interfaces({"eth0": ["02:00:00:00:00:01"]})
    board_config.configure({"netif": "eth0", "boards": {"B": {"socket_type": "merrow", "mac": BOARD.hex(":")}}})
    monkeypatch.delenv(KEY_VARIABLE, raising=False)
    with ImpostorQueueService(GUESSED_KEY, tmp_path / "gadget-ran") as service:
        yield service


def gadget_ran(impostor):
    import os

    return os.path.isdir(impostor.marker)


@pytest.mark.parametrize("make", [lambda: Merrow(BOARD, "eth0"), lambda: Orrund("B")], ids=["transport", "board"])
@pytest.mark.parametrize("setting", [None, ""], ids=["unset", "empty"])
def test_without_a_key_nothing_connects(impostor, monkeypatch, make, setting):
    if setting is not None:
        monkeypatch.setenv(KEY_VARIABLE, setting)
    with pytest.raises(RuntimeError, match=KEY_VARIABLE) as refused:
        make()
    assert "merrow_authkey" in str(refused.value)
    assert impostor.connections() == 0 and not gadget_ran(impostor)


def test_a_client_holding_the_impostors_key_runs_its_gadget(impostor, monkeypatch):
    """Why no key may be known to everyone: the impostor's answer is code the client runs."""
    monkeypatch.setenv(KEY_VARIABLE, GUESSED_KEY.decode())
    with pytest.raises(Exception):
        Merrow(BOARD, "eth0")
    assert impostor.connections() == 1 and gadget_ran(impostor)


@pytest.mark.parametrize("table_key", ["a-key-of-our-own", b"a-key-of-our-own"])
def test_a_key_of_the_configuration_table_is_used(impostor, board_config, table_key):
    board_config.configure(merrow_authkey=table_key)
    with pytest.raises(multiprocessing.AuthenticationError):
        Merrow(BOARD, "eth0")
    assert impostor.connections() == 1 and not gadget_ran(impostor)


def test_a_configured_key_that_is_no_text_is_refused(impostor, board_config):
    board_config.configure(merrow_authkey=1234)
    with pytest.raises(TypeError, match="merrow_authkey"):
        Merrow(BOARD, "eth0")
    assert impostor.connections() == 0
