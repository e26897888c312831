"""What the file and function waveforms share: they play their `wave` values like an array waveform."""
from src.wave.sevrin import Sevrin


class PlaysAsArray:
    """Mixin for waveforms that compute `wave` (one period of values, -1 to 1) and a `name`."""

    def _as_array_waveform(self):
        return Sevrin(self.wave, self.name, rfsoc_flag=self.rfsoc_flag)

    def getTicks(self, cycle):
        return int(cycle * len(self.wave))

    def getArray(self, cycle=1):
        return self._as_array_waveform().getArray(cycle)

    def getContent(self, cycle=1):
        return self._as_array_waveform().getContent(cycle)
