"""The ADC facade's acquisition operations and mixer-table list, end to end against a fake ADC board
("v5", whose result packets carry 16 frequency slots of 8 channels)."""
import collections

import numpy as np
import pytest


def test_raw_mode_takes_one_trigger_and_ignores_options(corvell):
    c, peer = corvell()
    got = c.raw_mode(100, 1000, channel=2, trig_count=5, n=3, timeout=0.1)
    np.testing.assert_array_equal(got, peer.board.values["raw"][:2560].T)
    register = peer.board.records("raw_register")[0]
    assert (register["channel"], register["start_delay"], register["width"]) == (2, 25, 250)
    assert (register["trig_count"], register["n"]) == (1, 1)


def test_avg_mode_adds_every_trigger(corvell):
    c, peer = corvell()
    got = c.avg_mode(0, 200, 1000)
    np.testing.assert_array_equal(got, peer.board.values["avg"][:2560])
    register = peer.board.records("avg_register")[0]
    assert (register["channel"], register["trig_count"], register["n"]) == (0, 200, 200)


@pytest.mark.parametrize("kind", ["raw", "avg"])
def test_configure_and_receive_forms(corvell, kind):
    c, peer = corvell()
    assert getattr(c, kind + "_mode_reg")(8, 1, 1000, 1, 4, unused=1) is None
    got = getattr(c, kind + "_mode_receive")(1, 1000, 1)
    sent = peer.board.values[kind]
    np.testing.assert_array_equal(got, sent[:2560].T if kind == "raw" else sent[:2560])
    register = peer.board.records(kind + "_register")[0]
    assert (register["channel"], register["start_delay"]) == (4, 2)


def test_demodulation_forms_apart(corvell):
    c, peer = corvell()
    peer.board.demod_registers = 1
    assert c.demodulation_mode_reg(0, 30, [(0, 100), (200, 0), (300, 40)]) is None
    got = c.demodulation_mode_receive(30, 2, unused=1)
    np.testing.assert_array_equal(got, peer.board.values["demod"].transpose(1, 2, 3, 4, 0))
    register = peer.board.records("demod_register")[0]
    assert (register["channel"], register["M"], register["wid_count"], register["feedback"],
            register["readout_delay"]) == (0, 30, 2, 0, 0)
    assert peer.board.records("windows")[0]["records"][:3] == [(0, 25, 0), (50, 0, 0), (75, 10, 0)]


def test_synchronous_demodulation_takes_lists_per_channel(corvell):
    c, peer = corvell()
    parameters = {0: [[0.1, 0.0, 100, 2.56]], 1: [[0.2, 0.5, 60, 9.9], [0.3, 0.0, 40, 2.56]]}
    # one valid window on every channel: the fake board answers whichever register comes last
    got = c.demodulation_mode(parameters, [10, 20], 12, [[(0, 100)], [(0, 60), (100, 0)]], 1, feedback=3)
    np.testing.assert_array_equal(got, peer.board.values["demod"].transpose(1, 2, 3, 4, 0))
    c.handle.executor.shutdown(wait=True)
    peer.settle(c.handle)
    registers = {r["channel"]: (r["start_delay"], r["wid_count"], r["feedback"])
                 for r in peer.board.records("demod_register")}
    assert registers == {0: (3, 1, 3), 1: (5, 1, 3), 2: (3, 1, 3), 3: (3, 1, 3), 4: (3, 1, 3), 5: (3, 1, 3)}
    h = c.handle
    assert peer.board.mixer_slot(1, 0)[:2 * 153] == np.asarray(h.mixer_table(0.2, 0.5, 60, 2.56), np.int8).T.tobytes()
    assert peer.board.mixer_slot(5, 0) == peer.board.mixer_slot(0, 0)


def test_table_writes(corvell):
    c, peer = corvell()
    tables = c.generat_mix_table_list({1: [[0.1, 0.0, 100, 2.56]]})[1]
    assert c.write_mixtable(tables, 1) is None
    assert c.write_feedback([1], [2], [3], [4], [5], channel=2) is None
    c.write_feedback([], [], [], [], [], True)           # any channel reaches the board
    peer.settle(c.handle)
    assert sorted(peer.board.mix_packets) == [(1, 0)]
    feedback = peer.board.records("feedback")
    assert feedback[0]["prefix"] == b"\x02\x00" and feedback[0]["records"][0] == (1, 2, 3, 4, 5)
    assert feedback[1]["prefix"] == b"\x01\x00"


@pytest.mark.parametrize("call", [
    lambda c: c.avg_mode(0, 500, 1000, True),
    lambda c: c.raw_mode(0, 1000, 0.0),
    lambda c: c.raw_mode(0, 1000, 0, 5),
    lambda c: c.raw_mode_reg(0, 1, 1000, 1, 1.0),
    lambda c: c.avg_mode_reg(0, 1, 1000, 1, None),
    lambda c: c.write_mixtable([], np.int64(1)),
    lambda c: c.write_feedback([1], (2,), [3], [4], [5]),
    lambda c: c.demodulation_mode_reg(0, 1, [], channel=False),
    lambda c: c.demodulation_mode_receive(1, 1, 16.0),
    lambda c: c.demodulation_mode([[0.1, 0, 100, 2.56]], {0: 0}, 1, {0: []}, 1),
    lambda c: c.demodulation_mode({0: [[0.1, 0, 100, 2.56]]}, (0,), 1, {0: []}, 1),
    lambda c: c.generat_mix_table_list(collections.OrderedDict()),
    lambda c: c.raw_mode_receive(1, 1000),
])
def test_argument_checks_send_nothing(corvell, call):
    c, peer = corvell()
    with pytest.raises(TypeError):
        call(c)
    assert peer.udp.received == []


def test_mixer_table_list(corvell):
    c, peer = corvell()
    h = c.handle
    assert c.generat_mix_table_list({}) == {}
    got = c.generat_mix_table_list({3: [[0.1, 0.5, 100, 2.56], [0.2, 0.0, 40, 1.0]], 0: []}, ignored=1)
    assert list(got) == [3, 0] and got[0] == []
    assert got[3] == h._generate_mixtable([h.mixer_table(0.1, 0.5, 100, 2.56), h.mixer_table(0.2, 0.0, 40, 2.56)])
    with pytest.raises(ValueError):
        c.generat_mix_table_list({0: [[0.1, 0.0, 100]]})
    with pytest.raises(ValueError):        # a table of no point
        c.generat_mix_table_list({0: [[0.1, 0.0, 0.1, 2.56]]})
    assert peer.udp.received == []
