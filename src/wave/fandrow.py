"""Function waveforms (stand-in for the measurement computer's module).

`Fandrow` is one period of a sine: n = round(samplerate / freq) samples of
amplitude * sin(2π (i / n + phase)) + bias, with `amplitude` and `bias` relative to full scale
(-1 to 1) and `phase` a fraction of the period; the values are played like an array waveform
with its defaults.
"""
import numpy as np

from src.wave._as_array import PlaysAsArray
from src.wave.waver import Waver


class Fandrow(PlaysAsArray):
    def __init__(self, name, freq, samplerate, amplitude, phase, bias):
        Waver.__init__(self, name)
        self.freq = freq
        self.samplerate = samplerate
        self.amplitude = amplitude
        self.phasePercentage = phase
        self.bias = bias
        self.rfsoc_flag = 0

    @property
    def wave(self):
        n = int(round(self.samplerate / self.freq))
        position = np.arange(n, dtype=np.float64) / n if n > 0 else np.zeros(0)
        return self.amplitude * np.sin(2 * np.pi * (position + self.phasePercentage)) + self.bias
