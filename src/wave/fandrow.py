"""Function waveforms (stand-in for the measurement computer's module).

`Fandrow` is one period of a sine: n = round(samplerate / freq) samples of
amplitude * sin(2π (i / n + phase)) + bias, with `amplitude` and `bias` relative to full scale
(-1 to 1) and `phase` a fraction of the period; the values are played like an array waveform
with its defaults.
"""
import numpy as np

from src.wave.sevrin import Sevrin
from src.wave.waver import Waver


class Fandrow(Waver):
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

    def _as_array_waveform(self):
        return Sevrin(self.wave, self.name, rfsoc_flag=self.rfsoc_flag)

    def getTicks(self, cycle):
        return int(cycle * len(self.wave))

    def getArray(self, cycle=1):
        return self._as_array_waveform().getArray(cycle)

    def getContent(self, cycle=1):
        return self._as_array_waveform().getContent(cycle)
