"""Demodulation, mixer tables and the feedback table of the ADC board, over UDP on loopback against a
fake ADC board."""
import math

import numpy as np
import pytest

from src.adc.prennik import Prennik
from tests.peers.adc_board import AdcBoard, Delivery


# ---- demodulation ------------------------------------------------------------------------------

def test_configure_step_packets(adc):
    b, peer = adc("v5")
    peer.board.acquire = False
    windows = [(0, 100), (6, 0), (401, 40)] + [(1000 + 10 * k, 8) for k in range(60)]
    b.demodulation_mode_reg(9, 70000, windows, feedback=1, channel=3, feedback_id=2, readout_delay=4)
    b.demodulation_mode_reg(0, 1, [], channel=0, test_feedback=7)
    b.demodulation_mode_reg(0, 1, [], channel=1, test_feedback=7, test_cnt=5)
    peer.settle(b)
    assert peer.board.kinds() == ["windows", "demod_register"] * 3
    table, register = peer.board.records("windows")[0], peer.board.records("demod_register")[0]
    assert table["channel"] == 3 and table["records"][:3] == [(0, 25, 0), (2, 0, 0), (101, 10, 0)]
    assert table["records"][49] == ((1000 + 10 * 46) // 4, 2, 0) and table["records"][50:] == [(0, 0, 0)] * 50
    assert (register["mode"], register["start_delay"], register["M"], register["wid_count"]) == (5, 3, 70000, 62)
    assert (register["readout_delay"], register["feedback"], register["feedback_id"]) == (4, 1, 2)
    empty, test = peer.board.records("demod_register")[1:]
    assert peer.board.records("windows")[1]["bytes"] == bytes(800) and empty["wid_count"] == 0
    assert (empty["mode"], empty["test_feedback"]) == (5, 0)
    assert (test["mode"], test["test_feedback"], test["test_cnt"]) == (1, 7, 5)


def test_legacy_layout_sends_no_window_table(adc):
    b, peer = adc(windowsnumber=3)
    peer.board.acquire = False
    b.demodulation_mode_reg(8, 300, [(5, 100), (8, 4), (12, 0), (16, 4)], feedback=6, feedback_id=0x010203,
                            test_cnt=9, readout_delay=9)
    peer.settle(b)
    assert peer.board.kinds() == ["demod_register"]
    sent = peer.board.records("demod_register")[0]["bytes"]
    assert sent[:3] == bytes([5, 0, 2]) and sent[8:10] == (300).to_bytes(2, "big")
    assert sent[10:28] == bytes.fromhex("00000002 0019 00000002 0001 00000003 0000".replace(" ", ""))
    assert sent[28:32] == bytes([6, 3, 2, 1]) and sent[32:] == bytes(37)


@pytest.mark.parametrize("version,channel,error", [("v5", 8, AssertionError), ("v5", -1, AssertionError),
                                                   ("v3", True, TypeError), ("v3", 0, ValueError)])
def test_configure_step_refusals_send_nothing(adc, version, channel, error):
    b, peer = adc(version)
    settings = [(0, 100), 5] if error is ValueError else [(0, 100)]
    with pytest.raises(error) as info:
        b.demodulation_mode_reg(0, 1, settings, channel=channel)
    if error is AssertionError:
        assert str(info.value) == f"channel {channel} is not a channel of board {b.host} (channels 0 to 7)"
    assert peer.udp.received == []


def test_other_generations_accept_any_channel_and_send_none(adc):
    b, peer = adc("v3")
    b.demodulation_mode_reg(0, 1, [(0, 100)], channel=300)
    peer.settle(b)
    assert [r["channel"] for r in peer.board.records("demod_register")] == [None]


@pytest.mark.parametrize("version,layout", [("v5", {}), ("v3", {"freq_cnt": 20, "channel_cnt": 1})])
@pytest.mark.parametrize("triggers", [1, 40])
def test_receive_returns_what_the_board_encoded(adc, version, layout, triggers):
    board = AdcBoard(version)
    board.delivery = Delivery(shuffle=True)
    b, peer = adc(version, board=board)
    b.demodulation_mode_reg(0, triggers, [(0, 40), (50, 0), (60, 40)])
    got = b.demodulation_mode_receive(triggers, 2, timeout=2, **layout)
    slots, channels = (16, 8) if version == "v5" else (20, 1)
    assert got.shape == (2, slots, channels, 2, triggers)
    # triggers in arrival order, each trigger's results whole
    order = [int(np.frombuffer(p, ">i2", count=1, offset=2 if version == "v5" else 0)[0]) for p in board.delivered["demod"]]
    sent = board.values["demod"]
    by_first = {int(sent[m].ravel()[0]): sent[m] for m in range(triggers)}
    np.testing.assert_array_equal(got, np.stack([by_first[v] for v in order]).transpose(1, 2, 3, 4, 0))


def test_receive_edges(adc, caplog):
    b, peer = adc()
    assert b.demodulation_mode_receive(0, 2, 20, 1, timeout=0.1).shape == (2, 20, 1, 2, 0)
    peer.board.delivery = Delivery(drop={2})
    b.demodulation_mode_reg(0, 3, [(0, 40)])
    with pytest.raises(ValueError):
        b.demodulation_mode_receive(3, 1, 20, 1, timeout=0.3)
    assert "3 pkts should be captured, but only 2 captured" in caplog.text
    peer.board.delivery = Delivery()
    b.demodulation_mode_reg(0, 2, [(0, 40)])
    with pytest.raises(ValueError):  # the packets hold 20 pairs of one channel, not 16 slots of 8
        b.demodulation_mode_receive(2, 1, timeout=1)
    for bad in ({"freq_cnt": 16.0}, {"channel_cnt": True}):
        with pytest.raises(TypeError):
            b.demodulation_mode_receive(1, 1, timeout=0.1, **bad)


def test_synchronous_demodulation_programs_every_channel(adc):
    b, peer = adc("v5")
    peer.board.demod_registers = 3
    tables = {1: b._generate_mixtable([b.mixer_table(0.2, 0.0, 100.0), b.mixer_table(0.3, 1.0, 50.0)]),
              0: b._generate_mixtable([b.mixer_table(0.1, 0.0, 100.0)])}
    # one valid window on every channel: the board answers whichever register packet comes last, once
    # the pool has programmed every channel (a wait that normally ends well before its time-out)
    got = b.demodulation_mode(tables, {2: 40, 0: 8}, 4, {0: [(0, 100)], 1: [(0, 100), (120, 0)]}, 1, channel_cnt=3,
                              timeout=30)
    np.testing.assert_array_equal(got, peer.board.values["demod"].transpose(1, 2, 3, 4, 0))
    b.executor.shutdown(wait=True)
    peer.settle(b)
    windows = {r["channel"]: r["records"][:2] for r in peer.board.records("windows")}
    assert windows == {0: [(0, 25, 0), (0, 0, 0)], 1: [(0, 25, 0), (30, 0, 0)], 2: [(0, 25, 0), (0, 0, 0)]}
    delays = {r["channel"]: (r["start_delay"], r["wid_count"]) for r in peer.board.records("demod_register")}
    assert delays == {0: (2, 1), 1: (10, 1), 2: (10, 1)}
    assert sorted(peer.board.mix_packets) == [(0, 0), (1, 0), (1, 1), (2, 0), (2, 1)]  # channel 2 takes the first entry
    assert peer.board.mixer_slot(2, 0) == peer.board.mixer_slot(1, 0)


def test_synchronous_demodulation_refusals(adc):
    b, peer = adc()
    with pytest.raises(TypeError, match="start_delays"):
        b.demodulation_mode({0: []}, [8], 1, {0: []}, 1)
    with pytest.raises(TypeError, match="dmo_settings"):
        b.demodulation_mode({0: []}, {0: 8}, 1, None, 1)
    with pytest.raises(IndexError):
        b.demodulation_mode({}, {0: 8}, 1, {0: []}, 1)
    assert b.demodulation_mode({}, {}, 0, {}, 2, channel_cnt=0, freq_cnt=20).shape == (2, 20, 8, 2, 0)
    # A window or frequency count that is no number would repeat into a string of the packet length.
    with pytest.raises(TypeError, match="wid must be a real number"):
        b.demodulation_mode({}, {}, 0, {}, "x", channel_cnt=0, freq_cnt=2**30)
    with pytest.raises(TypeError, match="freq_cnt must be a real number"):
        b.demodulation_mode({}, {}, 0, {}, 2**30, channel_cnt=0, freq_cnt="x")
    assert peer.udp.received == []


def test_window_counts(adc):
    b, _ = adc()
    assert b._wid_count([(0, 1), (1, 0), (2, 0.0), (3, 2.5)]) == 2
    assert b._total_pkts_count_to_receive(7, [(0, 1), (1, 3)]) == 14
    with pytest.raises(ValueError):
        b._wid_count([(0, 1, 2)])


# ---- mixer tables ------------------------------------------------------------------------------

@pytest.mark.parametrize("args,points,i_head,q_head", [
    ((0.0, 0.0, 100.0, 2.56), 256, [127] * 3, [0] * 3),
    ((0.1, 0.0, 10.0, 2.56), 25, [127, 123, 112], [0, -30, -59]),
    ((0.0, math.pi / 2, 10.0, 2.56), 25, [0] * 3, [-127] * 3),
    ((), 2560, None, None),
])
def test_mixer_table(adc, args, points, i_head, q_head):
    b, _ = adc()
    i, q = b.mixer_table(*args)
    assert len(i) == len(q) == points and np.abs(i).max() <= 127 and np.abs(q).max() <= 127
    if i_head is not None:
        assert list(i[:3]) == i_head and list(q[:3]) == q_head
        assert (set(i) == {i_head[0]}) == (args[0] == 0.0)
    else:  # the board's defaults: 6.5 GHz, 0 rad, 1000 ns, 2.56 GS/s
        k = np.arange(points)
        angle = 2 * np.pi * 6.5 * k / 2.56
        np.testing.assert_allclose(i, np.trunc(127 * np.cos(angle)), atol=1)
        np.testing.assert_allclose(q, np.trunc(-127 * np.sin(angle)), atol=1)


def test_mixer_table_errors(adc):
    b, _ = adc()
    with pytest.raises(ValueError):
        b.mixer_table(window_len=0.1)
    with pytest.raises(ValueError):
        b.mixer_table(window_len=-5)
    with pytest.raises(ZeroDivisionError):
        b.mixer_table(sampling_rate=0)
    # no table of meaningless codes for a frequency or phase that is no finite number
    for args in ((math.nan, 0.0), (0.1, math.inf), (1e306, 0.0)):
        with pytest.raises(ValueError, match="finite"):
            b.mixer_table(*args)


def test_slot_layout():
    assert Prennik._generate_mixtable([]) == []
    assert Prennik._generate_mixtable([([1, 2, 3], [4, 5, 6, 7])]) == [[[[1, 4], [2, 5], [3, 6]]]]
    with pytest.raises(TypeError):
        Prennik._generate_mixtable(({1: 2},))
    with pytest.raises(IndexError):
        Prennik._generate_mixtable([([1, 2], [3])])


@pytest.mark.parametrize("version,number", [("v5", b"\x60\x47"), ("v3", b"\x00\x47")])
def test_write_mixtable_numbers_and_pads(adc, version, number):
    b, peer = adc(version)
    long_slot = [[k % 100, -(k % 100)] for k in range(12289)]
    short = b._generate_mixtable([b.mixer_table()])[0]
    sent = b.write_mixtable([short, [[1, -1]], long_slot], channel=3)
    assert len(sent) == 72 and all(len(p) == 1026 for p in sent)
    assert sent[2 * 24 + 7][:2] == number
    assert all(p[2:] == bytes(1024) for p in sent[5:24]) and all(p[2:] != bytes(1024) for p in sent[:5])
    assert sent[24][2:4] == b"\x01\xff" and sent[25][2:] == bytes(1024)
    assert b"".join(p[2:] for p in sent[48:]) == np.asarray(long_slot, dtype=np.int8).tobytes()[:24576]
    assert b.write_mixtable([]) == []
    peer.settle(b)
    channel = 3 if version == "v5" else None
    assert peer.board.mixer_slot(channel, 0)[:5120] == np.asarray(short, dtype=np.int8).tobytes()


@pytest.mark.parametrize("version,mix_table,channel,error", [
    ("v5", [[[1, 1]]], 8, ValueError),             # the packet number would pass 16 bits
    ("v3", [[[1, 1]]], -1, ValueError),            # would land on channel 7
    ("v3", [[[1, 1]], [[128, 0]]], 0, ValueError),  # would wrap to -128
    ("v3", [[[1, 1]], [[0, -129]]], 0, ValueError),
    ("v3", [[[1, 1]]], True, TypeError),
    ("v3", [[[1, 1]]], None, TypeError),
])
def test_write_mixtable_refusals_send_nothing(adc, version, mix_table, channel, error):
    b, peer = adc(version)
    with pytest.raises(error):
        b.write_mixtable(mix_table, channel)
    assert peer.udp.received == [] and b.mix_table_generator.payload == bytearray(1026)


# ---- feedback table ----------------------------------------------------------------------------

@pytest.mark.parametrize("version", ["v3", "v5"])
def test_feedback_tables(adc, board_logger, version):
    b, peer = adc(version)
    assert b.write_feedback([], [], [], [], []) is None
    b.write_feedback([1], [2], [3], [4], [5], 2)
    full = list(range(-10, 10))
    b.write_feedback(full, full, full, full, full, channel=7)
    b.write_feedback([1, 2], [1, 2], [1, 2, 3, 4, 5], [1, 2], [1, 2], 0)
    first, second, third, fourth = peer.udp.wait_received(4)
    assert first == bytes(322)
    assert second == bytes.fromhex("0200" "00000001" "00000002" "0003" "0004" "00000005") + bytes(304)
    assert third[:2] == b"\x07\x00" and peer.board.records("feedback")[2]["records"][0] == (-10, -10, -10, -10, -10)
    assert fourth[2 + 32:] == bytes(288)
    assert ("INFO", "Send feedback option to ADC") in board_logger.lines


@pytest.mark.parametrize("lists,channel,error,message", [
    ([[0] * 20, [0] * 20, [0] * 21, [0] * 21, [0]], 0, ValueError, "cos 数量需要<=20"),
    ([[0], [0], [0], [0] * 21, [0] * 22], 0, ValueError, "sin 数量需要<=20"),
    ([[0] * 21, [0], [0], [0], [0]], 0, ValueError, "center_i 数量需要<=20"),
    ([[0], [0], [0], [0], [0]], 8, AssertionError, r"^channel 8 is not a channel of board \w+ \(channels 0 to 7\)$"),
    ([[0], [0], [0], [0], [0]], -1, AssertionError, r"^channel -1 is not a channel of board \w+"),
    ([[0], [0], [0], [0], [0]], 1.5, TypeError, None),
    ([[0, 1], [0], [0, 1], [0, 1], [0, 1]], 0, IndexError, None),
])
def test_feedback_refusals_send_nothing(adc, lists, channel, error, message):
    b, peer = adc()
    with pytest.raises(error, match=message):
        b.write_feedback(*lists, channel=channel)
    b.write_feedback([9], [9], [9], [9], [9])
    assert peer.udp.wait_received(1)[0][18:] == bytes(304)  # nothing of the refused table went out
