"""The AWG board and its builders against script code that runs inside their calls: attributes replaced
from inside the call that reads them, and overrides that answer with the wrong thing. Each case runs in
a child interpreter (tests/support/hostile.py); it passes when it ends in a Python exception or returns."""
from tests.support.hostile import Reflecting, replacing, run_table, witness
from tests.support.unconnected import Answering, Link, configure, on_link


def tessik():
    from src.awg.tessik import Tessik

    configure("AWG-T")
    return on_link(Tessik("AWG-T"))


# ---- attributes replaced from inside the call that reads them ------------------------------------

def dds_srate_replaced_by_a_frequency(events):
    from src.awg.dds import Dds

    dds = Dds(witness(6.08e9, "srate", events))
    frequency = Reflecting(1e8, replacing(dds, "srate", lambda: 6.08e9), on=("__truediv__",))
    dds.set_params([0], [frequency], [0], True)


def reg_with_baselength_replaced_by_itself(events):
    board = tessik()
    board.baselength = Reflecting(8, replacing(board, "baselength", lambda: 8), on=("__rfloordiv__",))
    board.reg(0)


def reg_with_first_wave_replaced_by_itself(events):
    board = tessik()
    board._firstwave_index = Reflecting(0, replacing(board, "_firstwave_index", lambda: 0), on=("__rsub__",))
    board.reg(0)


# ---- overrides that answer with the wrong thing --------------------------------------------------

class ClosingLink(Link):
    """Answers one receive with `reply`, then closes the board it serves at the next."""

    def __init__(self, board, reply):
        super().__init__(reply=reply)
        self.board, self.received = board, 0

    def recv_by_type(self, type_len, timeout=None):
        self.received += 1
        if self.received > 1:
            self.board.close()
        return self.reply


def builder_answering(attribute, method, answer, call, reply=None):
    def case(events):
        board = tessik()
        board._sock = ClosingLink(board, reply)
        setattr(board, attribute, Answering(method, answer))
        call(board)
    return case


def three_bytes_answering(answer):
    def case(events):
        import src.awg.tessik as module

        board, original = tessik(), module.uto3bLE
        module.uto3bLE = lambda address: answer
        try:
            board.reg(0)
        finally:
            module.uto3bLE = original
    return case


# (label, builder attribute, its method, the call that reaches it, the reply the board receives)
OVERRIDES = [
    ("Tessik.reg", "registry", "getPayload", lambda b: b.reg(0), None),
    ("Tessik.readback", "parameter", "readback", lambda b: b.readback(0, 0.01), None),
    ("Tessik.idelay", "registry", "parseReadBack", lambda b: b.idelay(1, timeout=0.01), bytes(72)),
    ("Tessik.quillet", "pulse_width", "quillet", lambda b: b.quillet(0), None),
    ("Tessik.quillet", "pulse_width", "phasePulse", lambda b: b.quillet(1, timeout=0.01), bytes(113)),
    ("Tessik.dds_load", "dds", "getPayload", lambda b: b.dds_load(0, [0], [1e6], [0]), None),
    ("Tessik.fir_filter_coe_load", "drovik", "getPayload", lambda b: b.fir_filter_coe_load(0, [0.5]), None),
    ("Tessik.iir_filter_coe_load", "pavrik", "getPayload", lambda b: b.iir_filter_coe_load(0, 1, 0.5, 0.5, 0.5),
     None),
    ("Tessik.recv_overflow", "registry", "parseOverFlow", lambda b: b.recv_overflow(), bytes(50)),
]
WRONG = [("None", None), ("a text", "payload"), ("a huge int", 2 ** 100), ("a list", [1, 2, 3])]

CASES = [
    ("Dds.set_params, srate replaced by a frequency's __truediv__", dds_srate_replaced_by_a_frequency),
    ("Tessik.reg, baselength replaced by its own __rfloordiv__", reg_with_baselength_replaced_by_itself),
    ("Tessik.reg, _firstwave_index replaced by its own __rsub__", reg_with_first_wave_replaced_by_itself),
]
for _wrong, _answer in WRONG:
    CASES.append(("Tessik.reg, uto3bLE answers " + _wrong, three_bytes_answering(_answer)))
    for _call, _attribute, _method, _reach, _reply in OVERRIDES:
        CASES.append(("%s, %s.%s answers %s" % (_call, _attribute, _method, _wrong),
                      builder_answering(_attribute, _method, _answer, _reach, _reply)))


def test_hostile_cases():
    run_table(__file__)
