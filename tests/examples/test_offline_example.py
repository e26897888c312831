import os
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def test_offline_example_runs_and_its_outputs_reload(tmp_path):
    env = dict(os.environ, PYTHONPATH=ROOT, MPLBACKEND="Agg")
    result = subprocess.run([sys.executable, os.path.join(ROOT, "examples", "offline_sequence.py"), str(tmp_path)],
                            env=env, capture_output=True, text=True, timeout=300)
    assert result.returncode == 0, result.stderr
    assert "replay:" in result.stdout and "preview saved to" in result.stdout

    from src.skerra.simulator import END, FIBER, IDLE, TRIG, simulator
    from src.skerra.skerra import Skerra
    from src.sram.sram import Sram

    description, table_file = str(tmp_path / "sequence.json"), str(tmp_path / "sequence.jt")
    assert str(Sram().parseSram(description)) == str(tmp_path / "sequence.sram")
    table = Skerra()
    table.parseSkerra(table_file)
    assert table.length() > 0 and (os.path.getsize(table_file) - 16) % 576 == 0

    samples, events = simulator(description, table_file).run()
    kinds = [kind for _, _, kind in events]
    assert kinds[-1] == END and {TRIG, IDLE, FIBER} <= set(kinds)
    assert any(value != 0 for _, value in samples)
    assert f"replay: {len(samples)} samples" in result.stdout  # the printed summary is this replay's
    with open(tmp_path / "preview.png", "rb") as f:
        assert f.read(8) == b"\x89PNG\r\n\x1a\n"


def test_the_saved_preview_is_readable(tmp_path):
    """Event labels close in time do not overlap, and the value axis carries a few ticks, not 36."""
    import importlib.util

    import matplotlib.pyplot as plt
    import numpy as np
    from matplotlib.text import Text

    from src.skerra.compiler import Compiler
    from src.skerra.simulator import simulator
    from src.sram.sram import Sram
    from src.wave.sevrin import Sevrin

    spec = importlib.util.spec_from_file_location("offline_sequence", os.path.join(ROOT, "examples", "offline_sequence.py"))
    example = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(example)

    # A fiber word, a trigger and the end within a few ns of each other, as at the end of the example.
    image = Sram()
    image.addWave(Sevrin(np.full(4096, 0.5), "a"), 1)
    description = str(tmp_path / "image.json")
    image.writeSram(description)
    table = Compiler(image).compile({"a": {"type": "wave", "waveType": "a"}, "f": {"type": "fiber", "value": 42},
                                     "t": {"type": "trig"}})
    table.writeSkerra(str(tmp_path / "image.jt"))
    plt.close("all")
    simulator(description, str(tmp_path / "image.jt")).preview(annotate=True)
    figure = plt.gcf()
    try:
        example.readable(figure)
        figure.canvas.draw()
        renderer = figure.canvas.get_renderer()
        boxes = [Text.get_window_extent(label, renderer) for label in figure.axes[0].texts]
        assert len(boxes) == 3
        assert not any(a.overlaps(b) for i, a in enumerate(boxes) for b in boxes[i + 1:])
        low, high = figure.axes[0].get_ylim()
        assert 3 <= len([t for t in figure.axes[0].get_yticks() if low <= t <= high]) <= 10
    finally:
        plt.close("all")
