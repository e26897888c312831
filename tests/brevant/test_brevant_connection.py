"""Construction, connection with the readback handshake, and what a second connection does."""
import logging

import pytest

from src import brevant

SUCCESS = ("INFO", "设备初始化成功，可以连接至设备")


def test_construction_defaults(facade):
    b, _ = facade(connect=False)
    assert b.amp_trans_factor == 2.355072463768116e-05
    assert (b.run_modes, b.run_counts) == ([2] * 4, [1] * 4)
    assert b.waves == b.srmaers == b.delays == [None] * 4
    assert b.asked == [{"name": "temp", "log_level": "INFO"}]
    assert (b.kwargs, b.log_level) == ({}, "INFO")
    assert (brevant.Brevant.TOTAL_CHANNEL, brevant.Brevant.MAX_AMP, brevant.Brevant.SRATE) == (4, 690, 2e9)
    for name in ("host", "handle"):
        assert not hasattr(b, name)


@pytest.mark.parametrize("args,factor", [((1,), 1.0), ((0.5, "ignored", None), 0.5), ((True,), 1.0)])
def test_factor_becomes_a_float(facade, args, factor):
    b, _ = facade(*args, connect=False)
    assert type(b.amp_trans_factor) is float and b.amp_trans_factor == factor


def test_text_factor_is_refused():
    with pytest.raises(TypeError):
        brevant.Brevant("1.0")


def test_connect_hands_options_and_board_logger_on(facade, board_logger):
    script_logger = logging.getLogger("script")
    b, peer = facade(connect=False, log_level="DEBUG", netif="lo", logger=script_logger)
    assert b.connect("AWG-T") is None
    assert b.asked == [{"name": "temp", "log_level": "DEBUG"}, {"name": "AWG-T", "log_level": "DEBUG"}]
    assert b.host == "AWG-T" and b.logger is board_logger
    board = b.handle
    assert type(board) is brevant.Tessik and board.logger is board_logger
    assert board.options == {"log_level": "DEBUG", "netif": "lo", "logger": board_logger}
    assert b.kwargs["logger"] is board_logger
    assert board.calls == ["open", "readback"]
    assert peer.board.records("readback") == [0]
    assert board_logger.lines.count(SUCCESS) == 1


def test_connect_without_handshake(facade, board_logger):
    b, peer = facade(connect=False)
    b.connect("AWG-T", False)
    assert b.handle.calls == ["open"]
    assert peer.settle(b.handle) == []
    assert SUCCESS not in board_logger.lines


def test_handshake_answered_on_the_third_request(facade, board_logger):
    b, peer = facade(connect=False)
    decode = peer.board._decode_command

    def third_request_answered(payload):
        kind, decoded, replies = decode(payload)
        if kind == "readback" and len(peer.board.records("readback")) < 2:
            replies = []
        return kind, decoded, replies

    peer.board._decode_command = third_request_answered
    b.connect("AWG-T")
    assert b.handle.calls == ["open"] + ["readback"] * 3
    assert board_logger.lines.count(SUCCESS) == 1


@pytest.mark.parametrize("retry", [0, -2, 1])
def test_silent_board_closes_and_raises(facade, retry):
    b, peer = facade(connect=False)
    peer.board.mute.add("readback")
    with pytest.raises(ConnectionError, match="无法连接至设备, 驱动程序关闭"):
        b.connect("AWG-T", True, retry)
    assert b.handle.calls == ["open"] + ["readback"] * max(retry, 0) + ["close"]


def test_retry_that_is_no_integer_closes_the_board(facade):
    b, _ = facade(connect=False)
    with pytest.raises(TypeError):
        b.connect("AWG-T", True, "3")
    assert b.handle.calls == ["open", "close"]


def test_host_that_is_no_text_changes_nothing(facade):
    b, _ = facade(connect=False)
    before = b.logger
    with pytest.raises(TypeError):
        b.connect(7)
    assert b.logger is before and len(b.asked) == 1
    assert not hasattr(b, "host") and not hasattr(b, "handle")


def test_logger_that_already_exists(facade, monkeypatch, board_logger):
    b, _ = facade(connect=False)
    monkeypatch.setattr(brevant, "getLogger", lambda **kw: (False, board_logger))
    b.connect("AWG-T")
    assert board_logger.lines[0] == ("WARNING", "Logger for AWG-T already exists")
    assert b.handle.logger is board_logger and SUCCESS in board_logger.lines


def test_logger_that_could_not_be_made(facade, monkeypatch):
    b, _ = facade(connect=False)
    bare = logging.getLogger("tests.brevant.bare")
    bare.handlers[:] = []
    monkeypatch.setattr(brevant, "getLogger", lambda **kw: (False, bare))
    with pytest.raises(ValueError, match="Problem creating logger for AWG-T"):
        b.connect("AWG-T")
    assert not hasattr(b, "handle")
    assert (b.host, b.logger) == ("AWG-T", bare)


@pytest.mark.parametrize("answer", [(True,), (True, None, None), None])
def test_factory_answer_of_another_shape(monkeypatch, answer):
    monkeypatch.setattr(brevant, "getLogger", lambda **kw: answer)
    with pytest.raises((ValueError, TypeError)):
        brevant.Brevant()


def test_second_connect_closes_the_board_it_replaces(facade, board_logger):
    b, peer = facade()
    first = b.handle
    b.connect("AWG-T")
    # Closed before the new board binds the same local port.
    assert first.calls == ["open", "readback", "close"]
    assert b.handle is not first and b.handle.calls == ["open", "readback"]
    assert board_logger.lines.count(SUCCESS) == 2
    b.disconnect()
    b.connect("AWG-T", False)
    assert b.handle.calls == ["open"]


def test_board_that_cannot_be_built_keeps_the_previous_handle(facade, board_config):
    b, _ = facade()
    first = b.handle
    with pytest.raises(ValueError, match="无法识别的设备名：elsewhere"):
        b.connect("elsewhere")
    assert b.handle is first and first.closed and b.host == "elsewhere"
