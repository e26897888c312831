import pytest

from simfiles import END, NOP, TRIG, cycle, entry, fiber, idle, jump, rows

ROW64 = [1, 2, 3, 4, 5, 6, 7, 8]
ROW65 = [-1, -2, -3, -4, -5, -6, -7, -8]
DATA = rows(ROW64, ROW65)
NOP_END = [entry(NOP, 64, 64), entry(END, 65, 0)]


def ticks(t0, *row_values):
    """The samples of consecutive addresses starting at time t0."""
    out = []
    for i, row in enumerate(row_values):
        out += [(t0 + 4.0 * i + 0.5 * k, v) for k, v in enumerate(row)]
    return out


def addresses(samples):
    """Replayed rows, as the distinct tag values of a data file where row a holds the value a."""
    return [v for i, (_, v) in enumerate(samples) if i % 8 == 0]


TAGGED = rows(*([a] * 8 for a in range(64, 200)))  # row a holds a in every sample


def test_nop_then_end(make_sim):
    sim = make_sim(DATA, NOP_END)
    samples, events = sim.run()
    assert samples == ticks(0.0, ROW64, ROW65)
    assert all(type(t) is float and type(v) is int for t, v in samples)
    assert events == [(8.0, "End", 3)]
    assert (sim.timer, sim.sramPointer, sim.jumpEntry) == (8.0, 2, 2)
    again, events = sim.run()  # the clock runs on
    assert again == ticks(8.0, ROW64, ROW65) and events == [(16.0, "End", 3)]


def test_start_delay_and_passes(make_sim):
    sim = make_sim(DATA, NOP_END, startDelay=10, numCycle=2)
    samples, events = sim.run()
    assert events == [(0.0, "Delay 10 cycles", 0), (18.0, "End", 3), (18.0, "Delay 10 cycles", 0), (36.0, "End", 3)]
    assert samples == ticks(10.0, ROW64, ROW65) + ticks(28.0, ROW64, ROW65)
    sim = make_sim(DATA, NOP_END, startDelay=0.5)
    samples, events = sim.run()
    assert events[0] == (0.0, "Delay 0.5 cycles", 0) and samples[0] == (0.5, 1)


def test_nothing_to_do(make_sim):
    sim = make_sim(DATA, NOP_END, numCycle=0)
    assert sim.run() == ([], [])
    assert (sim.timer, sim.sramPointer, sim.jumpEntry) == (0.0, 0, 0)
    for mode in (2, 0.5, "1"):
        sim.mode = mode
        with pytest.raises(ValueError, match="暂不支持的模式"):
            sim.run()
    sim.reg(mode=3, numCycle=1.0)
    with pytest.raises(TypeError):
        sim.run()
    assert (sim.timer, sim.sramPointer, sim.jumpEntry) == (0.0, 0, 0)


def test_pointer_rules(make_sim):
    # The walk plays from the pointer up to each from-address; an entry below the pointer plays
    # nothing, and addresses beyond the data replay as zeros (still 4 ns each).
    table = [entry(TRIG, 65, 64), entry(TRIG, 60, 70), entry(END, 72, 0)]
    sim = make_sim(DATA, table)
    samples, events = sim.run()
    assert addresses(samples) == [0] * 64 + [1, -1] + [0] * 2
    assert events == [(264.0, "TRIG", 5), (264.0, "TRIG", 5), (272.0, "End", 3)]
    assert sim.timer == 272.0


def test_idle(make_sim):
    sim = make_sim(TAGGED, [entry(NOP, 69, 69), entry(idle(5), 70, 70), entry(END, 71, 71)])
    samples, events = sim.run()
    # the idle's own address once on the way, then 8 x 5 repetitions of it, then 71
    assert addresses(samples) == [69] + [70] + [70] * 40 + [71]
    assert events == [(8.0, "IDLE 40 cycles", 1), (172.0, "End", 3)]
    assert samples[8] == (4.0, 70) and samples[-1] == (171.5, 71)


def test_fibers_and_triggers(make_sim):
    table = [entry(fiber(0, 7), 64, 64), entry(fiber(1, 1048575), 65, 65), entry(TRIG, 66, 66), entry(END, 67, 0)]
    samples, events = make_sim(TAGGED, table).run()
    assert addresses(samples)[64:] == [64, 65, 66, 67]
    assert events == [(260.0, "Fiber0: 7", 2), (264.0, "Fiber1: 1048575", 2), (268.0, "TRIG", 5), (272.0, "End", 3)]


@pytest.mark.parametrize("limit,passes", [(0, 1), (1, 1), (3, 3)])
def test_loop_on_each_counter(make_sim, limit, passes):
    for counter in range(4):
        counters = [0, 0, 0, 0]
        counters[counter] = limit
        table = [entry(NOP, 64, 64), entry(TRIG, 72, 72), entry(cycle(1, counter), 73, 70), entry(END, 74, 0)]
        sim = make_sim(TAGGED, table, counters=counters)
        samples, events = sim.run()
        # every jump back replays from the loop's to-address 70; the exit goes on at from-address + 1
        assert addresses(samples) == [64] + list(range(65, 74)) + [70, 71, 72, 73] * (passes - 1) + [74]
        assert [e[1] for e in events] == ["TRIG"] * passes + ["End"]
        assert sim.counters == [0, 0, 0, 0]


def test_nested_loops_use_their_own_counters(make_sim):
    table = [entry(NOP, 64, 64), entry(TRIG, 65, 65), entry(cycle(1, 0), 66, 66),
             entry(cycle(1, 1), 67, 67), entry(END, 68, 0)]
    samples, events = make_sim(TAGGED, table, counters=(2, 3, 0, 0)).run()
    assert [e[1] for e in events].count("TRIG") == 6


def test_endless_jump_is_cut_after_50_arrivals(make_sim):
    table = [entry(NOP, 64, 64), entry(jump(1), 65, 66), entry(TRIG, 66, 66), entry(END, 67, 0)]
    sim = make_sim(TAGGED, table)
    samples, events = sim.run()
    assert addresses(samples) == [64, 65, 66, 67]  # later arrivals lie below the pointer: no samples
    jump_text = "JUMP：检测到[Jump Entry:1]处有死循环JUMP指令，循环50次跳出"
    assert [e[1:] for e in events] == [(jump_text, 4), ("TRIG", 5), ("End", 3)]
    # the guard counts again from 0 on the next call
    assert [e[1] for e in sim.run()[1]] == [jump_text, "TRIG", "End"]


def test_backward_jump_loop_body_runs_50_times(make_sim):
    table = [entry(NOP, 64, 64), entry(TRIG, 65, 65), entry(jump(1), 66, 64), entry(END, 67, 0)]
    events = make_sim(TAGGED, table).run()[1]
    assert [e[1] for e in events].count("TRIG") == 50
    assert events[-2][2] == 4


def test_forward_jump(make_sim):
    table = [entry(NOP, 64, 64), entry(jump(3), 65, 80), entry(TRIG, 66, 66), entry(END, 81, 0)]
    samples, events = make_sim(TAGGED, table).run()
    assert addresses(samples) == [64, 65, 80, 81] and [e[1] for e in events] == ["End"]


def test_jump_beyond_entry_255_on_2047_tables(make_sim, board_config):
    board_config.configure(max_jt_index=2047)
    table = [entry(NOP, 64, 64), entry(jump(300), 65, 65)] + [entry(TRIG, 66, 66)] * 298 + [entry(END, 90, 0)]
    samples, events = make_sim(TAGGED, table).run()
    assert [e[1] for e in events] == ["End"]  # entry 300, not entry 44


def test_walk_errors_keep_state(make_sim):
    sim = make_sim(TAGGED, [entry(NOP, 64, 64), entry(jump(5), 65, 70), entry(END)])
    with pytest.raises(IndexError):
        sim.run()
    assert (sim.timer, sim.sramPointer, sim.jumpEntry) == (8.0, 70, 5)
    sim = make_sim(TAGGED, [entry(NOP, 64, 64), entry(cycle(2, 1), 65, 66), entry(cycle(0, 4), 66, 67), entry(END)],
                   counters=(0, 2, 0, 0))
    with pytest.raises(IndexError):
        sim.run()
    assert sim.counters == [0, 1, 0, 0]


def test_loop_that_never_ends_is_refused(make_sim):
    # Two loops sharing counter 0: the inner one resets it on every exit, so the outer never finishes.
    table = [entry(NOP, 64, 64), entry(cycle(0, 0), 65, 65), entry(cycle(0, 0), 66, 66), entry(END, 67, 0)]
    sim = make_sim(TAGGED, table, counters=(3, 0, 0, 0))
    with pytest.raises(RuntimeError, match="never ends"):
        sim.run()


def test_get_ticks(make_sim):
    sim = make_sim(DATA, NOP_END)
    sim.timer = 2.0
    assert sim._getTicks(64, 66) == ticks(2.0, ROW64, ROW65, [0] * 8)
    assert sim.timer == 14.0
    assert sim._getTicks(66, 64) == [] and sim.timer == 14.0


# ---- runaway tables: bounded output, Ctrl-C ------------------------------------------------------

# Eight backward jumps to entry 0, then END: every outer jump re-runs the 50 arrivals of the inner
# ones, about 50^8 steps of one address each.
NESTED_JUMPS = [entry(jump(0))] * 8 + [entry(END)]


@pytest.fixture
def limit(monkeypatch):
    """set(n): the replay limit of the module for this test."""
    from src.skerra import simulator as module

    def set_limit(n):
        monkeypatch.setattr(module, "REPLAY_LIMIT", n)

    return set_limit


@pytest.mark.parametrize("table, counters, parameters", [
    (NESTED_JUMPS, (0, 0, 0, 0), {}),
    ([entry(NOP, 64, 64), entry(idle(2**19), 64, 64), entry(END, 65, 0)], (0, 0, 0, 0), {}),  # one long idle
    ([entry(TRIG, 64, 64), entry(END, 65, 0)], (0, 0, 0, 0), {"numCycle": 2**62}),  # many passes
    # a loop that plays nothing: only the entries walked grow
    ([entry(NOP, 64, 64), entry(cycle(1, 0), 60, 60), entry(END, 65, 0)], (2**32 - 1, 0, 0, 0), {}),
])
def test_a_replay_past_the_limit_is_refused_before_it_grows(make_sim, limit, table, counters, parameters):
    limit(100_000)
    sim = make_sim(TAGGED, table, counters=counters, **parameters)
    with pytest.raises(RuntimeError, match=r"past 100000 samples, events or entries walked .*REPLAY_LIMIT"):
        sim.run()
    with pytest.raises(RuntimeError, match="REPLAY_LIMIT"):
        sim.preview()


def test_the_limit_is_a_setting_of_the_module(make_sim, limit):
    from src.skerra import simulator as module

    assert module.REPLAY_LIMIT == 10_000_000
    table = [entry(NOP, 64, 64), entry(idle(1), 64, 64), entry(END, 65, 0)]
    samples = len(make_sim(TAGGED, table).run()[0])
    limit(samples)
    assert len(make_sim(TAGGED, table).run()[0]) == samples
    limit(samples - 1)
    with pytest.raises(RuntimeError, match=f"past {samples - 1} samples"):
        make_sim(TAGGED, table).run()
    sim = make_sim(TAGGED, NOP_END)
    with pytest.raises(RuntimeError, match="REPLAY_LIMIT"):
        sim._getTicks(0, 2**62)  # ticks asked for directly keep to the same bound
    assert sim.timer == 0.0
    for wrong, error in (("10", TypeError), (1.5, TypeError), (True, TypeError), (-1, ValueError)):
        limit(wrong)
        with pytest.raises(error, match="REPLAY_LIMIT"):
            sim.run()


def test_ctrl_c_ends_a_long_replay_and_leaves_the_simulator_usable(make_sim, limit):
    from tests.interrupting import assert_interrupted

    limit(2**62)
    sim = make_sim(TAGGED, NESTED_JUMPS)
    assert_interrupted(sim.run)
    assert (sim.timer, sim.sramPointer, sim.jumpEntry) == (0.0, 0, 0)
    sim.numCycle = 0
    assert sim.run() == ([], [])


def test_ctrl_c_ends_the_making_of_a_long_sample_list(make_sim, limit):
    from tests.interrupting import assert_interrupted

    limit(2**62)
    # one idle of 2^22 addresses: a quick walk, then 2^25 samples to make into pairs
    sim = make_sim(TAGGED, [entry(NOP, 64, 64), entry(idle(2**19), 64, 64), entry(END, 65, 0)])
    assert_interrupted(sim.run)
    assert sim.timer == 0.0


def test_a_signal_handler_that_loads_other_samples_during_the_sample_list(make_sim, tmp_path):
    """The replay makes its samples of the table it started with; the next replay reads the new one."""
    from simfiles import rows as data_rows
    from tests.interrupting import handler_at_look, looks_in

    table = [entry(NOP, 64, 64), entry(END, 70, 0)]
    expected = make_sim(TAGGED, table).run()
    negated = tmp_path / "negated.sram"
    negated.write_bytes(data_rows(*([-a] * 8 for a in range(64, 200))))
    sim = make_sim(TAGGED, table)
    # The looks of run(): the walk's, then one per replayed address, then one per event.
    last_address = looks_in(make_sim(TAGGED, table).run) - len(expected[1])
    with handler_at_look(last_address - 2, lambda: sim._loadSramTable(str(negated))):
        assert sim.run() == expected
    assert addresses(sim.run()[0]) == [-a for a in addresses(expected[0])]


def test_a_table_whose_length_sets_another_table_on_the_simulator(make_sim):
    """The replay reads the table it was given, held, whatever the table's own length() does."""
    sim = make_sim(DATA, NOP_END)

    class Replacing:  # a script's table; the simulator alone holds it
        def __init__(self, table):
            self.table = table

        def length(self):
            sim.skerra = self.table
            return self.table.length()

        def view(self, index):
            return self.table.view(index)

    sim.skerra = Replacing(sim.skerra)
    samples, events = sim.run()
    assert samples == ticks(0.0, ROW64, ROW65) and events == [(8.0, "End", 3)]
