import matplotlib
import numpy as np
import pytest

from simfiles import END, NOP, TRIG, entry, rows

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402

ONE_ADDRESS = [entry(NOP, 64, 64), entry(TRIG, 60, 60), entry(END, 10, 0)]  # plays address 64 only


@pytest.fixture
def shown(monkeypatch):
    """The figures that preview showed; every figure is closed afterwards."""
    figures = []
    monkeypatch.setattr(plt, "show", lambda: figures.append(plt.gcf()))
    plt.close("all")
    yield figures
    plt.close("all")


def test_module_sets_plain_minus():
    import src.skerra.simulator  # noqa: F401

    assert plt.rcParams["axes.unicode_minus"] is False


def test_preview_figure(make_sim, shown):
    sim = make_sim(rows([100, -100, 7]), ONE_ADDRESS)
    assert sim.preview() is None
    (fig,) = shown
    (ax,) = fig.axes
    assert tuple(fig.get_size_inches()) == (12, 6)
    (line,) = ax.get_lines()
    assert list(line.get_xdata()) == [0.5 * k for k in range(8)]
    assert list(line.get_ydata()) == [100, -100, 7, 0, 0, 0, 0, 0]
    assert ax.get_title() == "Preview" and ax.get_xlabel() == "time ticks (ns)" and ax.get_ylabel() == "value"
    np.testing.assert_allclose(ax.get_xticks(), [0.35 * k for k in range(10)])  # ten ticks, none at the end
    yticks = list(ax.get_yticks())
    assert yticks[0] == -36000 and yticks[-1] == 34000 and len(yticks) == 36
    assert list(ax.texts) == []  # no labels without annotate, whatever the events


def test_preview_annotations_and_clock(make_sim, shown):
    sim = make_sim(rows([1]), ONE_ADDRESS)
    sim.preview(annotate=True)
    sim.preview(True)
    first, second = shown
    labels = first.axes[0].texts
    assert [a.get_text() for a in labels] == ["TRIG", "End"]
    assert all(a.xy == (4.0, 31500) for a in labels)
    assert second.axes[0].get_lines()[0].get_xdata()[0] == 4.0  # the second replay continues the clock


def test_preview_failures(make_sim, shown):
    sim = make_sim(rows([1]), ONE_ADDRESS, mode=2)
    with pytest.raises(ValueError, match="暂不支持的模式"):
        sim.preview()
    assert plt.get_fignums() == []
    sim.reg(numCycle=0)
    with pytest.raises(IndexError):
        sim.preview()
    assert plt.get_fignums() == [] and shown == []  # the empty figure is not left behind
