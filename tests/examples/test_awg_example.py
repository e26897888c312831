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
    assert "handshake: firmware 3, 4 channels" in out
    assert "channel 0: SRAM 3 pages, jump table 592 bytes, amplitude 26214, offset 0; " \
           "run commands: mode 3, passes 0, keep mode 0" in out
    assert "channel 1: SRAM 0 pages, jump table 592 bytes, no parameters; run commands: none" in out
    assert "channel 0: SRAM 0 pages, jump table 0 bytes, offset 3276; run commands: none" in out
    assert "channel 1: SRAM 0 pages, jump table 0 bytes, amplitude 16384; run commands: mode 0" in out
    assert "(2 kept parts) on channel 2" in out
    assert out.rstrip().endswith("closed: every channel reset, board transport closed")
