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
