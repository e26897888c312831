import gc
import weakref

import numpy as np
import pytest

from src.sram import Sram
from src.sram import sram as sram_module
from src.wave import Plimsk, Sevrin


def wave(n, name="w", **kwargs):
    return Sevrin(np.linspace(-1, 1, n) if n else np.zeros(0), name=name, **kwargs)


def test_new_image():
    s = Sram()
    assert (s.BaseAddress, s.currentAddress, s.wavelist, s.getSramAddressList()) == (64, 64, [], {})
    assert Sram.BaseAddress == 64 and sram_module.BITWIDTH == 32
    assert s.logger is sram_module.LOGGER and s._marker_settings == {}
    assert Sram(logger=None, log_level="INFO", other=1).logger is None


@pytest.mark.parametrize("samplerate, clock, base", [(8e9, 4e-9, 16), (20, 1, 26), (24, 1, 21), (16, 1, 32)])
def test_base_address(samplerate, clock, base):
    s = Sram(samplerate, clock=clock)
    assert s.BaseAddress == s.currentAddress == base


def test_zero_rate():
    with pytest.raises(ZeroDivisionError):
        Sram(0)


@pytest.mark.parametrize(
    "n, rates, kwargs, expected, current",
    [
        (96, {}, {}, [[64, 75], [76, 83]], 84),
        (40, {}, {}, [[64, 68], [69, 75]], 76),
        (96, {"samplerate": 8e9}, {}, [[16, 18], [19, 20]], 21),
        (96, {}, {"appendBlank": False}, [[64, 75]], 76),
        (96, {}, {"blank_length": 1}, [[64, 75], [76, 79]], 80),
        (96, {}, {"blank_length": 0}, [[64, 75], [76, 75]], 76),
        (0, {}, {}, [[64, 63], [64, 71]], 72),
    ],
)
def test_add_wave_places_wave_and_blank(n, rates, kwargs, expected, current):
    s = Sram(**rates)
    s.addWave(wave(n), 1, **kwargs)
    assert list(s.getSramAddressList().values()) == expected
    assert list(s.getSramAddressList())[: len(expected)] == ["w", "blank_w"][: len(expected)]
    assert s.currentAddress == current
    assert all(isinstance(p, Plimsk) for p in s.wavelist)


def test_blank_values():
    s = Sram()
    s.addWave(wave(0), 1)
    blank = s.wavelist[1].waver
    assert blank.wave.dtype.kind == "i" and blank.wave.tolist() == [0] * 64
    w = Sevrin(np.array([0.1, 0.25]), name="q", amplitude=16383, rfsoc_flag=1)
    s.addWave(w, 1)
    blank = s.wavelist[3].waver
    assert blank.wave.tolist() == [0.25] * 62 and blank.amplitude == 32767 and blank.rfsoc_flag == 1
    assert blank.name == "blank_q" and blank.cls == "Sevrin"
    s.addWave(w, 1, value=0.5)
    assert set(s.wavelist[5].waver.wave.tolist()) == {0.5}
    # The blank keeps the value taken when it was placed.
    w.setWave(np.array([0.9, 0.8]))
    assert s.wavelist[3].waver.wave[0] == 0.25 and s.wavelist[2].addressEnd == 72


@pytest.mark.parametrize("bad", [True, 2.0, None, np.int64(2)])
def test_blank_length_must_be_int(bad):
    s = Sram()
    with pytest.raises(TypeError):
        s.appendBlank(wave(8), bad)
    assert s.wavelist == []
    with pytest.raises(TypeError):
        s.addWave(wave(8), 1, blank_length=bad)
    assert [p.name for p in s.wavelist] == ["w"] and s.currentAddress == 65


# A cycle is a number of periods: text (which would repeat, "2" * 8), other non-numbers and a
# cycle of -1 or below (a negative number of copies) are refused at addWave with nothing placed.
@pytest.mark.parametrize("cycle, error, names", [
    ("2", TypeError, "str"),
    (None, TypeError, "NoneType"),
    (1 + 0j, TypeError, "complex"),
    ([2], TypeError, "list"),
    (-1, ValueError, "cycle -1 of waveform 'w'"),
    (-7.5, ValueError, "cycle -7.5 of waveform 'w'"),
    (np.int64(-3), ValueError, "cycle -3"),
])
def test_add_wave_refuses_a_cycle_that_is_no_number_of_periods(cycle, error, names):
    s = Sram()
    s.addWave(wave(8, "first"), 1)
    with pytest.raises(error, match="cycle") as info:
        s.addWave(wave(8), cycle)
    assert names in str(info.value)
    assert [p.name for p in s.wavelist] == ["first", "blank_first"] and s.currentAddress == 72


@pytest.mark.parametrize("cycle, end", [(-0.5, 63), (0, 63), (np.float64(2.0), 65), (np.int64(2), 65), (True, 64)])
def test_add_wave_takes_any_real_cycle_above_minus_one(cycle, end):
    s = Sram()
    s.addWave(wave(8), cycle, appendBlank=False)
    assert s.getSramAddressList() == {"w": [64, end]}


def test_unknown_option_and_missing_attributes():
    s = Sram()
    with pytest.raises(TypeError):
        s.addWave(wave(8), 1, colour="red")
    assert len(s.wavelist) == 1
    s.addWave(wave(8, "v"), 1, appendBlank=False, colour="red")
    assert len(s.wavelist) == 2
    with pytest.raises(AttributeError):
        s.appendBlank(object())
    assert len(s.wavelist) == 2


def test_duplicate_names_and_reset():
    s = Sram()
    s.addWave(wave(96, "a"), 1)
    s.addWave(wave(96, "b"), 1)
    s.addWave(wave(32, "a"), 1)
    addresses = s.getSramAddressList()
    assert addresses == {"a": [104, 107], "blank_a": [108, 115], "b": [84, 95], "blank_b": [96, 103]}
    assert list(addresses) == ["a", "blank_a", "b", "blank_b"]
    addresses["a"][0] = 0
    assert s.getSramAddressList()["a"] == [104, 107]
    s.set_marker_setttings({0: {"sram_address": 64, "marker": 1}})
    old = s.wavelist
    s.reset()
    assert s.wavelist == [] and len(old) == 6 and s.currentAddress == 64
    assert s._marker_settings == {0: {"sram_address": 64, "marker": 1}}
    s.set_marker_setttings({})
    assert s._marker_settings == {}
    s.addWave(wave(8), 1)
    assert s.wavelist[0].addressStart == 64
    assert Sram.reset.__doc__.endswith("清空当前sram设置") and "更新makrer设置" in Sram.set_marker_setttings.__doc__


class _Logger:
    def warning(self, text):
        pass

    def info(self, text):
        pass


def test_image_held_by_its_own_logger_is_collected():
    logger = _Logger()
    alive = weakref.ref(logger)
    logger.image = Sram(logger=logger)
    logger.image.addWave(wave(8), 1)
    logger.image.set_marker_setttings({0: {"image": logger.image}})
    del logger
    gc.collect()
    assert alive() is None


@pytest.mark.parametrize("name,blank", [(5, "blank_5"), (None, "blank_None"), (b"x", "blank_b'x'"),
                                        (("a", 1), "blank_('a', 1)"), ("w", "blank_w")])
def test_blank_is_named_after_the_waveform_as_text(name, blank):
    s = Sram()
    s.addWave(Sevrin(np.zeros(3), name=name), 1)
    assert s.wavelist[-1].name == blank and list(s.getSramAddressList()) == [name, blank]
