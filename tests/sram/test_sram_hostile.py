"""The description writer against script code: the lists and dicts of a waveform's record are the
script's own, and a finaliser that the collector runs while the description is written may change
them. Each case runs in a child interpreter (tests/support/hostile.py); it passes when it ends in a
Python exception or returns."""
import os
import sys
import tempfile

from tests.support.hostile import COLLECTS_IN_ALLOCATIONS, collecting, run_table


def image_recording(value):
    """An image of one waveform whose record (getInfo) carries `value` as its amplitude."""
    import numpy as np

    from src.sram import Sram
    from src.wave import Sevrin

    s = Sram()
    s.addWave(Sevrin(np.zeros(8), amplitude=1), 1)
    content = s.getSramContent()  # sampled with a number; the record carries the value
    s.wavelist[0].waver.amplitude = value
    s.getSramContent = lambda: content
    return s


def list_emptied_while_a_dict_in_it_is_written(events):
    # The writer takes the first dict's items (the marker's count rises then); the collection at its
    # next allocation, for the nested dict, empties the list, which alone held that first dict.
    marker = float("1.25")
    record = [{"a": marker, "b": {"c": 1}}, {"d": 2}, 3]
    s = image_recording(record)
    start = sys.getrefcount(marker)
    with tempfile.TemporaryDirectory() as directory:
        with collecting(record.clear, when=lambda: sys.getrefcount(marker) > start,
                        must_act=COLLECTS_IN_ALLOCATIONS):
            s.writeSram(os.path.join(directory, "image.json"))


CASES = [
    ("writeSram, a finaliser empties a list of the record while a dict in it is written",
     list_emptied_while_a_dict_in_it_is_written),
]


def test_hostile_cases():
    run_table(__file__)
