"""The editor of current VADE boards: records, registry packet, compilation, memory packets."""
import functools
import gc
import random
import weakref

import pytest

import vade_reference as reference
from src.vade import fennaro, fennix
from src.vade.brassok import DELAY, FINAL, NOP, OUTPUT
from src.vade.fennix import Fennix, biasEncode
from vade_reference import stream


@pytest.fixture
def editor(log):
    return Fennix(logger=log[0])


def registry(ch=0, mode=0, bias=0, triggers=0):
    return bytes([ch, mode]) + (bias & 0xFFFFFF).to_bytes(3, "little") + triggers.to_bytes(3, "little") + bytes(9)


@pytest.mark.parametrize("volts,code", [
    (5, 524287), (-5, -524288), (0, 0), (1, 104857), (-1, -104858), (2.5, 262144), (0.1, 10486), (10, 1048575),
    (True, 104857),
])
def test_bias_encode(volts, code):
    assert biasEncode(volts) == code and type(biasEncode(volts)) is int


@pytest.mark.parametrize("bad,error", [("1", TypeError), (None, TypeError), (float("nan"), ValueError)])
def test_bias_encode_refuses_non_numbers(bad, error):
    with pytest.raises(error):
        biasEncode(bad)


# ---- channelCheck as a script's own decorator ----

@pytest.mark.parametrize("module", [fennix, fennaro])
def test_channel_check_on_script_methods(module, log):
    logger, messages = log

    class Rack:
        channels_count = 4

        def __init__(self):
            self.logger = logger
            self.calls = []

        @module.channelCheck
        def put(self, ch, value=0):
            """Put a value on a channel."""
            self.calls.append((ch, value))
            return ch * 10

    rack = Rack()
    assert Rack.put.__name__ == "put" and Rack.put.__doc__ == "Put a value on a channel."
    assert Rack.put.__qualname__.endswith("Rack.put") and Rack.put.__wrapped__.__name__ == "put"
    assert rack.put(2, value=3) == 20 and Rack.put(rack, 4) == 40
    assert rack.put(5) is None and rack.put(0, value=1) is None
    assert rack.calls == [(2, 3), (4, 0)]
    assert messages == ["[put]: 通道值参数值[5]超出范围[1,4]，跳过过本次设置",
                        "[put]: 通道值参数值[0]超出范围[1,4]，跳过过本次设置"]
    with pytest.raises(IndexError):
        rack.put(ch=2)  # the channel is read from the positional arguments only

    @module.channelCheck
    def free(owner, ch):
        return "ran"

    assert free.__name__ == "free" and free(rack, 1) == "ran" and free(rack, 9) is None

    # a callable without a name of its own runs for a channel in range
    nameless = module.channelCheck(functools.partial(lambda owner, ch, scale: ch * scale, scale=3))
    assert nameless(rack, 2) == 6


class _Marker:
    """Sits in a reference cycle through an object under test; freed only if the cycle is."""


def _through_editor_table(m):
    m.editor = Fennix(logger=m.logger)
    m.editor.opt_table.marker = m


def _through_hw10_records(m):
    m.editor = fennaro.Fennaro(logger=m.logger)
    m.editor.modes.append(m)


def _through_packet_iterator(m):
    editor = Fennix(logger=m.logger)
    editor.marker = m
    m.packets = editor.memroyContentIter()


def _through_table_list(m):
    m.table = fennix.Brassok()
    m.table.opt_table.append(m)


def _through_decorated_class(m):
    class Rack:
        channels_count = 8

        @fennix.channelCheck
        def put(self, ch):
            return super().__init__  # the method's __class__ cell refers back to the class

    Rack.marker = m
    m.cls = Rack


@pytest.mark.parametrize("build", [_through_editor_table, _through_hw10_records, _through_packet_iterator,
                                   _through_table_list, _through_decorated_class])
def test_reference_cycles_are_collected(build, log):
    marker = _Marker()
    marker.logger = log[0]
    build(marker)
    ref = weakref.ref(marker)
    del marker
    gc.collect()
    assert ref() is None


# ---- setters and the registry packet ----

@pytest.mark.parametrize("calls,packet", [
    ([("setBias", 3, 1.0)], registry(3, 2, 104857)),
    ([("setBias", 4, -5)], registry(4, 2, -524288)),
    ([("setMode", 4, 1)], registry(4, 1)),
    ([("setOutput", 2, False)], registry(2, 0)),
    ([("setOutput", 2, True)], registry()),
    ([("setDynamicBias", 2, [1.0, -1.0], [100, 200])], registry(2, 1)),
    ([("setDynamicBias", 2, [1.0], [100], 300)], registry(2, 1, 0, 300)),
    # fields of earlier setters stay until the packet is read
    ([("setDynamicBias", 1, [1.0], [100], 300), ("setBias", 3, 1.0)], registry(3, 2, 104857, 300)),
])
def test_registry_packet(editor, calls, packet):
    for name, *args in calls:
        getattr(editor, name)(*args)
    assert editor.getRegistryContent() == packet
    assert editor.getRegistryContent() == bytes(17)


def test_records(editor):
    assert (editor.channels_count, editor.single_channel) == (8, 1)
    assert editor.modes == [0] * 8 and editor.outputs == [True] * 8 and editor.biases == [0] * 8
    assert editor.dynamic_biases == [None] * 8 and editor.dynamic_time_lens == [None] * 8
    editor.setBias(3, 1.0)
    editor.setOutput(2, False)
    lens = (100, 200)
    editor.setDynamicBias(5, [1.0, -1.0], lens)
    assert editor.modes == [0, 0, 2, 0, 1, 0, 0, 0] and editor.biases[2] == 104857
    assert editor.outputs[1] is False
    assert editor.dynamic_biases[4] == [104857, -104858] and editor.dynamic_time_lens[4] is lens
    assert editor.single_channel == 5
    editor.setOutput(2, True)
    assert editor.outputs[1] is True and editor.modes[1] == 0  # the mode is not restored
    editor.reset()
    assert editor.modes == [0] * 8 and editor.dynamic_time_lens == [None] * 8 and editor.single_channel == 5


@pytest.mark.parametrize("call,args", [("setBias", (9, 1.0)), ("setBias", (0, 1.0)), ("setMode", (9, 1)),
                                       ("setDynamicBias", (12, [1.0], [40])), ("setOutput", (-1, False))])
def test_channel_out_of_range_is_skipped(editor, log, call, args):
    assert getattr(editor, call)(*args) is None
    assert log[1] == [f"[{call}]: 通道值参数值[{args[0]}]超出范围[1,8]，跳过过本次设置"]
    assert editor.modes == [0] * 8 and editor.single_channel == 1 and editor.dynamic_biases == [None] * 8
    assert editor.getRegistryContent() == bytes(17)


@pytest.mark.parametrize("call", [lambda e: e.setBias(ch=3, bias=1.0), lambda e: e.setMode()])
def test_channel_as_keyword_fails_before_the_setter(editor, call):
    with pytest.raises(IndexError, match="by position"):
        call(editor)
    assert editor.modes == [0] * 8 and editor.getRegistryContent() == bytes(17)


def test_logger_from_option_or_factory(monkeypatch, log):
    logger = log[0]
    logger.setLevel("ERROR")
    assert Fennix(logger=logger, log_level="DEBUG").logger is logger and logger.level == 10
    asked = []

    def factory(**keywords):
        asked.append(keywords)
        return False, logger

    monkeypatch.setattr(fennix, "getLogger", factory)
    assert Fennix().logger is logger and logger.level == 20
    assert {"name": "Fennix"} in asked


# ---- compilation ----

def compiled(editor):
    assert editor.compile() is True
    return editor.getMemroyContent()


def test_one_channel(editor):
    editor.setDynamicBias(2, [1.0, -1.0], [100, 200])
    assert editor.getRegistryContent() == registry(2, 1)
    assert editor.makeTimeTable() == {0: {2: 104857}, 100: {2: -104858}, 300: {}}
    assert editor.dynamic_time_lens == [None] * 8  # the table was built from the records, then they reset
    editor.setDynamicBias(2, [1.0, -1.0], [100, 200])
    body = stream((NOP, 0), (2, 104857), (OUTPUT, 2), (DELAY, 2), (2, -104858), (OUTPUT, 2), (DELAY, 5), (FINAL, 0))
    assert compiled(editor) == body
    assert list(editor.memroyContentIter()) == [b"\x02" + body + bytes(768 - len(body))]


def test_two_channels_mask_only_the_channels_that_step(editor):
    a1, a2, c = biasEncode(1.0), biasEncode(2.0), biasEncode(-3.0)
    editor.setDynamicBias(1, [1.0, 2.0], [100, 100])
    editor.setDynamicBias(3, [-3.0], [150])
    assert compiled(editor) == stream((NOP, 0), (1, a1), (3, c), (OUTPUT, 5), (DELAY, 2), (1, a2), (OUTPUT, 1),
                                      (DELAY, 2), (FINAL, 0))
    assert next(editor.memroyContentIter())[0] == 3


def test_three_channels_with_float_and_zero_length_steps(editor):
    editor.setDynamicBias(2, [1.0, 2.0, 3.0], [80, 0, 120])
    editor.setDynamicBias(5, [-1.0, 0.5], [40.0, 400])
    editor.setDynamicBias(8, [4.0, 4.5], [200])  # extra levels are ignored
    table = editor.makeTimeTable()
    assert table == {0: {2: 104857, 5: -104858, 8: 419430}, 80: {2: 314572}, 40.0: {5: 52429}, 440.0: {}}
    assert [type(k) for k in table] == [int, int, float, float]
    assert list(table[0]) == [2, 5, 8]


def test_three_channel_stream(editor):
    editor.setDynamicBias(2, [1.0, 2.0, 3.0], [80, 0, 120])
    editor.setDynamicBias(5, [-1.0, 0.5], [40.0, 400])
    editor.setDynamicBias(8, [4.0], [200])
    assert compiled(editor) == stream(
        (NOP, 0), (2, 104857), (5, -104858), (8, 419430), (OUTPUT, 0b10010010),
        (DELAY, 1), (5, 52429), (OUTPUT, 0b10000),
        (DELAY, 1), (2, 314572), (OUTPUT, 0b10),
        (DELAY, 9), (FINAL, 0))


@pytest.mark.parametrize("lengths,table", [
    ([100, 0, 50], {0: {4: 1}, 100: {4: 3}, 150: {}}),
    ([100, 0], {0: {4: 1}, 100: {}}),  # a zero-length last step on the longest channel vanishes
    ([0], {0: {}}),
])
def test_zero_length_steps(editor, lengths, table):
    editor.setDynamicBias(4, [1e-5, 1.5e-5, 3e-5], lengths)
    assert editor.dynamic_biases[3] == [1, 2, 3]
    assert editor.makeTimeTable() == table


def test_long_wait_splits(editor):
    editor.setDynamicBias(1, [1.0, 0], [100_000_000, 40])
    assert compiled(editor) == stream((NOP, 0), (1, 104857), (OUTPUT, 1), (DELAY, 0xFFFFF), (DELAY, 0xFFFFF),
                                      (DELAY, 402_850), (1, 0), (OUTPUT, 1), (DELAY, 1), (FINAL, 0))


def test_compile_consumes_records(editor):
    assert editor.compile() is False and editor.getMemroyContent() == b""
    assert list(editor.memroyContentIter()) == []
    editor.setDynamicBias(6, [1.0], [40])
    editor.setBias(2, 1.0)
    assert editor.compile() is True
    assert editor.modes == [0] * 8 and editor.biases == [0] * 8 and editor.dynamic_time_lens == [None] * 8
    assert editor.single_channel == 6
    assert editor.compile() is False and editor.opt_table.opt_table == []


def test_only_empty_sequence_compiles_to_nothing(editor):
    editor.setDynamicBias(3, [], [])
    assert editor.getRegistryContent() == registry(3, 1)
    assert editor.compile() is False and list(editor.memroyContentIter()) == []


@pytest.mark.parametrize("instructions,sizes", [(256, [768]), (257, [768, 3]), (0, [])])
def test_memory_packets(editor, instructions, sizes):
    editor.single_channel = 7
    for i in range(instructions):
        editor.opt_table.insertOpt(1, i)
    packets = list(editor.memroyContentIter())
    data = editor.getMemroyContent()
    assert [len(p) for p in packets] == [769] * len(sizes)
    for k, (packet, size) in enumerate(zip(packets, sizes)):
        assert packet[0] == 7
        assert packet[1:1 + size] == data[768 * k:768 * k + size] and packet[1 + size:] == bytes(768 - size)


def test_memory_packets_are_taken_on_first_request(editor):
    packets = editor.memroyContentIter()
    editor.setDynamicBias(4, [1.0], [40])
    editor.compile()
    first = next(packets)
    editor.single_channel = 1
    editor.opt_table.reset()
    assert first[0] == 4 and first[1:4] == stream((NOP, 0)) and list(packets) == []
    editor.opt_table.insertFinal()
    editor.single_channel = 300
    with pytest.raises(OverflowError):
        next(editor.memroyContentIter())


@pytest.mark.parametrize("seed", range(8))
def test_matches_reference_model(seed, log):
    rng = random.Random(seed)
    editor = Fennix(logger=log[0])
    choices = [0, 40, 60, 100, 120.5, 1000, 120, None]
    if seed % 2:
        choices += [-40, -100.5]  # steps back in time: the table is sorted, not merged
    sequences = {}
    for ch in rng.sample(range(1, 9), rng.randint(1, 8)):
        steps = rng.randint(0, 30)
        lengths = [rng.choice(choices) or rng.randint(0, 5000) for _ in range(steps)]
        volts = [rng.uniform(-5, 5) for _ in range(steps + rng.randint(0, 2))]
        editor.setDynamicBias(ch, volts, lengths)
        sequences[ch] = ([reference.bias_code(v) for v in volts], lengths)
    def ordered(table):  # keys in insertion order with their types, entries in channel order
        return [(key, type(key), list(entry.items())) for key, entry in table.items()]

    assert ordered(editor.makeTimeTable()) == ordered(reference.time_table(sequences))
    for ch, (codes, lengths) in sequences.items():
        editor.dynamic_biases[ch - 1], editor.dynamic_time_lens[ch - 1] = codes, lengths
    expected = reference.compile_stream(sequences)
    assert editor.compile() is bool(expected)
    assert editor.getMemroyContent() == expected


# ---- refused calls change nothing ----

@pytest.mark.parametrize("call,args,error", [
    ("setDynamicBias", (2, [1.0], [100, 200]), IndexError),  # fewer levels than step lengths
    ("setDynamicBias", (2, [1.0, "x"], [100, 200]), TypeError),
    ("setDynamicBias", (2, [6.0], [100]), ValueError),  # does not fit the 20-bit field
    ("setDynamicBias", (2, [1.0], [float("inf")]), ValueError),
    ("setDynamicBias", (2, [1.0], ["100"]), TypeError),
    ("setDynamicBias", (2, [1.0], [1e20]), ValueError),  # far beyond any wait the table can hold
    ("setDynamicBias", (2, [1.0], [100], 2**24), ValueError),  # trigger count beyond its field
    ("setBias", (2, "x"), TypeError),
    ("setBias", (2, 6.0), ValueError),
    ("setBias", (2, -5.0001), ValueError),
    ("setMode", (2, 256), AssertionError),
    ("setMode", (2, True), TypeError),
    # a text the registry cannot read as a number: the error names the modes there are
    ("setMode", (2, "fast"), (ValueError, "mode 'fast' of channel 2 is not a mode; the modes are 0 (disabled), "
                                          "1 (trigger mode) and 2 (continuous mode)")),
])
def test_refused_setter_changes_nothing(editor, call, args, error):
    error, text = error if isinstance(error, tuple) else (error, "")
    editor.setDynamicBias(1, [1.0], [40], 7)  # an earlier setter's fields, still unread
    before = (list(editor.modes), list(editor.biases), list(editor.dynamic_biases), editor.single_channel)
    with pytest.raises(error) as info:
        getattr(editor, call)(*args)
    assert text in str(info.value)
    assert (editor.modes, editor.biases, editor.dynamic_biases, editor.single_channel) == before
    assert editor.getRegistryContent() == registry(1, 1, 0, 7)
    assert editor.compile() is True  # later compiles are not poisoned
    assert editor.getMemroyContent() == stream((NOP, 0), (1, 104857), (OUTPUT, 1), (DELAY, 1), (FINAL, 0))


def test_full_scale_levels_are_accepted(editor):
    editor.setBias(1, 5.0)
    editor.setDynamicBias(2, [-5.0, 5.0], [40, 40])
    assert editor.biases[0] == 524287 and editor.dynamic_biases[1] == [-524288, 524287]
    assert biasEncode(6) == 629145  # the encoding itself has no range check


@pytest.mark.parametrize("editor_class", [Fennix, fennaro.Fennaro])
@pytest.mark.parametrize("ch", [1, 3])
def test_running_time_bound_names_the_refused_channel(editor_class, ch, log):
    editor = editor_class(logger=log[0])
    with pytest.raises(ValueError, match=f"^channel {ch}: step lengths add up beyond 2\\^48 ns"):
        editor.setDynamicBias(ch, [1.0, 1.0], [2**47, 2**47 + 1])


@pytest.mark.parametrize("editor_class", [Fennix, fennaro.Fennaro])
def test_ctrl_c_ends_a_long_compile_and_keeps_the_records(editor_class):
    from src.vade.brassok import Brassok
    from tests.interrupting import assert_interrupted

    editor = editor_class()
    editor.opt_table = Brassok(1e9)  # a 1-ns clock: each 2^42-ns step waits in 4 million DELAYs
    editor.setDynamicBias(1, [1.0, -1.0] * 3, [2**42] * 6)
    assert_interrupted(editor.compile)
    assert editor.dynamic_time_lens[0] == [2**42] * 6  # nothing consumed: the compile can run again
    editor.setDynamicBias(1, [1.0, -1.0], [100, 200])
    assert editor.compile() is True and editor.opt_table.opt_table[-1] == (FINAL, 0)


@pytest.mark.parametrize("editor_class", [Fennix, fennaro.Fennaro])
def test_a_number_that_empties_its_list_while_it_is_read_ends_the_read(editor_class, log):
    class Emptying:  # a step length or bias code that clears the list it sits in when converted
        def __init__(self, items):
            self.items = items

        def __float__(self):
            self.items.clear()
            return 100.0

        def __index__(self):
            self.items.clear()
            return 7

    editor = editor_class(logger=log[0])
    lengths = [0, 0, 0]
    lengths[0] = Emptying(lengths)
    editor.setDynamicBias(1, [1.0, 1.0, 1.0], lengths)  # the read ends with the list: one step
    assert lengths == [] and editor.compile() is False

    editor.setDynamicBias(2, [1.0, -1.0, 1.0], [100, 100, 100])
    codes = editor.dynamic_biases[1]
    codes[0] = Emptying(codes)
    with pytest.raises(IndexError, match="channel 2: 1 levels for 3 step lengths"):
        editor.compile()


@pytest.mark.parametrize("editor_class", [Fennix, fennaro.Fennaro])
def test_a_signal_handler_that_sets_another_table_during_a_compile(editor_class, log):
    """The compile goes on into the table it reset, which only the compile holds by then."""
    from src.vade.brassok import Brassok
    from tests.interrupting import handler_at_look

    editor = editor_class(logger=log[0])
    editor.setDynamicBias(1, [1.0, -1.0, 0.5], [100, 200, 300])
    replacement = Brassok()
    with handler_at_look(2, lambda: setattr(editor, "opt_table", replacement)):
        assert editor.compile() is True
    assert editor.opt_table is replacement and replacement.opt_table == [] and editor.getMemroyContent() == b""


@pytest.mark.parametrize("editor_class, first, later, write", [
    (Fennix, "setChannel", "setMode", lambda editor: editor.setMode(1, 2)),
    (Fennix, "setTriggerTimes", "setChannel", lambda editor: editor.setDynamicBias(1, [1.0], [100], 5)),
    (fennaro.Fennaro, "setField", "setMode", lambda editor: editor.reg()),
    (fennaro.Fennaro, "setField", "setDoubleBytes", lambda editor: editor.reg_without_compile()),
])
def test_a_registry_write_that_fails_after_its_builder_was_replaced(editor_class, first, later, write, log):
    """The write holds the builder whose payload it guards, and puts that payload back when a later
    step fails (here on the builder that a script's setter put in its place)."""
    editor = editor_class(logger=log[0])
    base = type(editor.calvent)

    def refuse(self, *args):
        raise TypeError("refused")

    def replace(self, *args):
        editor.calvent = type("Refusing", (base,), {later: refuse})()  # drops the builder the write began with

    editor.calvent = type("Replacing", (base,), {first: replace})()
    with pytest.raises(TypeError, match="refused"):
        write(editor)
    assert type(editor.calvent).__name__ == "Refusing"
