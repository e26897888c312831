import hashlib
import json
import os

import numpy as np
import pathlib2
import pytest

from src.sram import Sram
from src.wave import Fandrow, Sevrin
from src.wave.lorrim import NumpyTxtWaver


class Tagged(Sevrin):
    """A script's own array waveform that keeps the base constructor."""


def build(samplerate=2e9, clock=4e-9, **options):
    s = Sram(samplerate, clock, **options)
    s.addWave(Sevrin(np.array([0.5, -0.25, 1e-05, 1.0] * 10), name="first", offset=0.5, phase=0.25), 1)
    s.addWave(Tagged(np.linspace(-1, 1, 37), name="tagged", amplitude=20000), 2)
    s.addWave(Fandrow("sine", 1e8, 2e9, 0.5, 0.25, 0.1), 1, appendBlank=False)
    return s


def test_write_then_read_byte_for_byte(tmp_path, log):
    s = build()
    description = tmp_path / "run1.json"
    s.writeSram(str(description))
    data = tmp_path / "run1.sram"
    assert data.read_bytes() == s.getSramContent()
    document = json.loads(description.read_text())
    assert list(document) == ["datafile", "md5", "waves"]
    assert document["datafile"] == "run1.sram"
    assert document["md5"] == hashlib.md5(data.read_bytes()).hexdigest()
    assert document["waves"] == [p.getInfo() for p in s.wavelist]
    assert description.read_text() == json.dumps(document, indent=4)

    loaded = Sram(logger=log)
    path = loaded.parseSram(description)
    assert isinstance(path, pathlib2.Path) and path == pathlib2.Path(str(data))
    assert [(p.name, p.cls, p.addressStart, p.addressEnd, p.cycle) for p in loaded.wavelist] == [
        (p.name, p.cls, p.addressStart, p.addressEnd, p.cycle) for p in s.wavelist]
    assert type(loaded.wavelist[2].waver) is Tagged
    assert loaded.getSramContent() == s.getSramContent()
    assert loaded.getSramAddressList() == s.getSramAddressList()
    assert log.texts(20) == ["Parse wavers complited, total 5 wavers parsed"]
    # A later waveform goes behind the loaded ones.
    assert loaded.currentAddress == s.currentAddress


def test_rates_are_kept_when_reading(tmp_path):
    s = build(8e9, 4e-9)
    s.writeSram(tmp_path / "fast.json")
    loaded = Sram(8e9, 4e-9)
    loaded.parseSram(str(tmp_path / "fast.json"))
    assert [p.addressEnd for p in loaded.wavelist] == [p.addressEnd for p in s.wavelist]
    assert loaded.getSramContent() == s.getSramContent()


def test_description_text_matches_json_module(tmp_path):
    odd = {"k": [1, 2.5, "é😀\"\\\n\x7f", None, True, 10**30, -0.0, 1e16, 1e-05, float("inf")],
           3: "x", 1.5: 2, None: 1, False: [], "empty": {}}
    values = np.array([0.1, 1e-320, 1.7976931348623157e308, 123456789012345678.0, 1e15, 0.0001, 2.5e-7, -1.0])
    s = Sram()
    s.addWave(Sevrin(values, name="名字", amplitude=odd, phase=np.float64(0.5), offset=7), 1, appendBlank=False)
    s.wavelist[0].waver.amplitude = 1  # sample with a number, record the odd value below
    content = s.getSramContent()
    s.wavelist[0].waver.amplitude = odd
    s.getSramContent = lambda: content  # noqa: E731 - the image's own method is the one written
    s.writeSram(tmp_path / "odd.json")
    document = json.loads((tmp_path / "odd.json").read_text())
    text = (tmp_path / "odd.json").read_text()
    assert text == json.dumps(document, indent=4) and text.isascii()
    assert "\\u540d\\u5b57" in text and document["waves"][0]["amplitude"]["k"][2] == "é😀\"\\\n\x7f"


def test_unserialisable_value(tmp_path):
    s = Sram()
    s.addWave(Sevrin(np.zeros(8), amplitude=np.int64(3)), 1)
    with pytest.raises(TypeError, match="not JSON serializable"):
        s.writeSram(tmp_path / "bad.json")


def test_empty_image_and_relative_path(tmp_path, log, monkeypatch):
    monkeypatch.chdir(tmp_path)
    Sram().writeSram("empty.json")
    assert json.loads(pathlib2.Path("empty.json").read_text())["waves"] == []
    assert (tmp_path / "empty.sram").read_bytes() == b""
    loaded = Sram(logger=log)
    assert loaded.parseSram("empty.json") == pathlib2.Path("empty.sram")
    assert loaded.wavelist == [] and log.texts(20) == ["Parse wavers complited, total 0 wavers parsed"]


def test_description_may_not_name_the_data_file(tmp_path):
    with pytest.raises(ValueError):
        build().writeSram(tmp_path / "run.sram")
    assert os.listdir(tmp_path) == []
    build().writeSram(tmp_path / "run")  # without suffix: run.sram beside it
    assert sorted(os.listdir(tmp_path)) == ["run", "run.sram"]


def write_pair(tmp_path, name="pair.json"):
    s = build()
    s.writeSram(tmp_path / name)
    return tmp_path / name, tmp_path / name.replace(".json", ".sram")


@pytest.mark.parametrize("name", ["pair.JSON", "pair"])
def test_suffix_must_be_json(tmp_path, name):
    description, _ = write_pair(tmp_path)
    os.rename(description, tmp_path / name)
    s = build()
    with pytest.raises(ValueError, match="不是json格式文件"):
        s.parseSram(str(tmp_path / name))
    assert s.wavelist == [] and s.currentAddress == s.BaseAddress


def edit(description, change):
    document = json.loads(description.read_text())
    change(document)
    description.write_text(json.dumps(document, indent=4))


def test_digest_mismatch_loads_nothing(tmp_path):
    description, data = write_pair(tmp_path)
    raw = bytearray(data.read_bytes())
    raw[0] ^= 1
    data.write_bytes(bytes(raw))
    s = Sram()
    with pytest.raises(FileNotFoundError, match="MD5校验失败"):
        s.parseSram(description)
    assert s.wavelist == []
    raw[0] ^= 1
    data.write_bytes(bytes(raw))
    edit(description, lambda d: d.update(md5=d["md5"].upper()))
    with pytest.raises(FileNotFoundError, match="MD5校验失败"):
        s.parseSram(description)
    data.unlink()
    with pytest.raises(FileNotFoundError) as info:
        s.parseSram(description)
    assert info.value.filename is not None and "MD5" not in str(info.value)


@pytest.mark.parametrize("datafile", ["/dev/zero", "."])
def test_data_file_must_be_a_regular_file(tmp_path, datafile):
    description, _ = write_pair(tmp_path)
    edit(description, lambda d: d.update(datafile=datafile))
    with pytest.raises(OSError):
        Sram().parseSram(description)


def test_missing_keys(tmp_path):
    description, data = write_pair(tmp_path)
    edit(description, lambda d: d.pop("waves"))
    with pytest.raises(ValueError) as info:
        Sram().parseSram(description)
    assert info.value.args[0] == "sram配置文件损坏" and isinstance(info.value.args[1], KeyError)
    edit(description, lambda d: d.update(md5="0" * 32))
    with pytest.raises(FileNotFoundError):
        Sram().parseSram(description)
    description, data = write_pair(tmp_path, "second.json")
    edit(description, lambda d: d["waves"][1].pop("cycle"))
    s = Sram()
    with pytest.raises(KeyError, match="cycle"):
        s.parseSram(description)
    assert len(s.wavelist) == 1


def test_unknown_class_is_skipped(tmp_path, log):
    description, _ = write_pair(tmp_path)
    edit(description, lambda d: d["waves"][0].update({"class": "NoSuchWaver"}))
    s = Sram(logger=log)
    s.parseSram(description)
    assert [p.name for p in s.wavelist] == ["blank_first", "tagged", "blank_tagged", "sine"]
    assert log.texts(30) == ["Could not find the waver class for first pass this fragment"]
    assert log.texts(20) == ["Parse wavers complited, total 4 wavers parsed"]


def test_file_waveform_record(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    np.savetxt("samples.txt", [0.5, -0.5, 0.25, 0.0] * 2)
    s = Sram()
    s.addWave(NumpyTxtWaver("txt", "samples.txt"), 1)
    os.mkdir("out")
    s.writeSram("out/run.json")
    loaded = Sram()
    loaded.parseSram("out/run.json")
    waver = loaded.wavelist[0].waver
    assert type(waver) is NumpyTxtWaver and waver.data_file == "samples.txt"
    assert loaded.getSramContent() == s.getSramContent()
    rows = loaded.getSramTable()
    assert rows[0] == [1, "txt", 64, 64, 1, "NumpyTxtWaver", "samples.txt"]


def test_malformed_description(tmp_path):
    bad = tmp_path / "bad.json"
    bad.write_text('{"datafile": "x.sram", "md5": ')
    with pytest.raises(json.JSONDecodeError):
        Sram().parseSram(bad)
    with pytest.raises(FileNotFoundError):
        Sram().parseSram(tmp_path / "missing.json")


def test_reader_accepts_any_json_layout(tmp_path):
    _, data = write_pair(tmp_path)
    digest = hashlib.md5(data.read_bytes()).hexdigest()
    record = {"class": "Sevrin", "name": "esc\u00e9\U0001F600", "addressStart": 64, "cycle": 1,
              "amplitude": 32767, "phase": 0, "offset": 0, "data": [0.5, -5e-1, 1E0, 0, -0.0]}
    text = json.dumps({"datafile": "pair.sram", "md5": digest, "waves": [record], "extra": [1, {"a": None}]},
                      separators=(",", ":"))
    compact = tmp_path / "compact.json"
    compact.write_bytes(text.replace(",", ",\r\n\t ").encode())
    s = Sram()
    s.parseSram(compact)
    w = s.wavelist[0].waver
    assert w.name == "esc\u00e9\U0001F600" and w.wave.tolist() == [0.5, -0.5, 1.0, 0.0, -0.0]
    assert np.frombuffer(w.getContent(), "<i2").tolist() == [16383, -16383, 32767, 0, 0]


class Chirp(Fandrow):
    """A script's function waveform that keeps the base constructor."""


class StoredArray(NumpyTxtWaver):
    """A script's file waveform that keeps the base constructor."""


class FileAndFunction(StoredArray):
    """A file waveform that also carries a function's settings: the file kind decides the record.
    (A class cannot derive from two waveform kinds at once: the binding layer refuses two bound bases.)"""

    def __init__(self, name, data_file):
        StoredArray.__init__(self, name, data_file)
        self.freq, self.samplerate, self.phasePercentage, self.bias = 1.0, 2.0, 0.0, 0.0


def test_script_subclasses_round_trip(tmp_path, monkeypatch, log):
    monkeypatch.chdir(tmp_path)
    np.savetxt("values.txt", np.linspace(-1, 1, 24))
    s = Sram()
    s.addWave(Chirp("chirp", 2.5e8, 2e9, 0.75, 0.5, -0.1), 2)
    s.addWave(StoredArray("stored", "values.txt"), 1)
    s.addWave(FileAndFunction("both", "values.txt"), 1, appendBlank=False)
    assert list(s.wavelist[4].getInfo())[5:] == ["datafile"]
    s.writeSram("subclasses.json")
    loaded = Sram(logger=log)
    loaded.parseSram("subclasses.json")
    assert [type(p.waver) for p in loaded.wavelist] == [Chirp, Sevrin, StoredArray, Sevrin, FileAndFunction]
    assert loaded.getSramContent() == s.getSramContent()
    assert [row[:6] for row in loaded.getSramTable()] == [row[:6] for row in s.getSramTable()]
    assert loaded.getSramTable()[0][6:] == [2.5e8, 2e9, 0.75, 0.5, -0.1]


def test_absolute_data_file_is_used_as_given(tmp_path):
    description, data = write_pair(tmp_path)
    moved = tmp_path / "elsewhere"
    moved.mkdir()
    os.rename(description, moved / "pair.json")
    edit(moved / "pair.json", lambda d: d.update(datafile=str(data)))
    s = Sram()
    assert s.parseSram(moved / "pair.json") == pathlib2.Path(str(data)) and len(s.wavelist) == 5
