"""The getting-started scripts of the ADC and DC-bias facades run against their own fake boards and
print what the boards received."""
import os
import subprocess
import sys

import pytest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def run_example(name):
    env = dict(os.environ, PYTHONPATH=ROOT, MPLBACKEND="Agg")
    result = subprocess.run([sys.executable, os.path.join(ROOT, "examples", name)],
                            env=env, capture_output=True, text=True, timeout=120)
    assert result.returncode == 0, result.stderr
    return result.stdout


@pytest.mark.parametrize("name, lines", [
    ("adc_measurement.py", [
        "readback: 4660 triggers counted, board address 4.3.2.1",
        "raw acquisition: shape (8, 2560) (inputs, samples), codes -32768 to 32767",
        "averaged acquisition: shape (2560,) (samples)",
        "I/Q of channel 0: shape (50, 2) (triggers, readout windows), complex128",
        "demodulation of channel 0: 2 readout windows of shape (50, 1)",
        "demodulation of channel 3: 3 readout windows of shape (50, 1)",
    ]),
    ("dc_bias.py", [
        "handshake:\n  control: reset 0, readback mode 1",
        "channel 1 at 1.5 V:\n  registry: channel 1 continuous, bias code 157286 (1.500 V), 0 triggers",
        "  memory: NOP 0, CH2 52429, OUTPUT 2, DELAY 2, CH2 -52429, OUTPUT 2, DELAY 5, CH2 0, OUTPUT 2, "
        "DELAY 25, FINAL 0\n  registry: channel 2 trigger mode, bias code 0 (0.000 V), 10 triggers",
        "channel 1 output off:\n  registry: channel 1 off",
        "reset:\n  control: reset 1, readback mode 0",
        "  registry: channel 8 off",
        "asked at 7 V, read back as 5 V:\n  registry: channel 3 continuous, bias code 524287 (5.000 V)",
    ]),
])
def test_getting_started_script_runs_on_its_own_fake_board(name, lines):
    out = run_example(name)
    for line in lines:
        assert line in out
    assert out.rstrip().endswith("closed")
