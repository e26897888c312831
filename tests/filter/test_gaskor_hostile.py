"""The filter design against script code: numpy functions that give arrays of the wrong size for a
result filled natively, and a step model override that answers with the wrong thing. Each case runs in
a child interpreter (tests/support/hostile.py); it passes when it ends in a Python exception or returns."""
from tests.support.hostile import run_table


def numpy_giving(name, result, call):
    """`call` on a Gaskor while numpy's function `name` gives `result()`."""
    def case(events):
        import numpy

        from src.filter.gaskor import Gaskor

        original = getattr(numpy, name)
        setattr(numpy, name, lambda *args, **kwargs: result())
        try:
            call(Gaskor())
        finally:
            setattr(numpy, name, original)
    return case


def one_value():
    import numpy

    return numpy.zeros(1)


# Past the C library's largest threshold for mapped allocations: an array this large is unmapped as
# soon as it is freed, so a write into it after that crashes.
LARGE = 4200000


def temporary_export(*args, **kwargs):
    import numpy

    return numpy.empty(LARGE).__dlpack__(*args, **kwargs)


class TemporaryExporter:
    """No array, but one in its export: each __dlpack__ exports an array made for that export alone,
    freed when the export is let go."""

    def __dlpack__(self, *args, **kwargs):
        return temporary_export(*args, **kwargs)

    def __dlpack_device__(self):
        return (1, 0)


def array_with_a_temporary_export():
    """A numpy array of the right size whose class exports another, temporary array."""
    import numpy

    exporting = type("Exporting", (numpy.ndarray,), {"__dlpack__": lambda self, *a, **k: temporary_export(*a, **k)})
    return numpy.empty(LARGE).view(exporting)


def filter_large_record(g):
    import numpy

    g.first_order_IIR_filter_hard_simulation(0.5, 0.2, 0.3, numpy.ones(LARGE))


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
     numpy_giving("empty_like", one_value, lambda g: g.func_exp(list(range(512)), 1.0, 1.0, 10.0))),
    ("Gaskor.first_order_IIR_filter_hard_simulation, numpy.empty_like gives one value",
     numpy_giving("empty_like", one_value, lambda g: g.first_order_IIR_filter_hard_simulation(0.5, 0.2, 0.3, RECORD))),
    ("Gaskor.fir_coe_cal, numpy.empty gives one value",
     numpy_giving("empty", one_value, lambda g: g.fir_coe_cal(RECORD[:74], 2.0, 40))),
    ("Gaskor.first_order_IIR_filter_hard_simulation, numpy.empty_like gives an object exporting a temporary array",
     numpy_giving("empty_like", TemporaryExporter, filter_large_record)),
    ("Gaskor.first_order_IIR_filter_hard_simulation, numpy.empty_like gives an array exporting a temporary array",
     numpy_giving("empty_like", array_with_a_temporary_export, filter_large_record)),
]
for _wrong, _answer in [("None", None), ("a text", "model"), ("a huge int", 2 ** 100), ("a short array", [1.0])]:
    CASES.append(("Gaskor.exp_fit, func_exp answers " + _wrong, model_answering(_answer)))


def test_hostile_cases():
    run_table(__file__)
