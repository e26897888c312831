"""The filter design against script code: numpy functions that give arrays of the wrong size for a
result filled natively, and a step model override that answers with the wrong thing. Each case runs in
a child interpreter (tests/support/hostile.py); it passes when it ends in a Python exception or returns."""
from tests.support.hostile import run_table


def numpy_giving_one_value(name, call):
    def case(events):
        import numpy

        from src.filter.gaskor import Gaskor

        original = getattr(numpy, name)
        setattr(numpy, name, lambda *args, **kwargs: numpy.zeros(1))
        try:
            call(Gaskor())
        finally:
            setattr(numpy, name, original)
    return case


def model_answering(answer):
    def case(events):
        import numpy

        from src.filter.gaskor import Gaskor

        class Model(Gaskor):
            def func_exp(self, x, A, B, tao):
                return answer

        times = numpy.arange(200.0)
        Model().exp_fit(1 - numpy.exp(-times / 20), times, 0, 200)
    return case


RECORD = [0.0] + [1.0] * 511

CASES = [
    ("Gaskor.func_exp, numpy.empty_like gives one value",
     numpy_giving_one_value("empty_like", lambda g: g.func_exp(list(range(512)), 1.0, 1.0, 10.0))),
    ("Gaskor.first_order_IIR_filter_hard_simulation, numpy.empty_like gives one value",
     numpy_giving_one_value("empty_like", lambda g: g.first_order_IIR_filter_hard_simulation(0.5, 0.2, 0.3, RECORD))),
    ("Gaskor.fir_coe_cal, numpy.empty gives one value",
     numpy_giving_one_value("empty", lambda g: g.fir_coe_cal(RECORD[:74], 2.0, 40))),
]
for _wrong, _answer in [("None", None), ("a text", "model"), ("a huge int", 2 ** 100), ("a short array", [1.0])]:
    CASES.append(("Gaskor.exp_fit, func_exp answers " + _wrong, model_answering(_answer)))


def test_hostile_cases():
    run_table(__file__)
