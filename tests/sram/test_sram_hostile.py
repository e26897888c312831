"""The SRAM image under script code that replaces its attributes, or empties the lists it walks,
from inside the calls that read them (a finaliser the collector runs among them); and fragments whose
getContent answers wrongly."""
import os
import sys
import tempfile

import numpy as np
import pytest

from tests.support.hostile import (
    COLLECTS_IN_ALLOCATIONS, Reflecting, SequenceLike, collecting, replacing, run_table, witness, witnessed)


def image(*names):
    """An image holding an eight-sample array waveform per name."""
    from src.sram.sram import Sram
    from src.wave.sevrin import Sevrin

    s = Sram()
    for name in names:
        s.addWave(Sevrin(np.linspace(-1, 1, 8), name=name), 1, appendBlank=False)
    return s


def content_with_fragments_replaced(events):
    s = image("a", "b")
    fragments = list(s.wavelist)
    s.wavelist = witnessed(SequenceLike(fragments, replacing(s, "wavelist", list)), "wavelist", events)
    s.getSramContent()


def markers_with_clock_replaced(events):
    s = image("a")
    s.set_marker_setttings({0: {"sram_address": 64, "marker": 1}})
    s.clock = witness(4e-9, "clock", events)
    s.samplerate = Reflecting(2e9, replacing(s, "clock", lambda: 4e-9), on=("__mul__",))
    s.getSramContent()


def fragment_content_emptying_the_list(events):
    s = image("a", "b")
    s.wavelist[0].getContent = lambda: (s.wavelist.clear(), (b"\x01\x00" * 8, 16))[1]
    s.wavelist[1].name = witness("b", "name", events)
    s.getSramContent()
    s.getSramAddressList()


def parse_with_address_replaced(events):
    s = image("a", "b")
    with tempfile.TemporaryDirectory() as directory:
        s.writeSram(directory + "/image.json")
        # reset() makes it the current address; its act leaves neither attribute holding it
        s.BaseAddress = Reflecting(64, replacing(s, "currentAddress", lambda: setattr(s, "BaseAddress", 64) or 64),
                                   on=("__lt__",))
        s.parseSram(directory + "/image.json")


def table_with_fragments_replaced(events):
    s = image("a")
    s.wavelist[0].getInfo = lambda: (setattr(s, "wavelist", []), {"addressStart": 64, "addressEnd": 64, "cycle": 1,
                                                                 "data": []})[1]
    s.wavelist[0].name = witness("a", "name", events)
    s.getSramTable()


def image_recording(value):
    """An image of one waveform whose record (getInfo) carries `value` as its amplitude."""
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
    ("getSramContent: wavelist replaced while it is copied", content_with_fragments_replaced),
    ("getSramContent: clock replaced by the rate's reflected product (markers)", markers_with_clock_replaced),
    ("getSramContent: wavelist emptied by a fragment's getContent", fragment_content_emptying_the_list),
    ("parseSram: currentAddress replaced by its own comparison", parse_with_address_replaced),
    ("getSramTable: wavelist replaced by a fragment's getInfo", table_with_fragments_replaced),
    ("writeSram, a finaliser empties a list of the record while a dict in it is written",
     list_emptied_while_a_dict_in_it_is_written),
]


def test_hostile_cases():
    run_table(__file__)


# ---------------------------------------------------------------- overrides that answer wrongly


@pytest.mark.parametrize("answer", [None, 5, 10**30])
def test_a_fragment_content_that_is_no_pair_is_refused_naming_the_waveform(answer):
    s = image("w")
    s.wavelist[0].getContent = lambda: answer
    with pytest.raises(TypeError, match=r"getContent\(\) of waveform 'w' \(Sevrin\) must give \(bytes, length\)"):
        s.getSramContent()


@pytest.mark.parametrize("record", [None, [("name", "w")], "record"])
def test_a_fragment_record_that_is_no_dict_is_refused_naming_the_waveform(record, tmp_path):
    s = image("w")
    s.wavelist[0].getInfo = lambda: record
    for call in (s.getSramTable, lambda: s.writeSram(str(tmp_path / "image.json"))):
        with pytest.raises(TypeError, match=r"getInfo\(\) of waveform 'w' \(Sevrin\) must give a dict, not"):
            call()
    assert not (tmp_path / "image.json").exists()
