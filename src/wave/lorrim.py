"""File-backed waveforms (stand-in for the measurement computer's module).

`Lorrim` reads one period of sample values (-1 to 1) from its file each time samples are asked
for and plays them at full scale, like an array waveform with its defaults. The base reads a
numpy ``.npy`` file; `NumpyTxtWaver` reads a text file of one value per line.
"""
import os
import stat

import numpy as np

from src.wave._as_array import PlaysAsArray
from src.wave.waver import Waver


class Lorrim(PlaysAsArray):
    """A waveform whose one period of values (-1 to 1) is read from a numpy .npy file."""

    def __init__(self, name, data_file):
        """Makes the file waveform; the file is read each time samples are asked for.

        Args:
            name: the waveform's name.
            data_file: path of the sample file (kept as given; stored as "datafile").
        """
        Waver.__init__(self, name)
        self.data_file = data_file
        self.rfsoc_flag = 0

    def _data_path(self):
        """The data file, refused unless it is a regular file (a device would be read for ever)."""
        if not stat.S_ISREG(os.stat(self.data_file).st_mode):
            raise OSError(f"not a regular file: {self.data_file}")
        return self.data_file

    def load(self):
        """The sample values of one period, as stored in the file.

        Raises:
            OSError: a missing file, or a path that is not a regular file.
        """
        return np.load(self._data_path())

    @property
    def wave(self):
        """One period of values, -1 to 1, as a flat numpy float64 array."""
        return np.asarray(self.load(), dtype=np.float64).reshape(-1)


class NumpyTxtWaver(Lorrim):
    """A file waveform read from a text file of one value per line."""

    def load(self):
        """The sample values of one period, one per line of the file."""
        return np.loadtxt(self._data_path(), ndmin=1)
