"""The VADE boards, editors and operation table against script code that runs inside their calls:
attributes replaced from inside the call that reads them, a packet iterator asked again from inside its
own start, and overrides that answer with the wrong thing. Each case runs in a child interpreter
(tests/support/hostile.py); it passes when it ends in a Python exception or returns."""
from tests.support.hostile import Reflecting, operating, replacing, run_table, witness
from tests.support.unconnected import Answering, configure, on_link
from tests.support.vade import HOST


def eight(value):
    return [value] * 8


# ---- attributes replaced from inside the call that reads them ------------------------------------

def clock_replaced_by_the_delay(events):
    from src.vade.brassok import Brassok

    table = Brassok()
    table.clock = witness(40, "clock", events)
    table.insertDelay(Reflecting(400, replacing(table, "clock", lambda: 40), on=("__truediv__",)))


def record_replaced_by_the_channel(editor_class, setter, record, *args):
    def case(events):
        from src.vade import fennaro, fennix

        editor = getattr(fennix if editor_class == "Fennix" else fennaro, editor_class)()
        setattr(editor, record, witness(eight(0), record, events))
        channel = operating(1, replacing(editor, record, lambda: eight(0)))
        getattr(editor, setter)(channel, *args)
    return case


def packets_asked_again_from_inside(events):
    from src.vade.fennix import Fennix

    editor = Fennix()
    packets = editor.memroyContentIter()
    calls = []

    def content():
        calls.append(None)
        if len(calls) == 1:
            next(packets, None)
        return bytes(30)

    editor.getMemroyContent = content
    list(packets)


# ---- overrides that answer with the wrong thing --------------------------------------------------

def memory_content_answering(answer, start=1):
    def case(events):
        from src.vade.fennix import Fennix

        editor = Fennix()
        editor.getMemroyContent = lambda: answer
        editor.single_channel = start
        list(editor.memroyContentIter())
    return case


def board_editor_answering(board_class, method, answer, call):
    def case(events):
        from src.vade import dunbrel, grenlow

        configure(HOST)
        module = dunbrel if board_class == "Dunbrel" else grenlow
        board = on_link(getattr(module, board_class)(HOST))
        board._vade = Answering(method, answer, bytes(17))
        call(board)
    return case


def editor_attribute(editor_class, attribute, value, call):
    def case(events):
        from src.vade import fennaro, fennix

        editor = getattr(fennix if editor_class == "Fennix" else fennaro, editor_class)()
        setattr(editor, attribute, value)
        call(editor)
    return case


OVERRIDES = [
    ("Dunbrel", "compile", lambda b: b.play()),
    ("Dunbrel", "memroyContentIter", lambda b: b.memory()),
    ("Dunbrel", "getRegistryContent", lambda b: b.reg()),
    ("Dunbrel", "getResetContent", lambda b: b.readback(timeout=0.01)),
    ("Grenlow", "compile", lambda b: b.play()),
    ("Grenlow", "memroyContentIter", lambda b: b.memory()),
    ("Grenlow", "getRegistryContent", lambda b: b.readback()),
]
ATTRIBUTES = [
    ("channels_count", lambda e: e.setMode(1, 1)),
    ("opt_table", lambda e: e.compile()),
    ("calvent", lambda e: e.setMode(1, 1)),
    ("dynamic_time_lens", lambda e: e.compile()),
    ("outputs", lambda e: e.setOutput(1, True)),
]
WRONG = [("None", None), ("a text", "payload"), ("a huge int", 2 ** 100), ("a list", [1, 2, 3])]

CASES = [
    ("Brassok.insertDelay, clock replaced by the delay's __truediv__", clock_replaced_by_the_delay),
    ("Fennaro.setMode, modes replaced by the channel's __sub__",
     record_replaced_by_the_channel("Fennaro", "setMode", "modes", 1)),
    ("Fennaro.setBias, biases replaced by the channel's __sub__",
     record_replaced_by_the_channel("Fennaro", "setBias", "biases", 0.5)),
    ("Fennaro.setDynamicBias, dynamic_biases replaced by the channel's __sub__",
     record_replaced_by_the_channel("Fennaro", "setDynamicBias", "dynamic_biases", [0.5], [100])),
    ("Fennix.setOutput, outputs replaced by the channel's __sub__",
     record_replaced_by_the_channel("Fennix", "setOutput", "outputs", False)),
    ("Fennix.memroyContentIter, the packets asked again from inside their start", packets_asked_again_from_inside),
    ("Fennix.memroyContentIter, single_channel a float", memory_content_answering(bytes(30), 1.5)),
]
for _wrong, _answer in WRONG:
    CASES.append(("Fennix.memroyContentIter, getMemroyContent answers " + _wrong, memory_content_answering(_answer)))
    CASES.append(("Fennix.memroyContentIter, single_channel " + _wrong, memory_content_answering(bytes(30), _answer)))
    for _board, _method, _reach in OVERRIDES:
        CASES.append(("%s, _vade.%s answers %s" % (_board, _method, _wrong),
                      board_editor_answering(_board, _method, _answer, _reach)))
    for _editor in ("Fennix", "Fennaro"):
        for _attribute, _reach in ATTRIBUTES:
            CASES.append(("%s, %s %s" % (_editor, _attribute, _wrong), editor_attribute(_editor, _attribute, _answer, _reach)))


def test_hostile_cases():
    run_table(__file__)
