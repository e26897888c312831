import gc
import weakref

import numpy as np
import pytest

from src.wave import Fandrow, Plimsk, Sevrin, SevrinFormular, Waver
from src.wave.lorrim import NumpyTxtWaver


@pytest.mark.parametrize(
    "samples, start, cycle, rates, end, per_address",
    [
        (20, 64, 1, {}, 66, 8),
        (16, 64, 1, {}, 65, 8),
        (1, 64, 1, {}, 64, 8),
        (0, 64, 1, {}, 63, 8),
        (10, 0, 2.5, {}, 3, 8),
        (96, 16, 1, {"samplerate": 8e9}, 18, 32),
        (16, 0, 1, {"samplerate": 17, "clock": 0.5}, 1, 8),
        (16, 0, 1, {"samplerate": 19, "clock": 0.5}, 1, 10),
    ],
)
def test_addresses(samples, start, cycle, rates, end, per_address):
    p = Plimsk(start, Sevrin(np.zeros(samples)), cycle, **rates)
    assert (p.ticksPerClock, p.addressEnd, p.getEndAddress()) == (per_address, end, end)


def test_content_ticks_and_later_changes():
    w = Sevrin(np.array([0.5, -0.5, 1.0]), name="w")
    p = Plimsk(64, w)
    content, length = p.getContent()
    assert content == w.getContent() and length == 6 and p.getTicks() == 3
    w.setWave(np.zeros(20))
    assert p.addressEnd == 64 and p.getTicks() == 20 and p.getEndAddress() == 66
    assert p.getContent()[1] == 40 and p.name == "w"


def test_content_length_is_counted_in_bytes():
    """The length beside the content counts its bytes, whatever the form a script's waveform gives
    them in; content that holds no bytes is refused naming the waveform."""

    class Words(Sevrin):
        def getContent(self, cycle=1):
            return memoryview(self.getArray(cycle))  # 16-bit items: 3 items, 6 bytes

    class Text(Sevrin):
        def getContent(self, cycle=1):
            return "abc"

    w = Words(np.array([0.5, -0.5, 1.0]))
    content, length = Plimsk(64, w).getContent()
    assert bytes(content) == Sevrin(np.array([0.5, -0.5, 1.0])).getContent() and length == 6
    with pytest.raises(TypeError, match=r"getContent\(\) of waveform 't' \(Text\) .* not str"):
        Plimsk(64, Text(np.zeros(3), name="t")).getContent()


def test_info_records():
    w = Sevrin(np.array([0.25, -0.5]), name="s", amplitude=1000, offset=2, phase=0.5)
    info = Plimsk(64, w, 2).getInfo()
    assert list(info) == ["class", "name", "addressStart", "addressEnd", "cycle", "amplitude", "phase", "offset", "data"]
    assert info == {"class": "Sevrin", "name": "s", "addressStart": 64, "addressEnd": 64, "cycle": 2,
                    "amplitude": 1000, "phase": 0.5, "offset": 2, "data": [0.25, -0.5]}
    f = Fandrow("f", 1e6, 2e9, 0.5, 0.25, 0.0)
    assert list(Plimsk(0, f).getInfo())[5:] == ["freq", "samplerate", "amplitude", "phase", "bias"]
    assert Plimsk(0, f).getInfo()["phase"] == 0.25


def test_lorrim_record_wins(tmp_path):
    path = tmp_path / "wave.txt"
    np.savetxt(path, [0.5, -0.5, 0.25])
    w = NumpyTxtWaver("txt", str(path))
    p = Plimsk(64, w)
    assert p.addressEnd == 64 and p.getContent()[0] == Sevrin(np.array([0.5, -0.5, 0.25])).getContent()
    assert p.getInfo() == {"class": "NumpyTxtWaver", "name": "txt", "addressStart": 64, "addressEnd": 64,
                           "cycle": 1, "datafile": str(path)}


def test_failures():
    class Plain(Waver):
        def getContent(self, cycle=1):
            return b"\x00\x00"

        def getArray(self, cycle=1):
            return np.zeros(1, np.int16)

        def getTicks(self, cycle):
            return 1

    with pytest.raises(NotImplementedError, match="无法解析的实例类型,Plain$"):
        Plimsk(0, Plain("p")).getInfo()
    with pytest.raises(ZeroDivisionError):
        Plimsk(64, Sevrin(np.zeros(4)), samplerate=1e8)
    with pytest.raises(AttributeError):
        Plimsk(64, object())

    class NeverInitialised(Plain):
        def __init__(self):
            pass

    with pytest.raises(AttributeError, match="name"):
        Plimsk(64, NeverInitialised())


class _Holder:
    pass


def _cycle_through_member(h):
    """Reference cycles that run through the objects' own attributes (not their __dict__)."""
    w = Sevrin(np.zeros(3))
    w.wave = h
    f = SevrinFormular([h])
    p = Plimsk(64, Sevrin(np.zeros(3)))
    p.name = h
    h.refs = [w, f, p]


def test_cycles_through_attributes_are_collected():
    h = _Holder()
    alive = weakref.ref(h)
    _cycle_through_member(h)
    del h
    gc.collect()
    assert alive() is None


@pytest.mark.parametrize("kind", ["Lorrim", "NumpyTxtWaver"])
def test_file_waveform_refuses_a_device(kind):
    from src.wave import lorrim

    with pytest.raises(OSError, match="not a regular file"):
        getattr(lorrim, kind)("dev", "/dev/zero").getContent()
