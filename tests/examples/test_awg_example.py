import os
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def test_networked_example_plays_on_its_own_fake_board():
    env = dict(os.environ, PYTHONPATH=ROOT)
    result = subprocess.run([sys.executable, os.path.join(ROOT, "examples", "awg_sequence.py")],
                            env=env, capture_output=True, text=True, timeout=120)
    assert result.returncode == 0, result.stderr
    out = result.stdout
    assert "readback handshake answered: firmware generation 3, 4 channels" in out
    assert "channel 0: SRAM image of 3 KiB; jump table of 5 entries; amplitude 26214/32768; offset 0; " \
           "run command: play when the daisy-chain trigger arrives, endlessly, keep mode 0" in out
    assert "new jump table on channel 1 (SRAM untouched):\n  channel 1: jump table of 5 entries\n" in out
    assert "  channel 0: offset 3276\n  channel 1: amplitude 16384/32768; run command: stop\n" in out
    assert "compressed download of 200000 samples on channel 2 (1600 stored in SRAM" in out
    assert out.rstrip().endswith("closed: every channel reset, board transport closed")
