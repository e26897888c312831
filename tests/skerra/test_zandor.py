import numpy as np
import pytest

from simfiles import END, NOP, TRIG, entry, fiber, idle, jump


class FakeSram:
    """What the linear compiler reads of an image: its base address and its address list."""

    BaseAddress = 64

    def __init__(self, waves=None):
        self.waves = {"wave1": [64, 127], "wave2": [128, 200]} if waves is None else waves

    def getSramAddressList(self):
        return {name: list(pair) for name, pair in self.waves.items()}


class RecordingLogger:
    def __init__(self):
        self.warnings = []

    def warning(self, text):
        self.warnings.append(text)

    def __repr__(self):
        return "<RecordingLogger>"


@pytest.fixture
def op():
    from src.skerra import common

    return common


@pytest.fixture
def zandor():
    from src.skerra.zandor import Zandor

    return Zandor(FakeSram(), logger=RecordingLogger(), unrelated_option=1)


def table_bytes(z):
    table = z.compile()
    return [bytes(table.view(i)) for i in range(table.length())]


def test_new_compiler(zandor):
    assert zandor.compile().length() == 0 and zandor.compile().counters == [0, 0, 0, 0]
    assert zandor._optAddress == 64 and zandor.compile() is zandor._optTable
    assert zandor._sramAddressList == {"wave1": [64, 127], "wave2": [128, 200]}


def test_entries_in_program_order(zandor, op):
    zandor.addOpt(op.OP_IDLE, 5)
    zandor.addOpt(op.OP_TRIG)
    assert zandor._optAddress == 66
    zandor.addWave("wave1")  # the next entry sits at the waveform's end address
    zandor.addOpt(op.OP_IDLE, 3)
    zandor.addOpt(op.OP_FIBER)
    zandor.addOpt(op.OP_FIBER, 1, 1048575)
    zandor.addOpt(op.OP_NOP)  # one address before the current one; the address stays
    zandor.addOpt(op.OP_JUMP, 64)  # names its own index as target
    zandor.addOpt(op.OP_END)
    zandor.addOpt(op.OP_END, 7, 8)  # arguments of END are ignored
    assert table_bytes(zandor) == [
        entry(idle(5), 64, 64), entry(TRIG, 65, 65), entry(idle(3), 127, 127), entry(fiber(0, 0), 128, 128),
        entry(fiber(1, 1048575), 129, 129), entry(NOP, 129, 129), entry(jump(6), 130, 64),
        entry(END, 131, 131), entry(END, 131, 131),
    ]
    assert zandor._optAddress == 131


def test_addwave_moves_the_address_either_way(zandor, op):
    zandor.addWave("wave2")
    zandor.addWave("wave1")
    assert zandor._optAddress == 127
    with pytest.raises(KeyError, match="wave3"):
        zandor.addWave("wave3")

    class Name(str):
        pass

    for name in (Name("wave1"), b"wave1", None):
        with pytest.raises(TypeError, match="wave_name"):
            zandor.addWave(name)
    assert zandor._optAddress == 127


@pytest.mark.parametrize("call,error", [
    (lambda z, op: z.addOpt(op.OP_IDLE), ValueError),  # a count of 0 is refused by the table
    (lambda z, op: z.addOpt(op.OP_IDLE, 1048575), ValueError),
    (lambda z, op: z.addOpt(op.OP_IDLE, True), TypeError),
    (lambda z, op: z.addOpt(op.OP_IDLE, 2.0), TypeError),
    (lambda z, op: z.addOpt(op.OP_IDLE, np.int64(2)), TypeError),
    (lambda z, op: z.addOpt(op.OP_IDLE, 1, 2), TypeError),
    (lambda z, op: z.addOpt(op.OP_FIBER, 2), ValueError),
    (lambda z, op: z.addOpt(op.OP_FIBER, 0, 1048576), ValueError),
    (lambda z, op: z.addOpt(op.OP_FIBER, 0, 1.0), TypeError),
    (lambda z, op: z.addOpt(op.OP_FIBER, 0, 1, 2), TypeError),
    (lambda z, op: z.addOpt(op.OP_NOP, 1), TypeError),
    (lambda z, op: z.addOpt(op.OP_TRIG, 1), TypeError),
    (lambda z, op: z.addOpt(op.OP_JUMP), TypeError),
    (lambda z, op: z.addOpt(op.OP_JUMP, 64, 65), TypeError),
    (lambda z, op: z.addOpt(op.OP_JUMP, -1), Exception),  # the to-address must fit the entry
    (lambda z, op: z.addOpt(op.OP_IDLE, n=2), TypeError),
])
def test_refused_operations_change_nothing(zandor, op, call, error):
    zandor.addOpt(op.OP_TRIG)
    with pytest.raises(error):
        call(zandor, op)
    assert zandor.compile().length() == 1 and zandor._optAddress == 65


def test_type_errors_name_the_argument(zandor, op):
    with pytest.raises(TypeError, match=r"\bn\b.*int.*bool"):
        zandor.addOpt(op.OP_IDLE, True)
    with pytest.raises(TypeError, match="value.*int.*float"):
        zandor.addOpt(op.OP_FIBER, 0, 1.0)


def test_jump_only_while_its_index_fits(zandor, op, board_config):
    for _ in range(255):
        zandor.addOpt(op.OP_TRIG)
    zandor.addOpt(op.OP_JUMP, 64)  # index 255
    with pytest.raises(AssertionError, match=r"jumpAddress仅支持\[0, 255\]"):
        zandor.addOpt(op.OP_JUMP, 64)
    assert zandor.compile().length() == 256


def test_unknown_opcode_is_reported_and_ignored(zandor, op, capsys):
    constants = {op.OP_IDLE, op.OP_END, op.OP_FIBER, op.OP_NOP, op.OP_TRIG, op.OP_JUMP}
    assert len(constants) == 6
    unknown = next(v for v in range(99, 200) if v not in constants)
    zandor.addOpt(unknown, 1, 2)
    assert capsys.readouterr().out == "<RecordingLogger>\n"
    assert zandor.logger.warnings == [f"Unknown optcode: {unknown}"]
    assert zandor.compile().length() == 0 and zandor._optAddress == 64


def test_init_and_compile(zandor, op):
    zandor.addOpt(op.OP_TRIG)
    first = zandor.compile()
    zandor.addOpt(op.OP_TRIG)  # compile hands out the table itself: later entries land in it
    assert first is zandor.compile() and first.length() == 2
    zandor._sram.waves["wave3"] = [300, 310]
    zandor.init()
    assert zandor.compile() is not first and zandor.compile().length() == 0 and first.length() == 2
    assert zandor._optAddress == 64
    with pytest.raises(KeyError):  # the address list was read once, at construction
        zandor.addWave("wave3")


@pytest.mark.parametrize("options,level", [({}, "INFO"), ({"log_level": "DEBUG"}, "DEBUG"),
                                           ({"logger": None, "log_level": None}, "INFO")])
def test_logger_from_the_factory(monkeypatch, options, level):
    import src.skerra.zandor as module

    calls = []
    made = RecordingLogger()

    def factory(**keywords):
        calls.append(keywords)
        return True, made

    monkeypatch.setattr(module, "getLogger", factory)
    z = module.Zandor(FakeSram(), **options)
    assert calls == [{"name": "Zandor", "log_level": level}] and z.logger is made


def test_program_replays_in_the_simulator(op, files, tmp_path):
    from src.skerra.simulator import END as END_EVENT, IDLE, JUMP, simulator
    from src.skerra.zandor import Zandor

    # An idle for a trigger delay, a waveform, a jump back to the waveform's start, an end.
    z = Zandor(FakeSram({"wave1": [64, 71]}), logger=RecordingLogger())
    z.addOpt(op.OP_IDLE, 2)
    z.addWave("wave1")
    z.addOpt(op.OP_JUMP, 64)
    z.addOpt(op.OP_END)
    description, table_file = files(b"".join(bytes([a, 0]) * 8 for a in range(64, 73)), [entry(END)])
    z.compile().writeSkerra(table_file)

    samples, events = simulator(description, table_file).run()
    assert [e[2] for e in events] == [IDLE, JUMP, END_EVENT]
    played = [v for i, (_, v) in enumerate(samples) if i % 8 == 0][64:]
    # idle at 64 (2 cycles -> 16 repeats), the wave's rest, 49 jumps back to 64, then on to the end
    assert played == [64] * 17 + list(range(65, 72)) + list(range(64, 72)) * 49 + list(range(64, 73))


def test_over_a_real_image(op):
    from src.skerra import Zandor  # the package re-exports it
    from src.sram.sram import Sram
    from src.wave.sevrin import Sevrin

    sram = Sram()
    sram.addWave(Sevrin(np.zeros(512), "wave1"), 1)
    z = Zandor(sram, logger=RecordingLogger())
    sram.addWave(Sevrin(np.zeros(64), "wave2"), 1)
    z.addWave("wave1")
    z.addOpt(op.OP_TRIG)
    assert table_bytes(z) == [entry(TRIG, 127, 127)] and z._optAddress == 128
    for start_over in (False, True):
        if start_over:
            z.init()
        with pytest.raises(KeyError):
            z.addWave("wave2")
