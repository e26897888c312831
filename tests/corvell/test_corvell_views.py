"""The ADC facade's result views: parse, draw, show and save, on matplotlib's Agg backend. Each saved
figure is read back and checked for what it holds."""
import pathlib
import re
import warnings

import matplotlib
import matplotlib.image
import matplotlib.pyplot as pyplot
import numpy as np
import pytest
from matplotlib.colors import to_rgb


@pytest.fixture
def views(corvell):
    c, _ = corvell()
    pyplot.close("all")
    yield c
    pyplot.close("all")


class Recorder:
    """A figure that records the calls a view makes on it."""

    def __init__(self):
        self.calls = []

    def __getattr__(self, name):
        return lambda *args, **kwargs: self.calls.append((name, args, kwargs))


RAW = np.arange(8 * 50, dtype=float).reshape(8, 50) * np.array([1, -1] * 4)[:, None]
DEMO = np.random.default_rng(5).integers(-500, 500, size=(2, 16, 8, 2, 30)).astype(float)


def has_colour(image, colour, tolerance=0.02):
    rgb = image[..., :3]
    return bool(np.any(np.all(np.abs(rgb - np.asarray(to_rgb(colour))) < tolerance, axis=-1)))


def svg_texts(path):
    return re.findall(r"<text[^>]*>([^<]*)</text>", pathlib.Path(path).read_text())


def test_raw_draw_and_save(views, tmp_path, monkeypatch):
    monkeypatch.setitem(matplotlib.rcParams, "svg.fonttype", "none")   # labels as text in the file
    figure = views.raw_mode_draw(RAW, channel=[2, 0, 2, 7], legend_parameters={"loc": "upper left"}, unused=1)
    assert figure is pyplot
    lines = pyplot.gca().get_lines()
    assert [line.get_label() for line in lines] == ["channel=2", "channel=0", "channel=2"]
    for line, row in zip(lines, [2, 0, 2]):
        np.testing.assert_array_equal(line.get_ydata(), RAW[row])
        np.testing.assert_array_equal(line.get_xdata(), np.arange(50))
    assert [t.get_text() for t in pyplot.gca().get_legend().get_texts()] == ["channel=2", "channel=0", "channel=2"]

    assert views.raw_mode_savefigure(str(tmp_path / "raw.svg")) is None
    assert views.raw_mode_savefigure(str(tmp_path / "raw.png"), dpi=80) is None
    assert svg_texts(tmp_path / "raw.svg").count("channel=2") == 2
    image = matplotlib.image.imread(tmp_path / "raw.png")
    width, height = pyplot.gcf().get_size_inches() * 80
    assert image.shape[:2] == (round(height), round(width))
    assert has_colour(image, "C1") and has_colour(image, "C2")     # the lines of channels 0 and 2


def test_a_default_draw_clears_the_shared_figure_and_a_given_one_is_kept(views):
    views.raw_mode_draw(RAW, channel=[0, 1])
    views.avg_mode_draw(RAW[3], legend_parameters={"loc": "best"})      # the keyword is not its own
    assert len(pyplot.gca().get_lines()) == 1 and pyplot.gca().get_legend() is None
    np.testing.assert_array_equal(pyplot.gca().get_lines()[0].get_ydata(), RAW[3])
    figure, axes = pyplot.subplots()
    axes.plot([1, 2, 3])
    assert views.raw_mode_draw(RAW, fig=axes, channel=5) is axes
    assert len(axes.get_lines()) == 2


def test_avg_draw_and_save(views, tmp_path):
    trace = np.sin(np.linspace(0, 6, 200))
    assert views.avg_mode_draw(trace) is pyplot
    line, = pyplot.gca().get_lines()
    np.testing.assert_array_equal(line.get_ydata(), trace)
    assert line.get_label().startswith("_")          # no label of its own
    views.avg_mode_savefigure(str(tmp_path / "avg.png"), dpi=80)
    image = matplotlib.image.imread(tmp_path / "avg.png")
    assert has_colour(image, "C0") and not has_colour(image, "C1")


def test_demodulation_draw_and_save(views, tmp_path, monkeypatch):
    monkeypatch.setitem(matplotlib.rcParams, "svg.fonttype", "none")
    views.demodulation_mode_draw(DEMO, window=[0, 1], freq=[0, 2], channel=[0, 1, 6], legend_parameters={})
    collections = pyplot.gca().collections
    order = [(w, f, c) for w in (0, 1) for f in (0, 2) for c in (0, 1)]
    assert [s.get_label() for s in collections] == ["w=%d, f=%d, c=%d" % key for key in order]
    for scatter, (w, f, c) in zip(collections, order):
        np.testing.assert_array_equal(scatter.get_offsets(), DEMO[w][f][c].T)   # I across, Q up
    assert len(pyplot.gca().get_legend().get_texts()) == 8
    views.demodulation_mode_savefigure(str(tmp_path / "demo.svg"))
    texts = svg_texts(tmp_path / "demo.svg")
    assert all("w=%d, f=%d, c=%d" % key in texts for key in order)
    # eight scatters and their eight legend keys
    assert pathlib.Path(tmp_path / "demo.svg").read_text().count('id="PathCollection_') == 16


def test_parse_selections(views):
    np.testing.assert_array_equal(views.raw_mode_parse(RAW, [2, 0, 2], unused=1), RAW[[2, 0, 2]])
    assert views.raw_mode_parse(RAW, 7).shape == (0, 50)
    np.testing.assert_array_equal(views.raw_mode_parse(RAW, 3), RAW[[3]])
    assert views.avg_mode_parse(RAW) is RAW
    with pytest.raises(TypeError):
        views.avg_mode_parse(RAW, unused=1)
    parse = views.demodulation_mode_parse
    np.testing.assert_array_equal(parse(DEMO), DEMO[0, 0, 0])
    np.testing.assert_array_equal(parse(DEMO, channel=[0, 1]), [DEMO[0, 0, 0, 0], DEMO[0, 0, 1, 1]])
    np.testing.assert_array_equal(parse(DEMO, 1, [0, 3, 5], [0, 1, 2], IQ=0),
                                  [DEMO[1, 0, 0, 0], DEMO[1, 3, 1, 0], DEMO[1, 5, 2, 0]])
    assert parse(DEMO, channel=6, IQ=0).shape == (0, 30)
    for bad in ({"channel": [0, 1, 2]}, {"channel": 6}):
        with pytest.raises(IndexError):
            parse(DEMO, **bad)


def test_views_without_data_read_the_board_placeholders(views):
    placeholder = views.handle._avg_mode_data
    assert views.avg_mode_parse() is placeholder and placeholder == [None] * 6
    for call in (views.raw_mode_parse, views.demodulation_mode_parse):
        with pytest.raises(TypeError):
            call()
    views._raw_fig = raw = Recorder()
    views._demo_fig = demo = Recorder()
    views.raw_mode_draw(legend_parameters=[("loc", "best")], show=True)
    assert raw.calls == [("clf", (), {}), ("plot", (None,), {"label": "channel=0"}), ("legend", (), {"loc": "best"}),
                         ("show", (), {})]
    with pytest.raises(TypeError):
        views.demodulation_mode_draw()
    assert demo.calls == [("clf", (), {})]
    raw.calls.clear()
    views.raw_mode_draw(RAW, channel=7, legend_parameters={}, show=1)
    assert raw.calls == [("clf", (), {}), ("legend", (), {}), ("show", (), {})]


def test_a_draw_entry_must_split_into_two(views):
    with pytest.raises(ValueError):
        views.demodulation_mode_draw(np.zeros((1, 1, 1, 3, 4)), fig=Recorder())


def test_show_and_save_calls(views, tmp_path):
    views._demo_fig = recorder = Recorder()
    assert views.demodulation_mode_showplot(unused=1) is recorder
    assert views.demodulation_mode_savefigure("x.png", transparent=True, dpi=10) is None
    assert recorder.calls == [("show", (), {}), ("savefig", ("x.png",), {"transparent": True, "dpi": 10})]
    for bad in (tmp_path / "x.png", type("Text", (str,), {})("x.png"), None):
        with pytest.raises(TypeError, match="filename"):
            views.demodulation_mode_savefigure(bad)
    assert len(recorder.calls) == 2
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")      # Agg cannot show; the call still reaches pyplot
        assert views.raw_mode_showplot() is pyplot
    other = Recorder()
    assert views.avg_mode_showplot(other) is other and other.calls == [("show", (), {})]
