import io

import numpy as np
import pytest
from prettytable import PrettyTable

from src.sram import Sram
from src.wave import Fandrow, Sevrin

HEADER = ["序号", "波形名称", "sram表中起始地址", "sram表中结束地址", "周期数目", "波形类型"]


def test_empty_image():
    s = Sram()
    assert s.getSramTable() == []
    out = io.StringIO()
    s.printSramTable(out)
    assert out.getvalue() == str(PrettyTable(HEADER)) + "\n"
    assert all(h in out.getvalue().splitlines()[1] for h in HEADER)


def test_rows_by_kind():
    class Tagged(Sevrin):
        pass

    s = Sram()
    s.addWave(Sevrin(np.array([0.5] * 8), name="a"), 1)
    s.addWave(Tagged(np.array([0.25] * 8), name="t"), 1, appendBlank=False)
    s.addWave(Fandrow("f", 2.5e8, 2e9, 0.5, 0.0, 0.1), 3, appendBlank=False)
    rows = s.getSramTable()
    assert rows[0] == [1, "a", 64, 64, 1, "Sevrin", [0.5] * 8]
    assert rows[1][:6] == [2, "blank_a", 65, 71, 1, "Sevrin"] and len(rows[1]) == 7
    assert rows[2] == [3, "t", 72, 72, 1, "Tagged", [0.25] * 8]
    assert rows[3] == [4, "f", 73, 75, 3, "Fandrow", 2.5e8, 2e9, 0.5, 0.0, 0.1]
    assert s.getSramTable()[0][0] == 1  # every call numbers from 1

    out = io.StringIO()
    s.printSramTable(f=out)
    body = out.getvalue().splitlines()[3:-1]
    assert len(body) == 4 and "Tagged" in body[2] and "2.5e8" not in out.getvalue() and "250000000" not in body[3]


def test_default_stream_is_fixed_when_loaded(monkeypatch):
    s = Sram()
    s.addWave(Sevrin(np.zeros(8), name="z"), 1)
    later = io.StringIO()
    monkeypatch.setattr("sys.stdout", later)
    s.printSramTable()
    assert later.getvalue() == ""


def test_record_without_needed_key():
    s = Sram()
    s.addWave(Sevrin(np.zeros(8)), 1)
    s.wavelist[0].getInfo = lambda: {"addressStart": 64, "addressEnd": 64}
    out = io.StringIO()
    with pytest.raises(KeyError):
        s.printSramTable(out)
    assert out.getvalue() == ""
