"""The ADC board and its parsers against script code that runs inside their calls: attributes replaced
from inside the call that reads them, a numpy.empty that gives the wrong array, and overrides that answer
with the wrong thing. Each case runs in a child interpreter (tests/support/hostile.py); it passes when it
ends in a Python exception or returns."""
import pytest

from tests.support.hostile import Reflecting, operating, replacing, run_table, witness
from tests.support.unconnected import Answering, Link, configure, on_link


def prennik(link=True):
    from src.adc.prennik import Prennik

    configure("ADC")
    board = Prennik("ADC")
    return on_link(board) if link else board


# ---- attributes replaced from inside the call that reads them ------------------------------------

def period_replaced_by_the_width(events):
    board = prennik()
    board.period = witness(4.0, "period", events)
    board.avg_mode_reg(0, 1, Reflecting(100.0, replacing(board, "period", lambda: 4.0), on=("__truediv__",)), 1)


def sampling_rate_replaced_by_the_trigger_count(events):
    board = prennik(link=False)  # the board's own transport: results are parsed as they come
    board.sampling_rate = witness(2.56, "sampling_rate", events)
    board.avg_mode_receive(operating(1, replacing(board, "sampling_rate", lambda: 2.56)), 10.0, 1, 0.01)


def parser_samplerate_replaced_by_the_trigger_count(kind):
    def case(events):
        from src.adc import muskel

        parser = getattr(muskel, kind)([bytes(1280 if kind == "RawData" else 1024)],
                                       samplerate=witness(4.0, "samplerate", events))
        parser.get_list(operating(1, replacing(parser, "_samplerate", lambda: 4.0)), 10.0, 1)
    return case


def field_start_replaced_by_the_index(events):
    from src.adc.muskel import BaseData

    packet = BaseData(witness(0, "start", events), 80, bytes(88))
    packet.get_filed(Reflecting(1, replacing(packet, "start", lambda: 0), on=("__radd__",)))


# ---- a numpy.empty that gives an array shorter than the result -----------------------------------

def short_numpy_empty(call):
    def case(events):
        import numpy

        original = numpy.empty
        numpy.empty = lambda *args, **kwargs: original(1)
        try:
            call()
        finally:
            numpy.empty = original
    return case


def avg_parse():
    from src.adc.muskel import AvgData

    AvgData([bytes(1024)] * 4).get_list(1, 1000.0, 1)


def mixer_table():
    prennik().mixer_table(0.1, 0.0, 1000, 2.0)


# ---- overrides that answer with the wrong thing --------------------------------------------------

def builder_answering(attribute, method, answer, call):
    def case(events):
        board = prennik()
        setattr(board, attribute, Answering(method, answer))
        call(board)
    return case


class Batches(Link):
    """A transport whose batch receive answers `answer`."""

    def __init__(self, answer):
        super().__init__()
        self.answer = answer

    def recv_batch_by_type(self, type_len, count, timeout=None):
        return self.answer


def batch_answering(answer, call):
    def case(events):
        call(on_link(prennik(), Batches(answer)))
    return case


OVERRIDES = [
    ("Prennik.avg_mode_reg", "marrik", "getPayload", lambda b: b.avg_mode_reg(0, 1, 100.0, 1)),
    ("Prennik.readback", "readback_generator", "readback", lambda b: b.readback(0.01)),
    ("Prennik.demodulation_mode_reg", "kivel", "getPayload", lambda b: b.demodulation_mode_reg(0, 1, [(0, 100)])),
    ("Prennik.write_feedback", "tiberc", "getPayload", lambda b: b.write_feedback([1], [1], [1], [1], [1])),
    ("Prennik.write_mixtable", "mix_table_generator", "getPayload", lambda b: b.write_mixtable([[1, 2]])),
    ("Prennik.avg_mode", "executor", "submit", lambda b: b.avg_mode(0, 1, 100.0, 1, timeout=0.01)),
]
BATCHES = [
    ("Prennik.raw_mode_receive", lambda b: b.raw_mode_receive(1, 100.0, 1, 0.01)),
    ("Prennik.demodulation_mode_receive", lambda b: b.demodulation_mode_receive(1, 1, timeout=0.01)),
]
WRONG = [("None", None), ("a text", "payload"), ("a huge int", 2 ** 100), ("a list", [1, 2, 3]),
         ("a triple", ([bytes(1280)], 1, 1))]

CASES = [
    ("Prennik.avg_mode_reg, period replaced by the width's __truediv__", period_replaced_by_the_width),
    ("Prennik.avg_mode_receive, sampling_rate replaced by the trigger count's __truediv__",
     sampling_rate_replaced_by_the_trigger_count),
    ("AvgData.get_list, _samplerate replaced by the trigger count's __truediv__",
     parser_samplerate_replaced_by_the_trigger_count("AvgData")),
    ("RawData.get_list, _samplerate replaced by the trigger count's __truediv__",
     parser_samplerate_replaced_by_the_trigger_count("RawData")),
    ("BaseData.get_filed, start replaced by the index's __radd__", field_start_replaced_by_the_index),
    ("AvgData.get_list, numpy.empty gives one value", short_numpy_empty(avg_parse)),
    ("Prennik.mixer_table, numpy.empty gives one value", short_numpy_empty(mixer_table)),
]
for _wrong, _answer in WRONG:
    for _call, _attribute, _method, _reach in OVERRIDES:
        CASES.append(("%s, %s.%s answers %s" % (_call, _attribute, _method, _wrong),
                      builder_answering(_attribute, _method, _answer, _reach)))
    for _call, _reach in BATCHES:
        CASES.append(("%s, the transport's batch is %s" % (_call, _wrong), batch_answering(_answer, _reach)))


def test_hostile_cases():
    run_table(__file__)


def test_sampling_rate_replaced_by_text_before_the_cut_is_refused(adc):
    """A text put in place of the rate after the packets were counted would repeat itself into the
    length of the cut ("1" * 10 is 1111111111 samples): refused, not cut."""
    board, _ = adc()
    width = operating(10, replacing(board, "sampling_rate", lambda: "1"))
    with pytest.raises(TypeError, match="samplerate must be a real number"):
        board.avg_mode_receive(1, width, 1, 0.05)
