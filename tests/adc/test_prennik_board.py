"""The ADC board over UDP on loopback, facing a fake ADC board: construction, readback and reset, raw
and averaged acquisition, the pool's configure steps."""
import logging
import math

import numpy as np
import pytest

from src.adc import muskel, prennik
from src.adc.prennik import Prennik
from tests.adc.conftest import Tap
from tests.peers.adc_board import AdcBoard, Delivery


def errors(logger):
    return [text for level, text in logger.lines if level == "ERROR"]


# ---- construction ------------------------------------------------------------------------------

def test_defaults_of_a_board_built_by_name(adc):
    b, _ = adc()
    assert (b.sampling_rate, b.period, b.windowsnumber, b.channelnumber) == (2.56, 4.0, 50, 6)
    assert (b.demod_freq, b.demod_phase, b.window_len) == (6.5, 0.0, 1000)
    assert type(b.demod_freq) is float and b.executor._max_workers == 4
    assert not hasattr(b, "haldrun")
    lists = [b._avg_mode_data, b._demo_mode_data, b._raw_mode_data]
    assert all(x == [None] * 6 for x in lists) and len({id(x) for x in lists}) == 3
    assert [type(g).__name__ for g in (b.marrik, b.mix_table_generator, b.readback_generator, b.kivel, b.tiberc)] == [
        "Marrik", "MixTable", "Nimsow", "Kivel", "FeedBack"]
    assert prennik.AvgData is muskel.AvgData and prennik.RAW_MODE_DATA_LEN_V5 == 1282
    assert (prennik.CHANNEL, prennik.PKTNUM_LENGTH, prennik.CHANNEL_MIXTABLE, prennik.FREQ_WIDTH,
            prennik.AVG_MODE_PKT_LENGTH, prennik.RAW_MODE_PKT_LENGTH, prennik.ADC_N_CHANNELS) == (8, 2, 13, 2, 1024,
                                                                                                  1280, 8)


def test_arguments_are_converted_before_anything_is_queried(board_config):
    board_config.reset()  # "ADC" is unknown: a query would raise ValueError
    for bad in ({"demod_freq": "6"}, {"window_len": 1000.0}, {"window_len": True}, {"sampling_rate": None}):
        with pytest.raises(TypeError):
            Prennik("ADC", **bad)
    with pytest.raises(ValueError, match="无法识别的设备名：ADC"):
        Prennik("ADC", sampling_rate=3)


@pytest.mark.parametrize("samplerate,period,rate", [(2.5e9, 2.0, 2.5), (0, None, 3.0)])
def test_v5_takes_rate_and_period_from_the_configuration(adc, samplerate, period, rate):
    b, _ = adc("v5", samplerate=samplerate, period=period, sampling_rate=3)
    assert (b.sampling_rate, b.period, b.executor._max_workers) == (rate, period, 8)


class Weight:
    begin, end = 0.0, 100e-9


NO_PERIOD_CALLS = {
    "raw_mode_reg": lambda b: b.raw_mode_reg(100, 1, 1000, 1),
    "avg_mode_reg": lambda b: b.avg_mode_reg(0, 2, 1000, 2),
    "raw_mode": lambda b: b.raw_mode(100, 1000),
    "avg_mode": lambda b: b.avg_mode(0, 2, 1000, 2),
    "demodulation_mode_reg": lambda b: b.demodulation_mode_reg(0, 1, [(0, 100)]),
    "demodulation_mode": lambda b: b.demodulation_mode({0: []}, {0: 0}, 1, {0: [(0, 100)]}, 1),
    "Corvell.IQ": lambda b: corvell_over(b).IQ({0: {"wList": [{"Delta": 1e8, "t0": 0.0, "weight": Weight()}]}},
                                               {0: 0.0}, 2, 1),
    "Corvell.demodulation": lambda b: corvell_over(b).demodulation(
        {0: {"wList": [{"Delta": 1e8, "t0": 0.0, "weight": Weight()}]}}, {0: 0.0}, 2, 1),
}


def corvell_over(board):
    """The ADC facade with the test's board as its handle."""
    from src.corvell import Corvell

    facade = Corvell("ADC")
    facade.handle.close()
    facade.handle = board
    return facade


@pytest.mark.parametrize("call", NO_PERIOD_CALLS.values(), ids=NO_PERIOD_CALLS.keys())
def test_a_v5_board_without_a_configured_period_names_the_key_before_anything_is_sent(adc, call):
    b, peer = adc("v5", samplerate=2.56e9, period=None)
    b._sock = tap = Tap(b._sock)
    with pytest.raises(ValueError, match=r"boards\.ADC\.period \(ns\)"):
        call(b)
    b.executor.shutdown(wait=True)  # whatever the pool was given has run
    assert tap.sent == []


def test_a_v5_board_without_a_configured_sample_rate_names_the_key(adc):
    with pytest.raises(ValueError, match=r"boards\.ADC\.samplerate"):
        adc("v5", samplerate=None)


def test_a_failed_construction_closes_the_transport(adc, board_config, monkeypatch):
    from src.infrastructure import kavrel

    made = []

    def recorded(*args, **kwargs):
        transport = real(*args, **kwargs)
        closed = transport.close
        transport.close = lambda: (made.append("closed"), closed())
        made.append(transport)
        return transport

    real = kavrel.Kavrel
    monkeypatch.setattr(kavrel, "Kavrel", recorded)
    with pytest.raises(ValueError):  # no rate configured on a "v5" board
        adc("v5", samplerate=None)
    with pytest.raises(SystemError, match="未适配的操作系统:"):  # the "v9" receiver serves one system only
        adc("v9")
    assert made[1::2] == ["closed", "closed"]


# ---- readback and reset ------------------------------------------------------------------------

@pytest.mark.parametrize("version,readdata,request_bytes", [
    ("v3", 0, bytes(56)), ("v5", 0, bytes(58)), ("v3", 1, bytes([0, 1]) + bytes(54)),
    ("v3", False, bytes(56)), ("v4", None, bytes([0, 1]) + bytes(54)), ("v5", True, bytes(3) + b"\x01" + bytes(54))], ids=str)
def test_readback_requests(adc, board_logger, version, readdata, request_bytes):
    b, peer = adc(version)
    reply = b.readback(timeout=2, readdata=readdata)
    assert len(reply) == 72 and b.marrik.parseReadBack(reply)["TRIGGER_CNT"] == 0x1234
    assert peer.udp.wait_received(1)[0] == request_bytes
    assert ("INFO", "Send readback option to ADC") in board_logger.lines


def test_readback_waits_for_the_reply_type_of_the_configured_socket_type(adc):
    b, _ = adc(readback_length=70)  # a UDP board whose replies have the frame transports' length
    assert b.readback(timeout=0.3) is None


@pytest.mark.parametrize("version", ["v3", "v5"])
def test_reset(adc, board_logger, version):
    b, peer = adc(version)
    assert b.reset() is None
    assert peer.udp.wait_received(1)[0] == b"\x01" + bytes(55)
    assert ("INFO", "Send reset option to ADC") in board_logger.lines


# ---- raw and averaged acquisition --------------------------------------------------------------

@pytest.mark.parametrize("version", ["v3", "v5"])
@pytest.mark.parametrize("rate,width,packets", [(2.56, 1000, 32), (4.0, 1000, 50), (2.56, 1004, 33), (6.4, 400, 32)])
def test_raw_mode_returns_what_the_board_encoded(adc, version, rate, width, packets):
    b, peer = adc(version, board=AdcBoard(version, sampling_rate=rate), sampling_rate=rate)
    got = b.raw_mode(2, width, channel=3, timeout=2, ignored_option=1)
    points = math.ceil(width * rate)
    assert got.shape == (8, points) and len(peer.board.delivered["raw"]) == packets
    np.testing.assert_array_equal(got, peer.board.values["raw"][:points].T)
    register = peer.board.records("raw_register")[0]
    assert (register["start_delay"], register["width"], register["trig_count"], register["n"]) == (1, width // 4, 1, 1)
    assert register["channel"] == (3 if version == "v5" else None)


@pytest.mark.parametrize("receive", ["avg_mode_receive", "raw_mode_receive"])
def test_a_width_or_rate_that_is_no_real_number_is_refused_before_it_multiplies(adc, receive):
    # A text times the requested length would be a string of gigabytes before anything failed.
    b, peer = adc()
    with pytest.raises(TypeError, match="width must be a real number"):
        getattr(b, receive)(1, "x", 1, timeout=0.1)
    b.sampling_rate = "x"
    with pytest.raises(TypeError, match="sampling_rate must be a real number"):
        getattr(b, receive)(1, 2**31, 1, timeout=0.1)
    assert peer.board.records("avg_register") == []


@pytest.mark.parametrize("version", ["v3", "v5"])
@pytest.mark.parametrize("rate,width,packets", [(2.56, 1000, 5), (2.56, 1004, 6), (4.0, 1000, 8), (6.4, 400, 5)])
def test_avg_mode_returns_what_the_board_encoded(adc, version, rate, width, packets):
    b, peer = adc(version, board=AdcBoard(version, sampling_rate=rate), sampling_rate=rate)
    got = b.avg_mode(0, 3, width, 3, channel=1, timeout=2)
    assert len(peer.board.delivered["avg"]) == packets
    np.testing.assert_array_equal(got, peer.board.values["avg"][:int(width * rate)])
    register = peer.board.records("avg_register")[0]
    assert (register["mode"], register["trig_count"], register["n"]) == (3, 3, 3)


def test_configure_and_receive_forms_apart(adc, board_logger):
    b, peer = adc("v5")
    assert b.avg_mode_reg(2, 4, 1001, 2, channel=7) is None
    got = b.avg_mode_receive(1, 1000, 1, timeout=2)  # six packets were sent for 1001 ns, five are taken
    np.testing.assert_array_equal(got, peer.board.values["avg"][:2560])
    register = peer.board.records("avg_register")[0]
    assert (register["channel"], register["width"], register["trig_count"], register["n"]) == (7, 251, 4, 2)
    assert register["bytes"] == bytes([3, 0, 1, 2, 0, 4, 0, 251]) + bytes(61)
    assert ("INFO", "Send average_mode adc registry option to ADC") in board_logger.lines
    b.raw_mode_reg(0, 1, 1000, 1)
    assert ("INFO", "Send raw_mode adc registry option to ADC") in board_logger.lines


def first_unique_in_order(delivered, taken):
    """The sample payloads of the first `taken` numbered packets, in number order, the later of two
    copies kept."""
    by_number = {}
    for packet in delivered[:taken]:
        by_number[int.from_bytes(packet[:2], "big")] = packet[2:]
    return b"".join(by_number[k] for k in sorted(by_number))


@pytest.mark.parametrize("delivery", [Delivery(shuffle=True), Delivery(shuffle=True, duplicate={1}),
                                      Delivery(drop={4}), Delivery(shuffle=True, drop={0, 2}, duplicate={3})])
def test_v5_batches_are_put_in_order_whatever_the_board_does(adc, caplog, delivery):
    caplog.set_level(logging.WARNING)
    board = AdcBoard("v5")
    board.delivery = delivery
    b, peer = adc("v5", board=board)
    got = b.avg_mode(0, 1, 1000, 1, timeout=0.3)
    expected = np.frombuffer(first_unique_in_order(board.delivered["avg"], 5), ">i2")
    np.testing.assert_array_equal(got, expected[:2560])
    short = len(board.delivered["avg"]) < 5
    assert short == any("5 pkts should be captured, but only 4 captured" in text for text in caplog.messages)


def test_other_generations_keep_the_arrival_order(adc):
    board = AdcBoard("v3")
    board.delivery = Delivery(shuffle=True)
    b, _ = adc(board=board)
    got = b.avg_mode(0, 1, 1000, 1, timeout=2)
    np.testing.assert_array_equal(got, np.frombuffer(b"".join(board.delivered["avg"]), ">i2"))


class RecordingTransport:
    """Another object in the board's `_sock`: the board's own transport behind it, its batch receives
    recorded."""

    def __init__(self, inner):
        self.inner, self.batches = inner, []
        self.receive = inner.recv_batch_by_type

    def recv_batch_by_type(self, *args, **kwargs):
        self.batches.append(args + tuple(kwargs.values()))
        return self.receive(*args, **kwargs)

    def __getattr__(self, name):
        return getattr(self.inner, name)


@pytest.mark.parametrize("replaced", ["nothing", "transport", "receive on the instance", "parser"])
def test_averaged_results_are_the_parsers_whoever_receives_them(adc, monkeypatch, replaced):
    """On the board's own transport the packets are parsed as they come; a transport or parser a
    script put in place gets the batch of payloads, with the same result."""
    board = AdcBoard("v3")
    board.delivery = Delivery(shuffle=True)
    b, _ = adc(board=board)
    seen = []
    if replaced == "transport":
        tap = b._sock = RecordingTransport(b._sock)
    elif replaced == "receive on the instance":
        tap = RecordingTransport(b._sock)
        b._sock.recv_batch_by_type = tap.recv_batch_by_type
    elif replaced == "parser":
        class Parser(muskel.AvgData):
            def set_data(self, data):
                seen.append(len(data))
                super().set_data(data)

        monkeypatch.setattr(prennik, "AvgData", Parser)
    got = b.avg_mode(0, 1, 1000, 1, timeout=2)
    np.testing.assert_array_equal(got, np.frombuffer(b"".join(board.delivered["avg"]), ">i2"))
    assert got.dtype == np.float64 and got.flags.owndata and got.flags.c_contiguous
    if replaced.startswith(("transport", "receive")):
        assert tap.batches == [(1024, 5, 2)]
    assert seen == ([5] if replaced == "parser" else [])


def test_a_short_batch_on_the_boards_own_transport(adc, caplog):
    caplog.set_level(logging.WARNING)
    board = AdcBoard("v3")
    board.delivery = Delivery(drop={1})
    b, _ = adc(board=board)
    got = b.avg_mode(0, 1, 1000, 1, timeout=0.3)
    np.testing.assert_array_equal(got, np.frombuffer(b"".join(board.delivered["avg"]), ">i2"))
    assert got.size == 4 * 512 and got.flags.owndata
    assert "5 pkts should be captured, but only 4 captured" in caplog.messages


@pytest.mark.parametrize("trig_count,n,error", [(1, 0, ZeroDivisionError), (-1, 1, ValueError)])
def test_the_parsers_errors_come_after_the_packets(adc, trig_count, n, error):
    b, peer = adc()
    b.avg_mode_reg(0, 1, 1000, 1)
    with pytest.raises(error):
        b.avg_mode_receive(trig_count, 1000, n, timeout=2)
    assert len(peer.board.delivered["avg"]) == 5
    b.avg_mode_reg(0, 1, 1000, 1)  # nothing of the first acquisition is left for the next one
    np.testing.assert_array_equal(b.avg_mode_receive(1, 1000, 1, timeout=2), peer.board.values["avg"][:2560])


def test_channel_checks(adc):
    b, peer = adc()
    for call in (lambda: b.raw_mode(0, 1000, channel=True), lambda: b.avg_mode(0, 1, 1000, 1, channel=1.0),
                 lambda: b.raw_mode_reg(0, 1, 1000, 1, channel=None)):
        with pytest.raises(TypeError, match="channel"):
            call()
    for channel in (256, -1):
        with pytest.raises(OverflowError):
            b.avg_mode_reg(0, 1, 1000, 1, channel=channel)
    with pytest.raises(TypeError):
        b.avg_mode_reg(0, 1, 1000, 1, surplus=1)
    b.period = 0
    with pytest.raises(ZeroDivisionError):
        b.raw_mode_reg(0, 1, 1000, 1)
    assert peer.udp.received == []


@pytest.mark.parametrize("call,step,reason", [
    (lambda b: b.avg_mode(0, 1, 1000, 256, timeout=0.2), "avg_mode_reg", "值超出范围(0~255)"),   # n beyond its byte
    (lambda b: b.raw_mode(0, 10 ** 6, timeout=0.2), "raw_mode_reg", "值超出范围(0~65535)"),     # width beyond 16 bits
    (lambda b: b.raw_mode(0, 1000, channel=256, timeout=0.2), "raw_mode_reg", "int too big to convert"),
])
def test_a_configure_step_that_fails_on_the_pool_is_logged(adc, board_logger, call, step, reason):
    b, peer = adc()
    assert call(b).size == 0  # nothing was configured, nothing came
    b.executor.submit(lambda: None).result(5)  # the pool has run the step
    logged = errors(board_logger)
    assert len(logged) == 1 and logged[0].startswith(step + " on the worker pool of board-ADC failed, because of")
    assert reason in logged[0]
    assert peer.udp.received == [] and b.marrik.payload == bytearray(69)


def test_a_fill_that_fails_part_way_clears_its_builder(adc):
    b, peer = adc("v5")
    fills = [
        (b.marrik, lambda: b.raw_mode_reg(0, 1, 1000, 256)),
        (b.kivel, lambda: b.demodulation_mode_reg(0, 1, [(0, 100), (0, 10 ** 7)])),
        (b.tiberc, lambda: b.write_feedback([1, 2], [1, 2], [1, 2], [1], [1, 2])),
        (b.mix_table_generator, lambda: b.write_mixtable([[[1, 1]]], channel=8)),
    ]
    for builder, fill in fills:
        builder.setField(5, 0x5A)  # a field a script left behind
        with pytest.raises((AssertionError, ValueError, IndexError)):
            fill()
        assert builder.payload == bytearray(len(builder.payload)), type(builder).__name__
    assert peer.udp.received == []


# ---- the board's lock --------------------------------------------------------------------------

def test_pool_and_caller_never_send_at_once(adc):
    b, peer = adc("v5", channels=4)
    tap = b._sock = Tap(b._sock, hold=0.002)
    tables = {c: b._generate_mixtable([b.mixer_table(0.1 * (c + 1), 0.0, 200.0)]) for c in range(6)}
    peer.board.demod_registers = 6
    done = []
    import threading

    caller = threading.Thread(target=lambda: done.append(b.write_mixtable(tables[0], channel=7)))
    caller.start()
    got = b.demodulation_mode(tables, {0: 8}, 3, {0: [(0, 200)], 5: [(40, 120), (400, 0)]}, 1, timeout=3)
    caller.join(10)
    b.executor.shutdown(wait=True)  # the pool's writes may outlast the receive
    assert tap.overlaps == 0 and len(done[0]) == 24
    np.testing.assert_array_equal(got, peer.board.values["demod"].transpose(1, 2, 3, 4, 0))
    peer.settle(b)
    for c in list(range(6)) + [7]:
        expected = np.asarray(tables[0 if c == 7 else c][0], dtype=np.int8).tobytes()
        assert peer.board.mixer_slot(c, 0) == expected + bytes(24576 - len(expected))
    windows = {w["channel"]: w["records"][:2] for w in peer.board.records("windows")}
    assert windows == {0: [(0, 50, 0), (0, 0, 0)], 1: [(0, 50, 0), (0, 0, 0)], 2: [(0, 50, 0), (0, 0, 0)],
                       3: [(0, 50, 0), (0, 0, 0)], 4: [(0, 50, 0), (0, 0, 0)], 5: [(10, 30, 0), (100, 0, 0)]}
    registers = {r["channel"]: (r["M"], r["wid_count"], r["start_delay"]) for r in peer.board.records("demod_register")}
    assert registers == {0: (3, 1, 2), 1: (3, 1, 2), 2: (3, 1, 2), 3: (3, 1, 2), 4: (3, 1, 2), 5: (3, 1, 2)}
    # every window table went out right before its own register packet
    kinds = [k for k in peer.board.kinds() if k in ("windows", "demod_register")]
    assert kinds == ["windows", "demod_register"] * 6


# ---- result packets and replies that come twice or late -----------------------------------------

def _avg_whole(b):
    return b.avg_mode(0, 1, 1000, 1, timeout=2)


def _avg_apart(b):
    b.avg_mode_reg(0, 1, 1000, 1)
    return b.avg_mode_receive(1, 1000, 1, timeout=2)


def _raw_whole(b):
    return b.raw_mode(0, 1000, timeout=2)


def _demod_apart(b):
    b.demodulation_mode_reg(0, 3, [(0, 40)])
    return b.demodulation_mode_receive(3, 1, 20, 1, timeout=2)


@pytest.mark.parametrize("acquire,kind,last,type_len,expected", [
    (_avg_whole, "avg", 4, 1024, lambda values: values[:2560]),
    (_avg_apart, "avg", 4, 1024, lambda values: values[:2560]),
    (_raw_whole, "raw", 31, 1280, lambda values: values[:2560].T),
    (_demod_apart, "demod", 2, 84, lambda values: values.transpose(1, 2, 3, 4, 0)),
], ids=["avg", "avg-apart", "raw", "demod-apart"])
def test_a_result_packet_sent_twice_never_reaches_the_next_acquisition(adc, board_logger, acquire, kind, last,
                                                                       type_len, expected):
    board = AdcBoard("v3")
    b, peer = adc(board=board)
    board.delivery = Delivery(duplicate={last})  # the last result packet comes twice
    np.testing.assert_array_equal(acquire(b), expected(board.values[kind]))
    peer.udp.wait_sent()  # its copy waits in the host's socket
    board.delivery = Delivery()
    np.testing.assert_array_equal(acquire(b), expected(board.values[kind]))
    dropped = "Dropped 1 stale packets of type %d from board-ADC before the request" % type_len
    assert ("DEBUG", dropped) in board_logger.lines


def test_a_readback_reply_that_came_late_is_not_the_next_ones(adc, board_logger):
    b, peer = adc()
    peer.udp.script(None)  # the first request is not answered in time
    assert b.readback(timeout=0.1) is None
    peer.udp.send_late(b"\xee" * 72)
    peer.udp.script(b"\x11" * 72)
    assert b.readback(timeout=2) == b"\x11" * 72
    assert ("DEBUG", "Dropped 1 stale packets of type 72 from board-ADC before the request") in board_logger.lines
