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
    """One period of a sine, played like an array waveform at full scale."""

    def __init__(self, name, freq, samplerate, amplitude, phase, bias):
        """Makes the sine waveform.

        Args:
            name: the waveform's name.
            freq: the sine's frequency in Hz.
            samplerate: samples per second; one period has round(samplerate / freq) samples.
            amplitude: peak value relative to full scale (-1 to 1 overall with bias).
            phase: start phase as a fraction of the period (0.25 is 90 degrees).
            bias: constant added, relative to full scale.
        """
        Waver.__init__(self, name)
        self.freq = freq
        self.samplerate = samplerate
        self.amplitude = amplitude
        self.phasePercentage = phase
        self.bias = bias
        self.rfsoc_flag = 0

    @property
    def wave(self):
        """One period of values, relative to full scale (numpy float64 array)."""
        n = int(round(self.samplerate / self.freq))
        position = np.arange(n, dtype=np.float64) / n if n > 0 else np.zeros(0)
        return self.amplitude * np.sin(2 * np.pi * (position + self.phasePercentage)) + self.bias
