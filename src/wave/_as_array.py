"""What the file and function waveforms share: they play their `wave` values like an array waveform."""
from src.wave.sevrin import Sevrin
from src.wave.waver import Waver


class PlaysAsArray(Waver):
    """Base of waveforms that compute `wave` (one period of values, -1 to 1) and a `name`.

    It derives from `Waver` itself, so the waveforms built on it have one base: a Python class
    with a second base beside a native one does not load on every interpreter the package serves.
    """

    def _as_array_waveform(self):
        """The values as a Sevrin of the default amplitude (32767 DAC codes for 1)."""
        return Sevrin(self.wave, self.name, rfsoc_flag=self.rfsoc_flag)

    def getTicks(self, cycle):
        """The number of samples in `cycle` periods: int(cycle * len(wave))."""
        return int(cycle * len(self.wave))

    def getArray(self, cycle=1):
        """The int16 DAC codes of `cycle` periods (as Sevrin.getArray)."""
        return self._as_array_waveform().getArray(cycle)

    def getContent(self, cycle=1):
        """The SRAM bytes of `cycle` periods, 16-bit little-endian (as Sevrin.getContent)."""
        return self._as_array_waveform().getContent(cycle)
