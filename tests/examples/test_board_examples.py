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


# The ADC example with the board's last mixer-table writes held back until the script either lets the
# pool finish or closes the board: what happens when the pool is slower than the script's close.
HELD_WRITES = """
import runpy, sys, threading
sys.path.insert(0, {root!r})
import src.adc.prennik as prennik
from src.adc.prennik import Prennik

released = threading.Event()
write_mixtable, close = Prennik.write_mixtable, Prennik.close


def held_write(self, *args, **kwargs):
    if threading.current_thread() is not threading.main_thread():   # a write on the board's pool
        released.wait(60)
    return write_mixtable(self, *args, **kwargs)


def closing(self):
    close(self)
    released.set()


class Pool(prennik.ThreadPoolExecutor):
    def shutdown(self, *args, **kwargs):
        released.set()
        return super().shutdown(*args, **kwargs)


Prennik.write_mixtable, Prennik.close, prennik.ThreadPoolExecutor = held_write, closing, Pool
runpy.run_path({example!r}, run_name="__main__")
"""


def test_adc_example_lets_the_pool_finish_before_it_closes():
    script = HELD_WRITES.format(root=ROOT, example=os.path.join(ROOT, "examples", "adc_measurement.py"))
    result = subprocess.run([sys.executable, "-c", script], env=dict(os.environ, PYTHONPATH=ROOT, MPLBACKEND="Agg"),
                            capture_output=True, text=True, timeout=120)
    assert result.returncode == 0, result.stderr
    assert result.stdout.rstrip().endswith("closed")
    assert result.stderr == ""
